/*
 * Runs the editor window against a fake engine and checks that its controls, its parameters, the
 * history and the calls the engine receives agree. Apart from the one for random sets, the tests
 * build a window over a TestImage, act through slots, buttons, keys or slider signals, and then
 * read the window's members and the record in fakeState(). That record and QSettings outlive a
 * test, so SetUp clears both. A slider's change is rendered from the event loop, so events must be
 * pumped before such renders are counted.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include "editor_fixtures.h"
#include "editorerror.h"
#include "imagedata.h"
#include "mainwindow.h"
#include "ovslider.h"

namespace {
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    resetFakeState();
  }
  // The window works on the image's own buffers and OK writes into them, so the image must outlive
  // the window. Tests therefore declare the image first.
  std::unique_ptr<MyMainWindow> makeWindow(TestImage& image, const piParam& start = kDefaultParams) {
    auto w = std::make_unique<MyMainWindow>(image.width, image.height, image.display.bits(),
                                            static_cast<int>(image.display.bytesPerLine()), image.pixels.data(),
                                            image.rowBytes, image.pixelFormat, &start);
    w->resize(1280, 800);
    w->show();
    QCoreApplication::processEvents();
    return w;
  }
  // As a member of the fixture it outlives the windows, which are locals of the test bodies.
  EngineBinding binding{QStringLiteral(LUMENO_FAKE_ENGINE_DIR)};
};

// Compares with a tolerance because a rounded value times 100 need not be whole: 0.29 * 100 gives
// 28.999999999999996 in doubles.
bool twoDecimals(double v) { return std::fabs(v * 100 - std::round(v * 100)) < 1e-6; }
}  // namespace

TEST_F(WindowTest, ZoomStepsOnAnImageThatFits) {
  TestImage image(300, 200, kDepth8);
  auto w = makeWindow(image);
  EXPECT_EQ(w->canvas()->zoom, 1.0);
  EXPECT_FALSE(w->zoomFitButton->isEnabled());
  EXPECT_FALSE(w->zoomOutButton->isEnabled());
  EXPECT_FALSE(w->zoom100Button->isEnabled());
  // Each step multiplies the zoom by the square root of 2, so two steps double it.
  for (const char* label : {"141.4%", "200.0%", "282.8%", "400.0%"}) {
    w->zoomIn();
    EXPECT_EQ(w->zoomLabel->text(), QString::fromLatin1(label));
  }
  // Four rounded factors end just below 4 though the label says 400.0%. A limit tested as exactly
  // 4 would leave the button enabled.
  EXPECT_LT(w->canvas()->zoom, 4.0);
  EXPECT_FALSE(w->zoomInButton->isEnabled());
}

TEST_F(WindowTest, ZoomStopsAtFullSizeAndNoiseFollowsHalfSize) {
  TestImage image(4000, 3000, kDepth8);
  auto w = makeWindow(image);
  // A full step from 0.8 would reach about 1.13, and one down from 1.2 about 0.85. Both would jump
  // over 1, so the step has to stop there.
  w->canvas()->setZoom(0.8);
  w->zoomIn();
  EXPECT_EQ(w->canvas()->zoom, 1.0);
  w->canvas()->setZoom(1.2);
  w->zoomOut();
  EXPECT_EQ(w->canvas()->zoom, 1.0);
  // Exactly half size still counts as too small for the noise sliders, while 0.501 is enough. The
  // check box stays usable in both cases.
  w->canvas()->setZoom(0.5);
  w->zoomChanged();
  EXPECT_EQ(w->zoomLabel->text(), QStringLiteral(" 50.0%"));
  EXPECT_FALSE(w->sliders.value(QStringLiteral("NT"))->isEnabled());
  EXPECT_FALSE(w->warningText->isHidden());
  EXPECT_TRUE(w->denoiseCheck->isEnabled());
  w->canvas()->setZoom(0.6);
  w->canvas()->setZoom(0.501);
  w->zoomChanged();
  EXPECT_TRUE(w->sliders.value(QStringLiteral("NK"))->isEnabled());
  EXPECT_TRUE(w->warningText->isHidden());
  // At the fit zoom, zooming out renders nothing.
  w->zoomFit();
  w->doPreProcessing(false);
  const int calls = fakeState()->filterCalls;
  w->zoomOut();
  EXPECT_EQ(fakeState()->filterCalls, calls);
}

TEST_F(WindowTest, RandomSetsAreRoundedAndLeaveTheOtherControls) {
  piParam start = kDefaultParams;
  start.processingMode = 1;
  // Differs from the default 0.02, so that writing defaults into the untouched fields would be
  // noticed. The mode is the exception: it starts at 1 and must come back as 0.
  start.highlight = 0.11;
  start.hue = 0.05;
  start.noiseSuppression = 2;
  start.useDenoise = 1;
  for (unsigned seed : {1u, 7u, 999u}) {
    piParam p = start;
    MyMainWindow::randParams(&p, seed);
    piParam again = start;
    MyMainWindow::randParams(&again, seed);
    // Compares whole structures, so a field missing from the range table below must repeat for the
    // same seed too.
    EXPECT_EQ(std::memcmp(&p, &again, sizeof p), 0);
    EXPECT_EQ(p.processingMode, 0);
    EXPECT_EQ(double{p.highlight}, 0.11);
    EXPECT_EQ(double{p.hue}, 0.05);
    EXPECT_EQ(double{p.noiseSuppression}, 2.0);
    EXPECT_EQ(p.useDenoise, 1);
    EXPECT_EQ(double{p.shadow}, double{start.shadow});
    EXPECT_EQ(double{p.sharpen}, double{start.sharpen});
    struct Range {
      double v, lo, hi;
    } ranges[] = {{p.adaptiveExposure, 0, 1},      {p.exposureRegions, 1, 50}, {p.contrast, -4, 4},
                  {p.brightness, -4, 4},           {p.detailStrength, 0, 4},   {p.detailBoost, 0.25, 4},
                  {p.detailThreshold, 0.02, 0.25}, {p.detailRadius, 10, 50},   {p.adaptiveSaturation, 0, 1},
                  {p.saturationRegions, 1, 50},    {p.saturation, 0, 4},       {p.saturationBoost, 0.25, 4}};
    for (const Range& r : ranges) {
      EXPECT_GE(r.v, r.lo);
      EXPECT_LE(r.v, r.hi);
      EXPECT_TRUE(twoDecimals(r.v)) << r.v;
    }
  }
  piParam a = start, b = start;
  MyMainWindow::randParams(&a, 1);
  MyMainWindow::randParams(&b, 2);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
}

// Files are checked against the ranges as they are read; a set that still holds a value
// outside them (the 0 of a value missing from a preset) enters at the slider's end, so that
// the controls, the render and what OK records agree.
TEST_F(WindowTest, ValuesOutsideTheRangesEnterAtTheSlidersEnds) {
  TestImage image(64, 48, kDepth8);
  piParam start = kDefaultParams;
  start.contrast = 7;
  start.detailThreshold = 0;
  // A NaN compares false with both ends, so a plain check for below or above would let it through.
  // It must enter at the low end, 10.
  start.detailRadius = std::nan("");
  start.processingMode = 2;
  start.exposureRegions = 17.53;
  auto w = makeWindow(image, start);
  EXPECT_EQ(double{w->currentParam.contrast}, 4.0);
  EXPECT_EQ(double{w->currentParam.detailThreshold}, 0.02);
  EXPECT_EQ(double{w->currentParam.detailRadius}, 10.0);
  EXPECT_EQ(w->currentParam.processingMode, 2);
  EXPECT_TRUE(w->modeCheck->isChecked());
  OvSlider* contrast = w->sliders.value(QStringLiteral("LK"));
  EXPECT_EQ(contrast->value, 4.0);
  EXPECT_EQ(w->sliders.value(QStringLiteral("LAEQS"))->valueEdit->text(), QStringLiteral("17"));
  w->doPreProcessing(false);
  w->doViewChanged();
  EXPECT_EQ(fakeState()->filter.values[2], 4.0f);
  // The f suffix matters: 0.02 in single precision is not equal to the double 0.02.
  EXPECT_EQ(fakeState()->filter.values[6], 0.02f);
  EXPECT_EQ(fakeState()->filter.processingMode, 2);
  // A change of one slider must not read the other controls back into the parameters. The regions
  // field shows 17 while the parameter stays 17.53, and a check box that is merely on cannot tell
  // mode 2 from mode 1.
  emit contrast->sliderChanged(contrast);
  EXPECT_EQ(double{w->currentParam.contrast}, 4.0);
  EXPECT_EQ(double{w->currentParam.exposureRegions}, 17.53);
  EXPECT_EQ(w->currentParam.processingMode, 2);
}

TEST_F(WindowTest, EveryChangeIsOneHistoryEntryAndUndoFollowsTheView) {
  TestImage image(64, 48, kDepth8);
  auto w = makeWindow(image);
  w->doPreProcessing(false);
  EXPECT_FALSE(w->undoButton->isEnabled());
  OvSlider* s = w->sliders.value(QStringLiteral("LB"));
  emit s->sliderChanged(s);
  emit s->sliderChanged(s);
  // The opening state and one entry for each signal. Neither signal brought a new value, so equal
  // states are not merged.
  EXPECT_EQ(w->imageData->history->undoStack.size(), 3u);
  EXPECT_TRUE(w->undoButton->isEnabled());
  w->originalButton->click();
  EXPECT_FALSE(w->undoButton->isEnabled());
  w->previewButton->click();
  EXPECT_TRUE(w->undoButton->isEnabled());
  s->updateSlider(1.5);
  emit s->sliderChanged(s);
  w->undoButton->click();
  EXPECT_EQ(double{w->currentParam.brightness}, 0.0);
  EXPECT_EQ(s->value, 0.0);
  EXPECT_TRUE(w->redoButton->isEnabled());
  // Reset while the original shows returns to the preview, the defaults recorded first.
  w->originalButton->click();
  w->doResetAll();
  EXPECT_EQ(w->viewMode, 1);
  EXPECT_TRUE(w->previewButton->isChecked());
  EXPECT_EQ(std::memcmp(&w->imageData->history->undoStack.top(), &kDefaultParams, sizeof(piParam)), 0);
}

TEST_F(WindowTest, RenderAskedDuringARenderIsServedAfterIt) {
  TestImage image(64, 48, kDepth8);
  auto w = makeWindow(image);
  w->doPreProcessing(false);
  piParam later = kDefaultParams;
  later.contrast = 3;
  // Clears the count of the first render, so that the 2 expected below belongs to this test's own
  // calls.
  resetFakeState();
  // The fake reports progress, and the progress display pumps timers.
  QTimer::singleShot(0, w.get(), [&] { w->imageData->doProc(&later); });
  // The timer fires while this call is still in the fake's filter. Both sets have been rendered by
  // the time it returns, the later one last, without a further turn of the event loop.
  w->imageData->doProc(&kDefaultParams);
  EXPECT_EQ(fakeState()->filterCalls, 2);
  EXPECT_EQ(fakeState()->filter.values[2], 3.0f);
  EXPECT_FALSE(w->imageData->rendering);
}

TEST_F(WindowTest, OkWritesTheFullRenderIntoTheSegment) {
  for (int depth : {kDepth8, kDepth16}) {
    TestImage image(33, 20, depth);
    // OK overwrites image.pixels in place, so the input has to be copied before.
    const std::vector<unsigned char> source = image.pixels;
    auto w = makeWindow(image);
    w->doPreProcessing(false);
    w->okClicked();
    EXPECT_EQ(w->resultCode, 0);
    const FakeFilterCall& c = fakeState()->filter;
    EXPECT_EQ(c.image.dstStride, image.rowBytes);
    // The rows handed to the filter are padded, unlike the segment's. With 33 * 3 = 99 bytes of
    // samples the smallest stride that passes both checks is 112, and with 33 * 6 = 198 it is 208.
    EXPECT_EQ(c.image.srcStride % 16, 0);
    EXPECT_GT(c.image.srcStride, 33 * (depth == kDepth16 ? 6 : 3));
    EXPECT_EQ(c.image.progress != nullptr, true);
    // The fake inverts every sample of every row.
    if (depth == kDepth8) {
      EXPECT_EQ(image.pixels[5 * image.rowBytes + 7], 255 - source[5 * image.rowBytes + 7]);
    } else {
      auto at = [&](const std::vector<unsigned char>& px) {
        // The last sample of the last row, pixel 32 of row 19, which shows that the render reaches
        // the end of the segment.
        return reinterpret_cast<const uint16_t*>(px.data() + 19 * image.rowBytes)[32 * 3 + 2];
      };
      // Full scale of a 16-bit sample is 32768, not 65535, so the inverse is taken from that.
      EXPECT_EQ(at(image.pixels), 32768 - at(source));
    }
  }
  TestImage image(16, 16, kDepth8);
  auto w = makeWindow(image);
  w->doPreProcessing(false);
  fakeState()->fail = "render";
  EXPECT_THROW(w->okClicked(), EditorError);
  // Neither the 0 of OK nor the 1 of Cancel, so a failed render cannot pass for one of them.
  EXPECT_EQ(w->resultCode, -1);
}

TEST_F(WindowTest, GroupsOpenFromSettingsAndToggleByKey) {
  TestImage image(64, 48, kDepth8);
  {
    auto w = makeWindow(image);
    EXPECT_TRUE(w->groupHeaders[0]->isChecked());
    EXPECT_FALSE(w->groupFrames[0]->isHidden());
    for (int g = 1; g < 4; ++g) EXPECT_TRUE(w->groupFrames[g]->isHidden()) << g;
    QTest::keyClick(w.get(), Qt::Key_E);
    QTest::keyClick(w.get(), Qt::Key_N);
    EXPECT_TRUE(w->groupFrames[0]->isHidden());
    EXPECT_FALSE(w->groupFrames[3]->isHidden());
    w->cancelClicked();
    EXPECT_EQ(w->resultCode, 1);
  }
  // The first window was cancelled and destroyed at the end of its block, so the state of the
  // groups can reach this one only through the settings.
  auto w = makeWindow(image);
  EXPECT_FALSE(w->groupHeaders[0]->isChecked());
  EXPECT_TRUE(w->groupHeaders[3]->isChecked());
  EXPECT_EQ(w->groupHeaders[3]->arrowType(), Qt::DownArrow);
}

// Input held back while the engine runs arrives together: the changes give one render, of the
// latest parameters, and still one history entry each.
TEST_F(WindowTest, ChangesArrivingTogetherGiveOneRenderOfTheLatest) {
  TestImage image(64, 48, kDepth8);
  auto w = makeWindow(image);
  w->doPreProcessing(false);
  QCoreApplication::processEvents();
  resetFakeState();
  const size_t entries = w->imageData->history->undoStack.size();
  OvSlider* brightness = w->sliders.value(QStringLiteral("LB"));
  OvSlider* contrast = w->sliders.value(QStringLiteral("LK"));
  // updateSlider moves the control without recording anything; the signal after it makes the
  // entry. Otherwise the three changes would add more than three entries.
  brightness->updateSlider(0.5);
  emit brightness->sliderChanged(brightness);
  contrast->updateSlider(1.0);
  emit contrast->sliderChanged(contrast);
  brightness->updateSlider(1.5);
  emit brightness->sliderChanged(brightness);
  // Several turns, so that a second render, if one were queued, would show in the count.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(fakeState()->filterCalls, 1);
  EXPECT_EQ(fakeState()->filter.values[2], 1.0f);
  EXPECT_EQ(fakeState()->filter.values[3], 1.5f);
  EXPECT_EQ(w->imageData->history->undoStack.size(), entries + 3);
}
