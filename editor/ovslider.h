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
  // Reports a value typed into the field but not yet applied (no Return, focus still there);
  // false when there is none.
  bool applyTypedValue();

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setupUi();
  void takeTypedValue();

  // The field shows a typed value that has not been reported yet.
  bool typed = false;
};

// Heads a slider group; its arrow shows whether the group is open.
class OvHeaderButton : public QToolButton {
  Q_OBJECT
 public:
  explicit OvHeaderButton(QWidget* parent);

 public slots:
  void doClicked(bool checked);
};
