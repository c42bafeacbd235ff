#include "ovslider.h"

#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
int hundredths(double v) { return static_cast<int>(std::trunc(100.0 * v)); }
}  // namespace

OvSlider::OvSlider(QWidget* parent, const QString& label, const QString& id, double min, double max,
                   double defaultValue, const QString& format, bool tracking)
    : QWidget(parent),
      sliderId(id),
      minValue(min),
      maxValue(max),
      value(defaultValue),
      defaultValue(defaultValue),
      valueFormat(format),
      tracking(tracking),
      integerMode(format.size() > 3 && format.at(3) == QLatin1Char('0')) {
  setupUi();
  valueLabel->setText(label);
}

void OvSlider::setupUi() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("OvSlider"));
  QFont font;
  font.setPointSize(10);

  valueSlider = new QSlider(Qt::Horizontal, this);
  valueSlider->setRange(hundredths(minValue), hundredths(maxValue));
  valueSlider->setTracking(tracking);

  valueLabel = new QLabel(this);
  valueLabel->setFont(font);
  valueLabel->setBuddy(valueSlider);

  valueEdit = new QLineEdit(this);
  valueEdit->setFont(font);
  valueEdit->setMaxLength(5);
  valueEdit->setMaximumWidth(36);
  valueEdit->setAlignment(Qt::AlignRight);
  valueEdit->setFrame(false);
  valueEdit->setFocusPolicy(Qt::StrongFocus);
  if (integerMode) {
    valueEdit->setValidator(
        new QIntValidator(static_cast<int>(std::trunc(minValue)), static_cast<int>(std::trunc(maxValue)), valueEdit));
  } else {
    auto* validator = new QDoubleValidator(minValue, maxValue, 2, valueEdit);
    validator->setNotation(QDoubleValidator::StandardNotation);
    valueEdit->setValidator(validator);
  }

  auto* row = new QHBoxLayout;
  row->addWidget(valueLabel);
  row->addStretch();
  row->addWidget(valueEdit);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(1);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(row);
  column->addWidget(valueSlider);

  connect(valueSlider, &QSlider::sliderMoved, this, &OvSlider::setValue);
  connect(valueSlider, &QSlider::sliderReleased, this, &OvSlider::doSliderReleased);
  connect(valueSlider, &QSlider::actionTriggered, this, &OvSlider::doActionTriggered);
  connect(valueEdit, &QLineEdit::textEdited, this, &OvSlider::doValueChanged);
  // Return and focus leaving the field are handled here rather than by editingFinished, which
  // the field keeps back while its text is not acceptable: the field would then show a value
  // that was never applied.
  valueEdit->installEventFilter(this);
}

bool OvSlider::eventFilter(QObject* watched, QEvent* event) {
  if (watched != valueEdit) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      // Undo and Redo are the window's history steps also in a focused field, never the field's
      // own text undo, which would change the controls behind the history's back. Left
      // unaccepted, the override lets the window's shortcut act; the key itself goes nowhere.
      if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) return true;
      if (event->type() == QEvent::KeyPress && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        takeTypedValue();
        doSliderReleased();
        return true;
      }
      break;
    }
    case QEvent::FocusOut:
      // The field's own context menu takes the focus for a moment only.
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) applyTypedValue();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

bool OvSlider::applyTypedValue() {
  if (!typed) return false;
  takeTypedValue();
  doSliderReleased();
  return true;
}

void OvSlider::takeTypedValue() {
  if (!typed) return;
  typed = false;
  // The field shows the number its text was taken as, also for a text that is no number yet
  // ("-", "").
  valueEdit->setText(valueText(value));
}

QString OvSlider::valueText(double v) const {
  if (integerMode) return QString::number(static_cast<long long>(std::trunc(v)));
  return QString::number(v, 'g', 6);
}

void OvSlider::updateSlider(double x) {
  value = x;
  if (x > maxValue) value = maxValue;
  if (minValue > value) value = minValue;
  const QSignalBlocker block(valueSlider);
  valueSlider->setValue(hundredths(x));
  valueEdit->setText(valueText(x));
  typed = false;
}

void OvSlider::setValue(int position) {
  value = position / 100.0;
  valueEdit->setText(valueText(value));
  typed = false;
}

void OvSlider::doSliderReleased() { emit sliderChanged(this); }

void OvSlider::doActionTriggered(int action) {
  switch (action) {
    case QAbstractSlider::SliderToMinimum:
      setValue(hundredths(minValue));
      break;
    case QAbstractSlider::SliderToMaximum:
      setValue(hundredths(maxValue));
      break;
    case QAbstractSlider::SliderSingleStepAdd:
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepAdd:
    case QAbstractSlider::SliderPageStepSub:
      // actionTriggered comes before the slider applies the step; sliderPosition already holds it.
      setValue(valueSlider->sliderPosition());
      break;
    default:
      return;
  }
  emit sliderChanged(this);
}

void OvSlider::doValueChanged(const QString& text) {
  bool ok = false;
  double v = text.toDouble(&ok);
  if (!ok || !std::isfinite(v)) v = 0.0;
  typed = true;
  value = v;
  if (v > maxValue) {
    value = maxValue;
    valueEdit->setText(QString::number(maxValue, 'g', 6));
  } else if (minValue > value) {
    value = minValue;
    valueEdit->setText(QString::number(minValue, 'g', 6));
  }
  const QSignalBlocker block(valueSlider);
  valueSlider->setValue(hundredths(value));
}

void OvSlider::mouseDoubleClickEvent(QMouseEvent*) {
  updateSlider(defaultValue);
  emit sliderChanged(this);
}

void OvSlider::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key != Qt::Key_BracketLeft && key != Qt::Key_BracketRight) {
    QWidget::keyPressEvent(event);
    return;
  }
  const int step = key == Qt::Key_BracketLeft ? -10 : 10;
  const int position = std::clamp(valueSlider->value() + step, valueSlider->minimum(), valueSlider->maximum());
  {
    const QSignalBlocker block(valueSlider);
    valueSlider->setValue(position);
  }
  setValue(position);
  emit sliderChanged(this);
}

OvHeaderButton::OvHeaderButton(QWidget* parent) : QToolButton(parent) {}

void OvHeaderButton::doClicked(bool checked) { setArrowType(checked ? Qt::DownArrow : Qt::RightArrow); }
