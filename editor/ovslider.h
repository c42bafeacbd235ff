#pragma once

#include <QString>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QSlider;

// One real-valued filter parameter: label, value field and a slider driven in hundredths.
class OvSlider : public QWidget {
  Q_OBJECT
 public:
  OvSlider(QWidget* parent, const QString& label, const QString& id, double min, double max, double defaultValue,
           const QString& format, bool tracking);

  void updateSlider(double x);

  QSlider* valueSlider;
  QLabel* valueLabel;
  QLineEdit* valueEdit;
  QString sliderId;
  double minValue;
  double maxValue;
  double value;
  double defaultValue;
  QString valueFormat;
  bool tracking;
  bool integerMode;

  // The field's text for a value: whole digits in integer mode, else six significant digits.
  QString valueText(double v) const;

 signals:
  void sliderChanged(OvSlider* slider);

 public slots:
  void setValue(int position);
  void doSliderReleased();
  void doActionTriggered(int action);
  void doValueChanged(const QString& text);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setupUi();
};

// Heads a slider group; its arrow shows whether the group is open.
class OvHeaderButton : public QToolButton {
  Q_OBJECT
 public:
  explicit OvHeaderButton(QWidget* parent);

 public slots:
  void doClicked(bool checked);
};
