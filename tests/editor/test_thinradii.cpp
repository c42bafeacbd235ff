// The region sizes the editor hands the engine for a thin photograph (a panorama strip), lying
// and standing: the larger side of the whole image over the number of regions, whatever part
// of the image or scale a call renders.
#include <gtest/gtest.h>

#include <algorithm>

#include "editor_fixtures.h"
#include "imagedata.h"

TEST(ThinImageRadii, RegionsFollowTheWholeImagesLongerSideInEitherOrientation) {
  resetFakeState();
  const EngineBinding binding{QStringLiteral(LUMENO_FAKE_ENGINE_DIR)};
  for (const bool standing : {false, true}) {
    const int w = standing ? 60 : 600, h = standing ? 600 : 60;
    TestImage image(w, h, kDepth8);
    OvImageData data(nullptr);
    data.setup(image.width, image.height, image.display.bits(), static_cast<int>(image.display.bytesPerLine()),
               image.pixels.data(), image.rowBytes, image.pixelFormat);
    ASSERT_EQ(data.doPreProc(), 1);
    piParam p = kDefaultParams;
    p.exposureRegions = 4;
    p.saturationRegions = 3;
    std::vector<unsigned char> dst(image.pixels.size());
    const struct {
      int width, height, scale, type;
    } calls[] = {
        {w, h, 1, OvImageData::FullRender},
        {std::max(1, w / 4), std::max(1, h / 4), 4, OvImageData::DecimatedPreview},
        {std::min(w, 40), std::min(h, 40), 1, OvImageData::Thumbnail},
    };
    for (const auto& c : calls) {
      ASSERT_EQ(data.procImData(&p, image.pixelFormat, c.width, c.height, image.pixels.data(), image.rowBytes,
                                dst.data(), image.rowBytes, c.scale, false, c.type),
                1);
      const FakeFilterCall& f = fakeState()->filter;
      EXPECT_EQ(f.values[1], 150.0f) << w << "x" << h << ", type " << c.type << ": 600 / 4";
      EXPECT_EQ(f.values[12], 200.0f) << w << "x" << h << ", type " << c.type << ": 600 / 3";
    }
  }
}
