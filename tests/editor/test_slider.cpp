/*
 * Drives OvSlider through its text field, keys, mouse and updateSlider, and checks that its
 * number, its text and the inner QSlider agree. The inner slider works in hundredths, so 4.0
 * stands at 400. doValueChanged and updateSlider set the value silently, while user actions also
 * emit sliderChanged, which a QSignalSpy counts.
 */
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QValidator>

#include "editor_fixtures.h"
#include "ovslider.h"

TEST(SliderTest, TypedValuesAreClampedWithoutReporting) {
  OvSlider contrast(nullptr, QStringLiteral("Contrast"), QStringLiteral("LK"), -4, 4, 0, QStringLiteral("%5.2f"),
                    false);
  QSignalSpy changed(&contrast, &OvSlider::sliderChanged);
  contrast.doValueChanged(QStringLiteral("7"));
  EXPECT_EQ(contrast.value, 4.0);
  EXPECT_EQ(contrast.valueEdit->text(), QStringLiteral("4"));
  EXPECT_EQ(contrast.valueSlider->value(), 400);
  OvSlider radius(nullptr, QStringLiteral("Radius"), QStringLiteral("DS"), 10, 50, 25, QStringLiteral("%5.2f"), false);
  // An empty field ends at the minimum, 10, and not at the 25 given to the constructor.
  radius.doValueChanged(QString());
  EXPECT_EQ(radius.value, 10.0);
  EXPECT_EQ(radius.valueEdit->text(), QStringLiteral("10"));
  EXPECT_EQ(changed.count(), 0);
  // Return in the field reports the value once.
  QTest::keyClick(contrast.valueEdit, Qt::Key_Return);
  EXPECT_EQ(changed.count(), 1);
}

TEST(SliderTest, ValuesFromOutsideShowUnclampedAndCutToTheField) {
  OvSlider regions(nullptr, QStringLiteral("Regions"), QStringLiteral("LAEQS"), 1, 50, 4, QStringLiteral("%5.0f"),
                   false);
  EXPECT_TRUE(regions.integerMode);
  // The text is cut, not rounded to 5, while value keeps the full 4.7.
  regions.updateSlider(4.7);
  EXPECT_EQ(regions.valueEdit->text(), QStringLiteral("4"));
  EXPECT_EQ(regions.value, 4.7);
  // validate() takes both arguments by non-const reference, so they must be variables.
  int pos = 0;
  QString typed = QStringLiteral("2.5");
  EXPECT_NE(regions.valueEdit->validator()->validate(typed, pos), QValidator::Acceptable);
  // The number and the inner slider stop at the maximum, 50 and 50 * 100, but the text still shows
  // the 75 that was passed in.
  regions.updateSlider(75);
  EXPECT_EQ(regions.value, 50.0);
  EXPECT_EQ(regions.valueEdit->text(), QStringLiteral("75"));
  EXPECT_EQ(regions.valueSlider->value(), 5000);

  OvSlider hue(nullptr, QStringLiteral("Hue"), QStringLiteral("HUE"), -0.1, 0.1, 0, QStringLiteral("%5.3f"), false);
  // The last digit is dropped; rounding up would show 0.013.
  hue.updateSlider(0.0125);
  EXPECT_EQ(hue.valueEdit->text(), QStringLiteral("0.012"));
  hue.updateSlider(-0.05);
  EXPECT_EQ(hue.valueEdit->text(), QStringLiteral("-0.05"));
  EXPECT_EQ(hue.valueSlider->value(), -5);
}

TEST(SliderTest, DoubleClickBracketsAndActionsReport) {
  OvSlider s(nullptr, QStringLiteral("Strength"), QStringLiteral("DK"), 0, 4, 1, QStringLiteral("%5.2f"), false);
  QSignalSpy changed(&s, &OvSlider::sliderChanged);
  QTest::mouseDClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_EQ(s.value, 1.0);
  EXPECT_EQ(changed.count(), 1);
  // Setting the maximum adds no report. The bracket key then cannot raise the value but still
  // reports, which takes the count from 1 to 2.
  s.updateSlider(4);
  QTest::keyClick(&s, Qt::Key_BracketRight);
  EXPECT_EQ(s.value, 4.0);
  EXPECT_EQ(changed.count(), 2);
  QTest::keyClick(&s, Qt::Key_BracketLeft);
  EXPECT_DOUBLE_EQ(s.value, 3.9);
  s.doActionTriggered(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(s.value, 0.0);
  // Two reports since the last count: the left bracket and the move to the minimum.
  EXPECT_EQ(changed.count(), 4);
  s.doActionTriggered(QAbstractSlider::SliderMove);
  EXPECT_EQ(changed.count(), 4);
}

// Every keyboard action of the slider commits the position it leads to and reports it once;
// the range is lopsided so that a swapped end or a step the wrong way shows.
TEST(SliderTest, KeyboardActionsCommitTheirTargetAndReport) {
  struct Case {
    Qt::Key key;
    bool onTheSlider;  // else on the widget, which takes the bracket keys
    double value;
    const char* text;
  } cases[] = {
      {Qt::Key_Home, true, -1.5, "-1.5"},          {Qt::Key_End, true, 2.5, "2.5"},
      {Qt::Key_Right, true, 0.38, "0.38"},         {Qt::Key_Up, true, 0.38, "0.38"},
      {Qt::Key_Left, true, 0.36, "0.36"},          {Qt::Key_Down, true, 0.36, "0.36"},
      {Qt::Key_PageUp, true, 0.47, "0.47"},        {Qt::Key_PageDown, true, 0.27, "0.27"},
      {Qt::Key_BracketRight, false, 0.47, "0.47"}, {Qt::Key_BracketLeft, false, 0.27, "0.27"},
  };
  OvSlider s(nullptr, QStringLiteral("Exposure"), QStringLiteral("EXP"), -1.5, 2.5, 0, QStringLiteral("%5.2f"), false);
  for (const Case& k : cases) {
    // Starting again from 0.37 shows the steps: 0.01 for an arrow, 0.1 for a page or bracket key.
    // The spy is made afterwards, so it sees the key alone.
    s.updateSlider(0.37);
    QSignalSpy changed(&s, &OvSlider::sliderChanged);
    QTest::keyClick(k.onTheSlider ? static_cast<QWidget*>(s.valueSlider) : &s, k.key);
    const QString key = QKeySequence(k.key).toString();
    EXPECT_DOUBLE_EQ(s.value, k.value) << key.toStdString();
    EXPECT_EQ(s.valueEdit->text().toStdString(), k.text) << key.toStdString();
    // The product may fall just beside a whole number, hence qRound.
    EXPECT_EQ(s.valueSlider->value(), qRound(k.value * 100)) << key.toStdString();
    // Must stop here on failure, since front() needs a recorded signal.
    ASSERT_EQ(changed.count(), 1) << key.toStdString();
    EXPECT_EQ(changed.front().front().value<OvSlider*>(), &s);
  }
}
