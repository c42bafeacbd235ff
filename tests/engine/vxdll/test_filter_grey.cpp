// Grey photographs through the filter export: with every stage at strong settings, a grey
// image (R = G = B) comes back grey, in 8 and 16 bits, at full size and in a reduced preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "editorcall.h"

namespace {

// camera.png is a grey photograph, loaded with its three channels equal; in 16 bits its low
// bits are filled, alike in the three channels.
RgbImage greyPhoto(int type) {
  const RgbImage eight = photoImage(1, "camera.png");
  RgbImage img(type, eight.w, eight.h);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 3; ++c)
        img.set(x, y, c, type == 1 ? eight.at(x, y, c) : eight.at(x, y, c) * 128 + (x * 7 + y * 3) % 128);
  return img;
}

int worstChannelSpread(const RgbImage& img) {
  int worst = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const int r = static_cast<int>(img.at(x, y, 0)), g = static_cast<int>(img.at(x, y, 1)),
                b = static_cast<int>(img.at(x, y, 2));
      worst = std::max({worst, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
    }
  return worst;
}

struct GreyCase {
  const char* name;
  void (*set)(piParam&);
  float jpegStrength = 0;
};

const GreyCase kGreyCases[] = {
    {"neutral", [](piParam&) {}},
    {"colour at its strongest",
     [](piParam& p) {
       p.adaptiveSaturation = 1;
       p.saturationRegions = 20;
       p.saturation = 4;
       p.saturationBoost = 4;
       p.hue = 0.3;
     }},
    {"tone and detail at their strongest",
     [](piParam& p) {
       p.processingMode = 1;
       p.adaptiveExposure = 1;
       p.exposureRegions = 20;
       p.contrast = 1;
       p.brightness = 1;
       p.detailStrength = 3;
       p.detailBoost = 2;
       p.sharpen = 3;
     }},
    {"fast noise reduction with adaptive saturation",
     [](piParam& p) {
       p.noiseSuppression = 3;
       p.noiseAmount = 0.5;
       p.adaptiveSaturation = 1;
       p.saturation = 2;
     }},
    {"high-quality noise reduction with adaptive saturation",
     [](piParam& p) {
       p.noiseSuppression = 1.5;
       p.useDenoise = 1;
       p.adaptiveSaturation = 0.8;
       p.saturationBoost = 2;
     }},
    {"JPEG-artefact pass and noise reduction",
     [](piParam& p) {
       p.noiseSuppression = 1;
       p.adaptiveSaturation = 1;
     },
     1.0f},
};

TEST(FilterGrey, GreyPhotographStaysGreyThroughEveryStage) {
  for (int type : {1, 3}) {
    const RgbImage src = greyPhoto(type);
    ASSERT_GT(src.w, 0) << "camera.png of python3-skimage";
    ASSERT_EQ(worstChannelSpread(src), 0);
    for (const GreyCase& c : kGreyCases)
      for (int scale : {1, 2}) {
        piParam p = neutralParams();
        c.set(p);
        RgbImage out(type, src.w, src.h);
        ASSERT_EQ(filterAsEditor(src, out, p, scale, c.jpegStrength), 1) << c.name;
        EXPECT_LE(worstChannelSpread(out), 1) << c.name << ", " << (type == 1 ? 8 : 16) << " bits, scale " << scale;
      }
  }
}

}  // namespace
