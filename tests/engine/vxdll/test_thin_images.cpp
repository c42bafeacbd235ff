// Thin images (a strip of a photograph, lying and standing) through every entry that sets up
// the tone stage. The regions of a look are larger than such a strip is high and smaller than
// it is long, so the sizes they keep follow only from the arguments and the image's longer
// side: each result is checked against the tone stage run directly with the radii the method
// gives, max(6, trunc(radius x k)) with k = 1 / scale, never against the entry's own output.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "exporthost.h"
#include "ovenhlib/tone/ToneTile.h"
#include "ovutils/blockproc/BlockProcC3P3.h"
#include "ovutils/containers/hostimage.h"
#include "vxdll/denoisetile.h"
#include "vxdll/lumeno_legacy.h"
#include "vxdll/tonerecord.h"

namespace {

// Both sides multiples of 16: the export's one block of such an image is the image itself.
constexpr int kLong = 512, kShort = 48;

using FilterFn = decltype(&ovLumenoRgb4);

FilterFn filterFn() {
  static void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<FilterFn>(dlsym(lib, "ovLumenoRgb4")) : nullptr;
}

// A strip of the photograph, `length` long and kShort across, lying (a panorama) or standing;
// one longer than the photograph continues it mirrored.
RgbImage strip(bool standing, int type, int length = kLong) {
  const RgbImage p = photoImage(type, "astronaut.png", true);
  const int w = standing ? kShort : length, h = standing ? length : kShort;
  const int x0 = standing ? 232 : 0, y0 = standing ? 0 : 180;
  auto mirrored = [](int i, int n) {
    const int period = i % (2 * n);
    return period < n ? period : 2 * n - 1 - period;
  };
  RgbImage s(type, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) s.set(x, y, c, p.at(mirrored(x0 + x, p.w), mirrored(y0 + y, p.h), c));
  return s;
}

// A strong look whose three regions, in the pixels of an image at `scale`, are 300 (exposure),
// 100 (details) and 200 (saturation): all beyond the strip's short side, all within its long
// one. Radii are given in full-size pixels, as the editor gives them.
ToneArgs look(int mode, int scale) {
  ToneArgs a{};
  a.processingMode = mode;
  a.adaptiveExposure = 0.8f;
  a.exposureRadius = 300.0f * static_cast<float>(scale);
  a.contrast = 0.6f;
  a.brightness = 0.2f;
  a.highlight = 0.02f;
  a.shadow = 0.02f;
  a.detailThreshold = 0.05f;
  a.detailRadius = 100.0f * static_cast<float>(scale);
  a.detailExponent = 0.7f;
  a.detailStrength = 2;
  a.sharpen = 1;
  a.adaptiveSaturation = 0.7f;
  a.saturationRadius = 200.0f * static_cast<float>(scale);
  a.saturation = 1.1f;
  a.boostExponent = 0.8f;
  a.hue = 0;
  return a;
}

// The method's record: the radii worked out here from the arguments, everything else as the
// record fill gives it (its fields are pinned by the record's own tests). `limit` > 0 holds
// the radii to it instead: what a fault in the image's size would hand the tone stage.
std::unique_ptr<ToneTileParams> methodRecord(const ToneArgs& a, int scale, int limit = 0) {
  auto r = std::make_unique<ToneTileParams>();
  fillRecord(*r, settingsFor(a, scale));
  const float k = 1.0f / static_cast<float>(scale);
  auto radius = [&](float given) {
    const int r = std::max(6, static_cast<int>(given * k));
    return limit > 0 ? std::min(r, limit) : r;
  };
  r->lumParams.exposureRadius = radius(a.exposureRadius);
  r->lumParams.detailRadius = radius(a.detailRadius);
  r->satParams.radius = radius(a.saturationRadius);
  return r;
}

void methodTone(IMG3<float>& image, const ToneArgs& a, int scale, int limit = 0) {
  processToneTile(*methodRecord(a, scale, limit), image);
}

std::unique_ptr<IMG3<float>> floatImage(RgbImage& host) {
  auto img = std::make_unique<IMG3<float>>(host.w, host.h);
  EXPECT_EQ(hostToImg3(host.type, host.data(), host.stride, 0, 0, img.get()), 1);
  return img;
}

// The tone stage on the whole image as the tone blocks read and write it.
RgbImage methodResult(RgbImage src, const ToneArgs& a, int scale, int limit = 0) {
  auto img = floatImage(src);
  methodTone(*img, a, scale, limit);
  RgbImage out(src.type, src.w, src.h);
  EXPECT_EQ(img3ToHost(img.get(), src.type, out.data(), out.stride), 1);
  return out;
}

// Largest difference in 8-bit levels.
double worstLevels(const RgbImage& a, const RgbImage& b) {
  int worst = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(static_cast<int>(a.at(x, y, c)) - static_cast<int>(b.at(x, y, c))));
  return a.type == 1 ? worst : worst / 128.0;
}

float worstSample(const IMG3<float>& a, const IMG3<float>& b) {
  float worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int i = 0; i < 3 * a.width; ++i) worst = std::max(worst, std::fabs(a.row(y)[i] - b.row(y)[i]));
  return worst;
}

const NoiseProfile kProfile{0.45f, 0.02f, 0, 0.45f, 0.007f, 0};

LegacyValues legacyValues(const ToneArgs& a) {
  return {a.adaptiveExposure,
          a.exposureRadius,
          a.contrast,
          a.brightness,
          a.highlight,
          a.shadow,
          a.detailThreshold,
          a.detailRadius,
          a.detailExponent,
          a.detailStrength,
          a.sharpen,
          a.adaptiveSaturation,
          a.saturationRadius,
          a.saturation,
          a.boostExponent,
          a.hue,
          0,
          &kProfile,
          0,
          0,
          0};
}

std::string label(bool standing, int scale, int type = 1) {
  return std::string(standing ? "standing" : "lying") + ", scale " + std::to_string(scale) + ", type " +
         std::to_string(type);
}

// The look must tell a region held to the short side from its own size, or none of the checks
// below could see the image's sides mixed up.
TEST(ThinImages, TheLookTellsTheStripsSidesApart) {
  for (const bool standing : {false, true}) {
    const RgbImage src = strip(standing, 1);
    const ToneArgs a = look(0, 1);
    EXPECT_GT(worstLevels(methodResult(src, a, 1), methodResult(src, a, 1, kShort)), 10) << label(standing, 1);
  }
}

// The main export, at full size and as a preview of an image three times as large, 8- and
// 16-bit: its tone stage keeps the regions the arguments give.
TEST(ThinImages, FilterExportKeepsTheRegionsTheArgumentsGive) {
  ASSERT_NE(filterFn(), nullptr) << dlerror();
  for (const int type : {1, 3})
    for (const bool standing : {false, true})
      for (const int scale : {1, 3})
        for (const int mode : {0, 1}) {
          const RgbImage src = strip(standing, type);
          RgbImage dst(type, src.w, src.h);
          const ToneArgs a = look(mode, scale);
          const HostImageIO io = ioFor(src, dst, nullptr, scale);
          ASSERT_EQ(filterFn()(&io, a.processingMode, a.adaptiveExposure, a.exposureRadius, a.contrast, a.brightness,
                               a.highlight, a.shadow, a.detailThreshold, a.detailRadius, a.detailExponent,
                               a.detailStrength, a.sharpen, a.adaptiveSaturation, a.saturationRadius, a.saturation,
                               a.boostExponent, a.hue, 0, &kProfile, 0, 0, 0),
                    1);
          EXPECT_LE(worstLevels(dst, methodResult(src, a, scale)), 1.0)
              << label(standing, scale, type) << ", mode " << mode;
        }
}

// The tone stage alone on a float image, in place.
TEST(ThinImages, ToneStageEntryKeepsTheRegionsTheArgumentsGive) {
  for (const bool standing : {false, true})
    for (const int scale : {1, 3}) {
      RgbImage src = strip(standing, 1);
      const ToneArgs a = look(1, scale);
      const auto entry = floatImage(src), method = floatImage(src);
      ASSERT_EQ(
          runProcObject(*entry, scale, a.processingMode, a.adaptiveExposure, a.exposureRadius, a.contrast, a.brightness,
                        a.highlight, a.shadow, a.detailThreshold, a.detailRadius, a.detailExponent, a.detailStrength,
                        a.sharpen, a.adaptiveSaturation, a.saturationRadius, a.saturation, a.boostExponent, a.hue),
          1);
      methodTone(*method, a, scale);
      EXPECT_EQ(worstSample(*entry, *method), 0.0f) << label(standing, scale);
    }
}

// The older pipeline's tile step, given the longer side of the image the tile belongs to, or
// taking the tile's own; the tone stage runs in mode 0 there.
TEST(ThinImages, LegacyTileStepKeepsTheRegionsTheArgumentsGive) {
  for (const bool standing : {false, true})
    for (const int givenSide : {0, 3 * kLong}) {
      RgbImage src = strip(standing, 1);
      const ToneArgs a = look(0, 1);
      const LegacyValues v = legacyValues(a);
      const auto tile = floatImage(src), method = floatImage(src);
      DenoiseEngineSlot none;
      ASSERT_EQ(filterRgbTileLegacy(*tile, 1, v, &none.engine, givenSide), 1);
      methodTone(*method, a, 1);
      EXPECT_EQ(worstSample(*tile, *method), 0.0f) << label(standing, 1) << ", side given " << givenSide;
    }
}

// The older pipeline on a host image: a strip below 2304 goes whole; one of 2400 goes in
// tiles blended by a triangular window, w = b(x; tw) b(y; th) + 1e-6 with
// b(i; n) = 1 - |2i / (n - 1) - 1|, each tile toned with the whole image's regions.
TEST(ThinImages, LegacyPipelineKeepsTheRegionsTheArgumentsGive) {
  for (const int length : {kLong, 2400})
    for (const bool standing : {false, true})
      for (const int scale : {1, 2}) {
        const RgbImage src = strip(standing, 1, length);
        const ToneArgs a = look(0, scale);
        RgbImage entry = src;
        ASSERT_EQ(filterRgbLegacy(entry.data(), 1, entry.stride, entry.w, entry.h, scale, nullptr, nullptr, nullptr,
                                  nullptr, legacyValues(a)),
                  1);

        const int W = src.w, H = src.h;
        int tw = 0, th = 0, stepX = 0, stepY = 0;
        const int nx = length < 2304 ? 1 : blockGeometry(W, 1536, 0.4f, &tw, &stepX);
        const int ny = length < 2304 ? 1 : blockGeometry(H, 1152, 0.4f, &th, &stepY);
        tw = length < 2304 ? W : std::min(tw, W);
        th = length < 2304 ? H : std::min(th, H);
        std::vector<std::unique_ptr<GIMG<float>>> sums;
        for (int c = 0; c < 4; ++c) {
          sums.push_back(std::make_unique<GIMG<float>>(W, H));
          for (int y = 0; y < H; ++y) std::fill(sums[c]->row(y), sums[c]->row(y) + W, c == 3 ? 1e-24f : 0.0f);
        }
        auto bartlett = [](int i, int n) { return 1.0f - std::fabs(2.0f * i / static_cast<float>(n - 1) - 1.0f); };
        RgbImage in = src;
        for (int j = 0; j < ny; ++j)
          for (int i = 0; i < nx; ++i) {
            const int x0 = i == nx - 1 ? W - tw : i * stepX, y0 = j == ny - 1 ? H - th : j * stepY;
            IMG3<float> tile(tw, th);
            ASSERT_EQ(hostToImg3(1, in.data(), in.stride, x0, y0, &tile), 1);
            methodTone(tile, a, scale);
            for (int y = 0; y < th; ++y)
              for (int x = 0; x < tw; ++x) {
                const float w = nx * ny == 1 ? 1.0f : bartlett(x, tw) * bartlett(y, th) + 1e-6f;
                for (int c = 0; c < 3; ++c) sums[c]->row(y0 + y)[x0 + x] += tile.row(y)[3 * x + c] * w;
                sums[3]->row(y0 + y)[x0 + x] += w;
              }
          }
        // Back to host levels without the readers' offset of 0.49 of a level.
        for (int y = 0; y < H; ++y)
          for (int c = 0; c < 3; ++c)
            for (int x = 0; x < W; ++x) sums[c]->row(y)[x] = sums[c]->row(y)[x] / sums[3]->row(y)[x] - 0.49f / 256;
        RgbImage method(1, W, H);
        float* data[3] = {sums[0]->data, sums[1]->data, sums[2]->data};
        int steps[3] = {sums[0]->step, sums[1]->step, sums[2]->step};
        ASSERT_EQ(planesToHost(data, steps, {W, H}, 1, method.data(), method.stride), 1);
        EXPECT_LE(worstLevels(entry, method), 1.0) << label(standing, scale) << ", length " << length;
      }
}

}  // namespace
