// The main window on a real X server: screenshots for the eye, keys, close requests and the
// stored window state.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include "editor_fixtures.h"
#include "imagedata.h"
#include "mainwindow.h"
#include "ovapp.h"
#include "ovslider.h"
#include "presetitem.h"
#include "presets.h"
#include "savepresetdialog.h"

namespace {
class XWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }
  void TearDown() override { static_cast<OVApp*>(qApp)->window = nullptr; }

  std::unique_ptr<MyMainWindow> show(TestImage& image, bool sized = true) {
    const piParam start = kDefaultParams;
    auto w = std::make_unique<MyMainWindow>(image.width, image.height, image.display.bits(),
                                            static_cast<int>(image.display.bytesPerLine()), image.pixels.data(),
                                            image.rowBytes, image.pixelFormat, &start);
    if (sized) w->resize(1400, 900);
    w->show();
    w->raise();
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    static_cast<OVApp*>(qApp)->window = w.get();
    w->doPreProcessing(true);
    settle();
    return w;
  }

  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(40);
    }
  }

  static QImage grab(MyMainWindow& w, const char* name) {
    settle();
    const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    QDir().mkpath(QStringLiteral(LUMENO_BUILD_DIR "/tests/screenshots"));
    shot.save(QStringLiteral(LUMENO_BUILD_DIR "/tests/screenshots/") + QString::fromLatin1(name));
    return shot;
  }

  // Mean grey of the canvas as the server shows it.
  static double canvasGrey(MyMainWindow& w) {
    OvImage* c = w.canvas();
    const QImage shot = w.screen()
                            ->grabWindow(c->winId(), c->mapTo(&w, QPoint(0, 0)).x(), c->mapTo(&w, QPoint(0, 0)).y(),
                                         c->width(), c->height())
                            .toImage();
    double sum = 0;
    for (int y = 0; y < shot.height(); y += 4) {
      for (int x = 0; x < shot.width(); x += 4) sum += qGray(shot.pixel(x, y));
    }
    return sum / ((shot.height() / 4 + 1) * (shot.width() / 4 + 1));
  }

  EngineBinding binding{QStringLiteral(LUMENO_ENGINE_DIR)};
};
}  // namespace

TEST_F(XWindowTest, ScreenshotsOfTheViewsAndTheCompareKey) {
  TestImage image(photo("astronaut.png").scaled(1200, 1200), kDepth8);
  auto w = show(image);
  grab(*w, "window-fit.png");
  const double fitGrey = canvasGrey(*w);

  OvSlider* brightness = w->sliders.value(QStringLiteral("LB"));
  brightness->updateSlider(1.5);
  emit brightness->sliderChanged(brightness);
  grab(*w, "window-brightness.png");
  const double brighterGrey = canvasGrey(*w);
  EXPECT_GT(brighterGrey, fitGrey + 5);

  w->canvas()->setZoom(2);
  w->zoomChanged();
  QPoint pan(150, 200);
  w->canvas()->updateOrigPositionWithOffset(pan);
  w->doViewChanged();
  EXPECT_EQ(w->zoomLabel->text(), QStringLiteral("200.0%"));
  grab(*w, "window-200-panned.png");

  QTest::keyPress(w.get(), Qt::Key_Space);
  EXPECT_TRUE(w->originalButton->isChecked());
  grab(*w, "window-original-space-held.png");
  const double originalGrey = canvasGrey(*w);
  QTest::keyRelease(w.get(), Qt::Key_Space);
  EXPECT_TRUE(w->previewButton->isChecked());
  settle();
  EXPECT_GT(canvasGrey(*w), originalGrey + 5);
}

TEST_F(XWindowTest, EscapeCancelsReturnInAFieldDoesNotAndCloseIsIgnored) {
  TestImage image(400, 300, kDepth8);
  auto w = show(image);
  w->close();
  settle();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->resultCode, -1);

  OvSlider* contrast = w->sliders.value(QStringLiteral("LK"));
  contrast->valueEdit->setFocus();
  settle();
  QTest::keyClicks(contrast->valueEdit, QStringLiteral("1"));
  QTest::keyClick(contrast->valueEdit, Qt::Key_Return);
  settle();
  EXPECT_EQ(w->resultCode, -1);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(double{w->currentParam.contrast}, 1.0);

  QTest::keyClick(w.get(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(w->resultCode, 1);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(XWindowTest, FirstRunOpensExposureAndTheStateIsKept) {
  TestImage image(400, 300, kDepth8);
  {
    auto w = show(image);
    EXPECT_TRUE(w->groupHeaders[0]->isChecked());
    for (int g = 1; g < 4; ++g) EXPECT_FALSE(w->groupHeaders[g]->isChecked()) << g;
    w->groupHeaders[1]->click();
    w->groupHeaders[0]->click();
    w->resize(1300, 850);
    settle();
    w->cancelClicked();
  }
  auto w = show(image, false);
  EXPECT_FALSE(w->groupHeaders[0]->isChecked());
  EXPECT_TRUE(w->groupHeaders[1]->isChecked());
  EXPECT_FALSE(w->groupFrames[1]->isHidden());
  EXPECT_EQ(w->size(), QSize(1300, 850));
}

TEST_F(XWindowTest, ScreenshotsOfThePresetsAndTheSaveDialog) {
  TestImage image(photo("coffee.png"), kDepth8);
  auto w = show(image);
  Presets* panel = w->presets;
  ASSERT_EQ(
      panel->loadPresets({QStringLiteral(LUMENO_BUILD_DIR "/share/lumeno4/presets")}, QStringLiteral("OrvaneLumeno")),
      5);
  panel->updatePresets(true);
  auto* hovered = static_cast<PresetItem*>(panel->presetList->item(3));
  ASSERT_NE(hovered->thumbnail, nullptr);
  panel->doPresetEntered(hovered);
  panel->doPresetClicked(hovered);
  EXPECT_EQ(double{w->currentParam.saturation}, double{hovered->params.saturation});
  grab(*w, "window-presets-hovered.png");

  OvSavePresetDialog dialog;
  dialog.nameEdit->setText(QStringLiteral("My Coffee"));
  dialog.descriptionEdit->setPlainText(QStringLiteral("Warm and crisp."));
  dialog.alsoGoodForChecks[4]->setChecked(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  settle();
  const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
  shot.save(QStringLiteral(LUMENO_BUILD_DIR "/tests/screenshots/save-preset-dialog.png"));
  EXPECT_FALSE(shot.isNull());
  dialog.reject();
}
