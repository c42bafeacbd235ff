// The engine binding and the image data object against the fake engine (which records every
// argument) and against the real engine.
#include <gtest/gtest.h>

#include <cmath>

#include "editor_fixtures.h"
#include "editorerror.h"
#include "imagedata.h"

namespace {
// Gives the neighbouring float settings different values, so that one passed in another's place
// shows as a mismatch in the fake's record. The region counts lead to separate radii: on an image
// 700 pixels wide, 4 gives 175 and 50 gives 14.
piParam distinctParams() {
  piParam p = kDefaultParams;
  p.processingMode = 1;
  p.adaptiveExposure = 0.1;
  p.exposureRegions = 4;
  p.contrast = 0.3;
  p.brightness = -0.4;
  p.highlight = 0.05;
  p.shadow = 0.06;
  p.detailStrength = 1.7;
  p.detailBoost = 3;
  p.detailThreshold = 0.09;
  p.detailRadius = 31;
  p.sharpen = 1.1;
  p.adaptiveSaturation = 0.12;
  p.saturationRegions = 50;
  p.saturation = 1.3;
  p.saturationBoost = 0.7;
  p.hue = -0.03;
  p.noiseSuppression = 4;
  p.noiseAmount = 0.6;
  p.useDenoise = 1;
  return p;
}

// gtest builds a new fixture for each test, so each test has its own binding to the fake engine.
// The binding member is constructed before SetUp runs and destroyed after the test body, so it
// outlives the OvImageData objects, which are locals of that body.
class FakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { resetFakeState(); }
  // Passes raw pointers into the test image, one to the display picture and one to the pixels for
  // the engine, each with its own row length. The tests declare the image before the data object,
  // so the image is destroyed last.
  void setup(OvImageData& data, TestImage& image) {
    data.setup(image.width, image.height, image.display.bits(), static_cast<int>(image.display.bytesPerLine()),
               image.pixels.data(), image.rowBytes, image.pixelFormat);
  }
  EngineBinding binding{QStringLiteral(LUMENO_FAKE_ENGINE_DIR)};
};
}  // namespace

// Covers the two stages at which binding can fail: the library is not found, or it loads but lacks
// an export. The message is a fixed text in both cases, and for the missing library the detail is
// kept apart in reason.
TEST(EngineBindingTest, MissingLibraryAndMissingExportGiveTheirTexts) {
  try {
    OvImProc proc(QStringLiteral("/nonexistent-folder"));
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "loaded from a missing folder";
  } catch (const EngineLoadError& e) {
    EXPECT_STREQ(e.what(), "cannot load image processing engine");
    EXPECT_FALSE(e.reason.empty());
  }
  try {
    OvImProc proc(QStringLiteral(LUMENO_FAKE_ENGINE_NODISPLAY_DIR));
    FAIL() << "bound a library without the display export";
  } catch (const EngineLoadError& e) {
    EXPECT_STREQ(e.what(), "Failed to get PSImage2QImage function!");
  }
}

TEST_F(FakeEngineTest, FilterCallCarriesTheDerivedValuesInOrder) {
  TestImage image(700, 500, kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  ASSERT_EQ(data.doPreProc(), 1);
  const piParam p = distinctParams();
  // The output rows use the whole image's stride although 300 pixels of each are rendered, so the
  // size comes from rowBytes; the 200 rows asked for fit in the 500 allocated.
  std::vector<unsigned char> dst(static_cast<size_t>(image.rowBytes) * 500);
  // A 300 x 200 region still takes its radii from the whole image's larger side.
  ASSERT_EQ(data.procImData(&p, image.pixelFormat, 300, 200, image.pixels.data(), image.rowBytes, dst.data(),
                            image.rowBytes, 1, false, OvImageData::FullRender),
            1);
  const FakeFilterCall& c = fakeState()->filter;
  EXPECT_EQ(c.processingMode, 1);
  // The derived entries are the radii 700 / 4 = 175 and 700 / 50 = 14, the reciprocals 1 / 3 and 1
  // / 0.7 of the two boosts, and 1 - 0.6 for the noise amount. They are worked out in double and
  // narrowed once, because the comparison below is exact and float arithmetic could differ in the
  // last bit.
  const float expected[19] = {static_cast<float>(0.1),
                              175.0f,
                              static_cast<float>(0.3),
                              static_cast<float>(-0.4),
                              static_cast<float>(0.05),
                              static_cast<float>(0.06),
                              static_cast<float>(0.09),
                              31.0f,
                              static_cast<float>(1.0 / 3),
                              static_cast<float>(1.7),
                              static_cast<float>(1.1),
                              static_cast<float>(0.12),
                              14.0f,
                              static_cast<float>(1.3),
                              static_cast<float>(1.0 / 0.7),
                              static_cast<float>(-0.03),
                              4.0f,
                              static_cast<float>(1.0 - 0.6),
                              0.0f};
  for (int i = 0; i < 19; ++i) EXPECT_EQ(c.values[i], expected[i]) << "float argument " << i;
  EXPECT_EQ(c.useDenoise, 1);
  EXPECT_EQ(c.image.format, OV_PIX_RGB8);
  EXPECT_EQ(c.image.width, 300);
  EXPECT_EQ(c.image.scale, 1);
  EXPECT_EQ(c.image.progress, nullptr);
  // Strong suppression raises the fine and coarse sigmas: x = 4 gives z = 0.05.
  EXPECT_FLOAT_EQ(c.profile.sigmaFine, 0.02f + 0.05f);
  // The coarse sigma takes 0.35 of the same rise: 0.007 + 0.0175 = 0.0245, against 0.02 + 0.05 =
  // 0.07 for the fine one.
  EXPECT_FLOAT_EQ(c.profile.sigmaCoarse, 0.007f + 0.35f * 0.05f);
  EXPECT_EQ(c.profile.levelFine, 0.5f);
}

TEST_F(FakeEngineTest, RenderKindsForceTheNoiseFlags) {
  TestImage image(300, 200, kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  ASSERT_EQ(data.doPreProc(), 1);
  piParam p = distinctParams();
  p.exposureRegions = 50;  // 300 / 50 = 6, raised to 8
  std::vector<unsigned char> dst(image.pixels.size());
  // The settings ask for suppression 4 and for denoising throughout. A full render keeps both, a
  // decimated preview keeps the suppression but drops the denoising, and a thumbnail drops both.
  struct Case {
    int type;
    float suppression;
    int useDenoise;
  } cases[] = {
      {OvImageData::FullRender, 4.0f, 1}, {OvImageData::DecimatedPreview, 4.0f, 0}, {OvImageData::Thumbnail, 0.0f, 0}};
  for (const Case& k : cases) {
    // The region is only 10 x 10, yet the radius stays 8 for each kind, since it is derived from
    // the image's larger side of 300.
    data.procImData(&p, image.pixelFormat, 10, 10, image.pixels.data(), image.rowBytes, dst.data(), image.rowBytes, 1,
                    false, k.type);
    const FakeFilterCall& c = fakeState()->filter;
    EXPECT_EQ(c.values[16], k.suppression) << "type " << k.type;
    EXPECT_EQ(c.useDenoise, k.useDenoise) << "type " << k.type;
    EXPECT_EQ(c.values[1], 8.0f);
  }
}

// updateNoise writes a raised copy of the stored profile into out: z is added in full to entry 1
// and by 0.35 to entry 4, while entry 0 stays as it is. Up to x = 2 nothing is added. For x = 3, z
// = 0.0075 gives 0.0275 and 0.009625.
TEST_F(FakeEngineTest, NoiseProfileRaisedOnlyAboveTwo) {
  TestImage image(64, 64, kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  data.doPreProc();
  struct Case {
    float x, z;
  } cases[] = {{0.0f, 0.0f}, {2.0f, 0.0f}, {3.0f, 0.0075f}, {4.0f, 0.05f}};
  for (const Case& k : cases) {
    float out[6];
    data.updateNoise(out, k.x);
    EXPECT_FLOAT_EQ(out[1], 0.02f + k.z) << k.x;
    EXPECT_FLOAT_EQ(out[4], 0.007f + 0.35f * k.z) << k.x;
    EXPECT_EQ(out[0], 0.5f);
  }
  EXPECT_EQ(data.noiseProfile[1], 0.02f);  // the stored profile never changes
}

TEST_F(FakeEngineTest, EstimateStepShrinksForSmallImagesAndIsSkippedBelowEight) {
  // The step is the largest, up to 3, that leaves both sides at least 8 pixels. For 23 x 23, step
  // 3 would leave 7, so step 2 is used and leaves 11. For 12 x 9, step 2 would leave 6 x 4, so the
  // image is taken whole. A side of 7 is too short even at step 1.
  struct Case {
    int w, h, step;  // step 0: no estimate
  } cases[] = {{90, 60, 3}, {20, 30, 2}, {23, 23, 2}, {12, 9, 1}, {7, 40, 0}};
  for (const Case& k : cases) {
    // The fake's record outlives a pass of the loop, so without this reset the check for zero
    // estimates would count the calls of earlier cases.
    resetFakeState();
    TestImage image(k.w, k.h, kDepth8);
    OvImageData data(nullptr);
    setup(data, image);
    // Skipping the estimate is not a failure: doPreProc returns 1 for the 7 x 40 image too, and
    // only noiseKnown tells the difference.
    ASSERT_EQ(data.doPreProc(), 1);
    if (k.step == 0) {
      EXPECT_EQ(fakeState()->estimateCalls, 0);
      EXPECT_FALSE(data.noiseKnown);
      continue;
    }
    EXPECT_EQ(fakeState()->estimate.width, k.w / k.step) << k.w << "x" << k.h;
    EXPECT_EQ(fakeState()->estimate.height, k.h / k.step);
    EXPECT_EQ(fakeState()->estimate.rowBytes, renderRowBytes(k.w / k.step, OV_PIX_RGB8));
  }
  // Without an estimate the calls carry no noise suppression.
  TestImage tiny(7, 40, kDepth8);
  OvImageData data(nullptr);
  setup(data, tiny);
  data.doPreProc();
  piParam p = distinctParams();
  std::vector<unsigned char> dst(tiny.pixels.size());
  // A full render is the kind that otherwise passes both noise settings on, so the zeros below
  // come from the missing estimate alone.
  data.procImData(&p, tiny.pixelFormat, 7, 40, tiny.pixels.data(), tiny.rowBytes, dst.data(), tiny.rowBytes, 1, false,
                  OvImageData::FullRender);
  EXPECT_EQ(fakeState()->filter.values[16], 0.0f);
  EXPECT_EQ(fakeState()->filter.useDenoise, 0);
}

TEST_F(FakeEngineTest, FailuresRaiseTheirTexts) {
  TestImage image(64, 48, kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  // The fail field names the stage at which the fake reports an error. Setting it to another stage
  // later lifts the first failure, and the same data object is then used for the render.
  fakeState()->fail = "estimate";
  try {
    data.doPreProc();
    FAIL();
  } catch (const EditorError& e) {
    EXPECT_STREQ(e.what(), "ovEstNoise fails: the processing engine failed (code -2)");
  }
  fakeState()->fail = "render";
  QRect all(0, 0, 64, 48);
  // doProc takes no region of its own; it renders the one set here.
  data.setInRectDec(all, 1);
  try {
    data.doProc(&kDefaultParams);
    FAIL();
  } catch (const EditorError& e) {
    // The engine's own code -3 arrives as -1003, so it gets the general text and not the one for
    // -3, which belongs to the export's check.
    EXPECT_STREQ(e.what(), "ovLumenoProc Error: the processing engine failed (code -1003)");
  }
  // The flag must be down again even though doProc was left by an exception.
  EXPECT_FALSE(data.rendering);
}

// The codes as the exports return them: an engine code e comes back as e - 1000.
TEST(EngineBindingTest, FailureTextsNameTheCauseOfTheExportsCodes) {
  // The offset keeps the two sources of codes apart. Engine code 102 arrives as 102 - 1000 = -898
  // and means lack of memory, while -1898 would be engine code -898, which has no text of its own
  // and falls back to the general one.
  const struct {
    int code;
    const char* cause;
  } cases[] = {
      {-898, "out of memory in the processing engine"},      // an image buffer
      {-888, "out of memory in the processing engine"},      // a wide image buffer
      {-887, "out of memory in the processing engine"},      // a tall image buffer
      {-900, "out of memory in the processing engine"},      // a raw work buffer
      {-880, "out of memory in the processing engine"},      // the solver's memory
      {-878, "the processing engine refused the settings"},  // a unit's settings
      {-3, "the processing engine refused the image"},       // the export's own check
      {-897, "the processing engine failed"},                // a damaged guard row
      {-1000, "the processing engine failed"},               // anything else
      {-1898, "the processing engine failed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engineFailure("ovLumenoProc Error", c.code),
              std::string("ovLumenoProc Error: ") + c.cause + " (code " + std::to_string(c.code) + ")");
}

TEST_F(FakeEngineTest, PreviewSamplesTheRegionAndScalesItBack) {
  // The preview is 1000 / 3 = 333 pixels wide. At three channels that is 999 bytes in 8-bit and
  // 1998 in 16-bit, and the expected strides are the next multiples of 16.
  struct Case {
    int depth, rowBytes;
  } cases[] = {{kDepth8, 1008}, {kDepth16, 2000}};
  for (const Case& k : cases) {
    TestImage image(1200, 900, k.depth);
    OvImageData data(nullptr);
    setup(data, image);
    data.doPreProc();
    // The region covers columns 100 to 1099, so 99 and 1100 are the nearest columns outside it,
    // and the checks at the end read exactly those.
    QRect region(100, 50, 1000, 800);
    data.setInRectDec(region, 3);
    // The recorder has to be connected before doProc, or the update sent during the render would
    // be missed.
    auto updated = record<QRect>(&data, &OvImageData::updateView);
    data.doProc(&kDefaultParams);
    const FakeFilterCall& c = fakeState()->filter;
    EXPECT_EQ(c.image.width, 333);
    EXPECT_EQ(c.image.height, 266);
    EXPECT_EQ(c.image.srcStride, k.rowBytes);
    EXPECT_EQ(c.image.scale, 3);
    // Converted at the preview's own size, then enlarged by the step: each result pixel covers
    // the pixels of the region that fall in it.
    EXPECT_FLOAT_EQ(fakeState()->displayScale, 1.0f);
    // Columns 100 to 102 and rows 50 to 52 fall in one result pixel at step 3, so they share a
    // colour. The next check compares with a point 200 result pixels across and 150 down, to rule
    // out a region filled with a single colour.
    EXPECT_EQ(data.viewImage->pixel(100, 50), data.viewImage->pixel(102, 52));
    EXPECT_NE(data.viewImage->pixel(100, 50), data.viewImage->pixel(100 + 3 * 200, 50 + 3 * 150));
    ASSERT_EQ(updated->size(), 1u);
    EXPECT_EQ(updated->front(), region);
    // The fake inverts: the pasted region differs from the original, the rest does not.
    EXPECT_NE(data.viewImage->pixel(100, 50), data.fullImage->pixel(100, 50));
    EXPECT_EQ(data.viewImage->pixel(99, 50), data.fullImage->pixel(99, 50));
    EXPECT_EQ(data.viewImage->pixel(1100, 50), data.fullImage->pixel(1100, 50));
    // A preview at a reduced step leaves no full-size result behind.
    EXPECT_TRUE(data.resultBuffer.empty());
  }
}

TEST_F(FakeEngineTest, ThinRegionRendersAtTheLargestStepThatKeepsAPixel) {
  TestImage image(500, 400, kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  data.doPreProc();
  // At step 3 the width would be 2 / 3 = 0 pixels, so the step drops to 2, which leaves one
  // column. The engine is told the step really used, and the preview still counts as up to date.
  QRect thin(10, 0, 2, 400);
  data.setInRectDec(thin, 3);
  data.doProc(&kDefaultParams);
  EXPECT_EQ(fakeState()->filter.image.width, 1);
  EXPECT_EQ(fakeState()->filter.image.scale, 2);
  EXPECT_FALSE(data.previewStale);
}

// Checks direction and rough size rather than exact values, since the numbers here come from the
// real engine.
TEST(RealEngineTest, EstimateAndPreviewThroughTheEngine) {
  EngineBinding binding(QStringLiteral(LUMENO_ENGINE_DIR));
  TestImage image(photo("coffee.png"), kDepth16);
  OvImageData data(nullptr);
  data.setup(image.width, image.height, image.display.bits(), static_cast<int>(image.display.bytesPerLine()),
             image.pixels.data(), image.rowBytes, image.pixelFormat);
  ASSERT_EQ(data.doPreProc(), 1);
  EXPECT_GT(data.noiseProfile[0], 0.0f);
  EXPECT_GT(data.noiseProfile[1], 0.0f);
  piParam p = kDefaultParams;
  p.brightness = 2;
  QRect all(0, 0, image.width, image.height);
  data.setInRectDec(all, 2);
  data.doProc(&p);
  // Brighter on average than the original.
  long long before = 0, after = 0;
  // Samples every seventh pixel on both axes, about one in 49. Both images are read at the same
  // full-size coordinates although the preview was rendered at step 2.
  for (int y = 0; y < image.height; y += 7) {
    for (int x = 0; x < image.width; x += 7) {
      before += qGray(data.fullImage->pixel(x, y));
      after += qGray(data.viewImage->pixel(x, y));
    }
  }
  // The sum must rise by more than a twentieth, so a mere rounding difference does not pass.
  EXPECT_GT(after, before + before / 20);
}

// The thumbnails' reduction of the photograph: Qt's smooth scaling of the opaque display image,
// at each reduction the thumbnail table gives.
TEST_F(FakeEngineTest, ThumbnailReductionIsQtsSmoothScaling) {
  TestImage image(photo("astronaut.png").scaled(1500, 1100), kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  for (int d : {1, 2, 3}) {
    // The returned image belongs to the caller, hence the unique_ptr. The reduction needs no
    // doPreProc beforehand.
    const std::unique_ptr<QImage> reduced(data.getImageForThumbnail(240, 180, 2, d));
    // The division truncates and the aspect ratio is kept, so the result can be narrower than the
    // box: at d = 3 the box is 500 x 366 and the image comes out 499 x 366.
    const QImage expected = image.display.scaled(1500 / d, 1100 / d, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    EXPECT_EQ(reduced->format(), QImage::Format_ARGB32) << d;
    EXPECT_TRUE(*reduced == expected) << d;
  }
}

// These four settings are divided by, so zero or NaN would reach the engine as an infinite or
// undefined value. The region counts are raised to 1 and the two boosts to 0.25.
TEST_F(FakeEngineTest, DivisorsBelowTheirSlidersMinimumAreRaisedToIt) {
  TestImage image(700, 500, kDepth8);
  OvImageData data(nullptr);
  setup(data, image);
  ASSERT_EQ(data.doPreProc(), 1);
  // A preset with the four values missing reads them as 0; a recorded set may hold less.
  piParam p = distinctParams();
  p.exposureRegions = 0;
  // NaN compares false with every number, so a plain "less than the minimum" test would let it
  // through. The radius of 700 / 1 expected below shows that it is raised as well.
  p.saturationRegions = std::nan("");
  p.detailBoost = 0;
  p.saturationBoost = 0.1;
  std::vector<unsigned char> dst(static_cast<size_t>(image.rowBytes) * 500);
  ASSERT_EQ(data.procImData(&p, image.pixelFormat, 300, 200, image.pixels.data(), image.rowBytes, dst.data(),
                            image.rowBytes, 1, false, OvImageData::FullRender),
            1);
  // This is a reference to the fake's record, so after the second call the same name shows the new
  // values.
  const FakeFilterCall& c = fakeState()->filter;
  EXPECT_EQ(c.values[1], 700.0f);   // the larger side over one region
  EXPECT_EQ(c.values[8], 4.0f);     // 1 / 0.25
  EXPECT_EQ(c.values[12], 700.0f);  // saturation radius
  EXPECT_EQ(c.values[14], 4.0f);    // 1 / 0.25
  // Values at or above the minimum pass unchanged.
  p = distinctParams();
  // Exactly the minimum: it must be kept and gives 1 / 0.25 = 4, while the region counts are back
  // at 4 and 50.
  p.detailBoost = 0.25;
  ASSERT_EQ(data.procImData(&p, image.pixelFormat, 300, 200, image.pixels.data(), image.rowBytes, dst.data(),
                            image.rowBytes, 1, false, OvImageData::FullRender),
            1);
  EXPECT_EQ(c.values[1], 175.0f);
  EXPECT_EQ(c.values[8], 4.0f);
  EXPECT_EQ(c.values[12], 14.0f);
}
