#include <gtest/gtest.h>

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
  regions.updateSlider(4.7);
  EXPECT_EQ(regions.valueEdit->text(), QStringLiteral("4"));
  EXPECT_EQ(regions.value, 4.7);
  int pos = 0;
  QString typed = QStringLiteral("2.5");
  EXPECT_NE(regions.valueEdit->validator()->validate(typed, pos), QValidator::Acceptable);
  regions.updateSlider(75);
  EXPECT_EQ(regions.value, 50.0);
  EXPECT_EQ(regions.valueEdit->text(), QStringLiteral("75"));
  EXPECT_EQ(regions.valueSlider->value(), 5000);

  OvSlider hue(nullptr, QStringLiteral("Hue"), QStringLiteral("HUE"), -0.1, 0.1, 0, QStringLiteral("%5.3f"), false);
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
  s.updateSlider(4);
  QTest::keyClick(&s, Qt::Key_BracketRight);
  EXPECT_EQ(s.value, 4.0);
  EXPECT_EQ(changed.count(), 2);
  QTest::keyClick(&s, Qt::Key_BracketLeft);
  EXPECT_DOUBLE_EQ(s.value, 3.9);
  s.doActionTriggered(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(s.value, 0.0);
  EXPECT_EQ(changed.count(), 4);
  s.doActionTriggered(QAbstractSlider::SliderMove);
  EXPECT_EQ(changed.count(), 4);
}
