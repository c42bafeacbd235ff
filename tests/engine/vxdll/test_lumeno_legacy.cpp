// The filter's older library entries: the whole-image pipeline, its tile step and the tone
// stage alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "exporthost.h"
#include "ovutils/blockproc/BlockProcC3P3.h"
#include "ovutils/containers/hostimage.h"
#include "vxdll/denoisetile.h"
#include "vxdll/lumeno_legacy.h"

namespace {

// Results are checked from the bottom up: the tone stage serves as the reference for the tile
// step, and the tile step for the blended whole image. Settings usually start from neutral(), with
// a few fields changed so that one effect stands out. The entries work in place, so a test that
// compares before and after keeps its own copy or reads a fresh tile. Whole images go through
// filter(), which can also attach a Reports record that collects progress values, counts
// allocations and asks for an early stop.
const NoiseProfile kProfile{0.45f, 1.4f * 12 / 255, 0, 0.45f, 0.35f * 1.4f * 12 / 255, 0};

// Neutral tone, no noise stages.
LegacyValues neutral() {
  // The values are positional and must follow the member order of LegacyValues; a member inserted
  // there would shift the ones after it. The profile is held by pointer, which stays valid in
  // copies because kProfile lives as long as the program.
  return {0, 1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 1, 1, 0, 0, &kProfile, 0, 0, 0};
}

// Shared by the progress and allocation callbacks through their user pointer. stopAt is the
// zero-based index of the report to answer with 0; the default -1 matches no index, so the run is
// never stopped.
struct Reports {
  std::vector<int> done;
  int stopAt = -1;
  int allocs = 0;
};

// The report is stored before the index test, so size() - 1 is the index of the current one: with
// stopAt = 0 the very first call returns 0, later indices return 1.
int record(int done, int total, void* user) {
  auto& r = *static_cast<Reports*>(user);
  EXPECT_EQ(total, 100);
  r.done.push_back(done);
  return static_cast<int>(r.done.size()) - 1 == r.stopAt ? 0 : 1;
}

// Memory comes from malloc because plainFree, handed over together with this function, releases it
// with free; the two must stay a pair.
void* countAlloc(int size, void* user) {
  ++static_cast<Reports*>(user)->allocs;
  return std::malloc(static_cast<std::size_t>(size));
}
void plainFree(void* p, void*) { std::free(p); }

// Overwrites img with the result. The callbacks cast the user pointer to Reports without a null
// test, so they are passed only when r is given; without it all three are null.
int filter(RgbImage& img, const LegacyValues& v, Reports* r = nullptr) {
  return filterRgbLegacy(img.data(), img.type, img.stride, img.w, img.h, 1, r ? countAlloc : nullptr,
                         r ? plainFree : nullptr, r ? record : nullptr, r, v);
}

RgbImage photo(int type) { return photoImage(type, "chelsea.png"); }

TEST(LumenoLegacy, BadArgumentsAndAnEarlyStopTouchNothing) {
  RgbImage img(1, 40, 30);
  img.randomise(1);
  const std::vector<unsigned char> before = img.bytes;
  // The refused calls below each change one argument of a valid set. A row of 40 RGB pixels at 8
  // bits takes 120 bytes, so a step of 130 is accepted and 119 is one byte short.
  const LegacyValues v = neutral();
  EXPECT_EQ(filterRgbLegacy(nullptr, 1, 130, 40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 0, 40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 130, -40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 130, 40, 30, 0, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 119, 40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  Reports r;
  // Stopping at the first report must return 0 rather than an error code, and it must come before
  // any allocation or pixel write, which the empty count and the unchanged bytes prove.
  r.stopAt = 0;
  EXPECT_EQ(filter(img, v, &r), 0);
  EXPECT_EQ(r.done, std::vector<int>{1});
  EXPECT_EQ(r.allocs, 0);
  EXPECT_EQ(img.bytes, before);
}

// Below 2304 both ways the image goes whole (one report), from 2304 in tiles; the last odd
// column and row are processed too.
TEST(LumenoLegacy, WholeOrTiledAndNoColumnLeftOut) {
  LegacyValues turn = neutral();
  // A hue turn changes this flat colour visibly, so a pixel still holding 200 in red was never
  // processed.
  turn.hue = 0.25f;
  for (int w : {2303, 2304}) {
    RgbImage img(1, w, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < w; ++x) img.set(x, y, 0, 200), img.set(x, y, 1, 90), img.set(x, y, 2, 40);
    Reports r;
    ASSERT_EQ(filter(img, turn, &r), 1);
    // More than one report is the sign of tiling: 2303 columns must give a single one, 2304
    // several.
    EXPECT_EQ(r.done.size() > 1, w == 2304) << w;
    EXPECT_NE(img.at(w - 1, 15, 0), 200u) << w;
  }
  RgbImage odd(1, 1001, 501);
  for (int y = 0; y < 501; ++y)
    for (int x = 0; x < 1001; ++x) odd.set(x, y, 0, 200), odd.set(x, y, 1, 90), odd.set(x, y, 2, 40);
  ASSERT_EQ(filter(odd, turn), 1);
  // The input is one flat colour, so the last column and the last row must equal an interior
  // pixel; a leftover odd column or row would still hold the input colour.
  EXPECT_EQ(odd.at(1000, 250, 0), odd.at(500, 250, 0));
  EXPECT_EQ(odd.at(500, 500, 2), odd.at(500, 250, 2));
}

// 3000 x 1800 is cut into 3 x 2 tiles: steps of (90 / 3) / 2 = 15; neutral settings return
// the image, also across the tiles' blends.
TEST(LumenoLegacy, TiledProgressAndNeutralResult) {
  RgbImage img(3, 3000, 1800);
  img.randomise(2);
  const RgbImage before = img;
  Reports r;
  ASSERT_EQ(filter(img, neutral(), &r), 1);
  // One report opens the run and one follows each of the six tiles: 1, then 1 + 15k for k = 1 to
  // 6, ending at 91.
  EXPECT_EQ(r.done, (std::vector<int>{1, 16, 31, 46, 61, 76, 91}));
  EXPECT_GT(r.allocs, 0) << "the accumulators come from the callbacks";
  int worst = 0;
  for (int y = 0; y < img.h; y += 7)
    for (int x = 0; x < img.w; x += 3)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(static_cast<int>(img.at(x, y, c)) - static_cast<int>(before.at(x, y, c))));
  // One host step is allowed for rounding on the way through float and the weighted blend.
  EXPECT_LE(worst, 1);
}

TEST(LumenoLegacy, TileStepNoiseWeightAndOverrides) {
  const RgbImage p = photo(1);
  // Builds a fresh tile for each run, since the tile step overwrites its input. The scaling is the
  // tile reader's own, (v + 0.49) / 256.
  auto tileOf = [&] {
    auto t = std::make_unique<IMG3<float>>(p.w, p.h);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        for (int c = 0; c < 3; ++c) t->row(y)[3 * x + c] = (p.at(x, y, c) + 0.49f) / 256;
    return t;
  };
  std::vector<std::unique_ptr<IMG3<float>>> out;
  // The order fixes the indices used below: out[0] adds no noise back, out[1] has a weight so
  // small that it must act as zero, out[2] returns half.
  for (float weight : {0.0f, 0.005f, 0.5f}) {
    LegacyValues v = neutral();
    v.noiseSuppression = 0.8f;
    v.noiseWeight = weight;
    // Starting from null makes the tile step create the engine; the test then owns it and deletes
    // it at the end of each round.
    CDenoiseEngine* engine = nullptr;
    out.push_back(tileOf());
    EXPECT_EQ(filterRgbTileLegacy(*out.back(), 1, v, &engine), 1);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->refine);
    // The spatial override grows with the noise relative to its level and with the suppression,
    // from a base of 4; the 1e-10 keeps the division defined at level 0. The noise weight does not
    // enter, so all three rounds expect the same values.
    const float luma = 0.5f * kProfile.sigmaFine / (1e-10f + kProfile.levelFine) * 160 * 0.8f + 4;
    EXPECT_FLOAT_EQ(engine->lumaSpatialOverride, luma);
    EXPECT_FLOAT_EQ(engine->chromaSpatialOverride, 2 + luma);
    EXPECT_FLOAT_EQ(engine->chromaRangeOverride, 0.75f * 2.5f * kProfile.sigmaFine * 0.8f);
    delete engine;
  }
  const std::unique_ptr<IMG3<float>> original = tileOf();
  // Sums of absolute change from the input: moved with the noise fully removed, half with weight
  // 0.5. Their ratio should be near one half, and the bounds below leave a quarter either side.
  double moved = 0, half = 0;
  for (int y = 0; y < p.h; ++y)
    for (int i = 0; i < 3 * p.w; ++i) {
      EXPECT_EQ(out[1]->row(y)[i], out[0]->row(y)[i]) << "0.005 adds nothing back";
      moved += std::fabs(out[0]->row(y)[i] - original->row(y)[i]);
      half += std::fabs(out[2]->row(y)[i] - original->row(y)[i]);
      ASSERT_GE(out[2]->row(y)[i], 0.0f);
      ASSERT_LE(out[2]->row(y)[i], 1.0f);
    }
  EXPECT_LT(half, 0.75 * moved) << "half of the removed noise is back";
  EXPECT_GT(half, 0.25 * moved);
}

// A noisy photograph comes out closer to the clean one, 8- and 16-bit, both paths; odd and
// tiny sizes run.
TEST(LumenoLegacy, NoisyPhotographComesOutCloser) {
  for (int type : {1, 3}) {
    const RgbImage clean = photo(type);
    RgbImage noisy = clean;
    std::mt19937 rng(5);
    // The deviation is 12 levels of 8 bits; on the 16-bit scale, where white is 32768, one such
    // level is 128 steps, giving 1536.
    std::normal_distribution<double> n(0, 12.0 * (type == 1 ? 1 : 128));
    const long full = type == 1 ? 255 : 32768;
    for (int y = 0; y < noisy.h; ++y)
      for (int x = 0; x < noisy.w; ++x)
        for (int c = 0; c < 3; ++c)
          noisy.set(x, y, c, static_cast<unsigned>(std::clamp(std::lround(clean.at(x, y, c) + n(rng)), 0L, full)));
    for (int hq : {0, 1}) {
      // Each path starts from the same noisy pixels, because the filter would otherwise work on
      // the previous path's output.
      RgbImage out = noisy;
      LegacyValues v = neutral();
      // The fast path's override range grows with the strength: 0.3 keeps the photograph's
      // edges while it smooths the noise.
      v.noiseSuppression = hq ? 1.0f : 0.3f;
      v.useDenoise = hq;
      ASSERT_EQ(filter(out, v), 1);
      EXPECT_LT(rmsLevels(out, clean), 0.9 * rmsLevels(noisy, clean)) << type << " hq " << hq;
    }
  }
  // Only the return code matters here: a single pixel, a small odd size, and 2305 x 1153, which is
  // odd both ways and just large enough to be tiled.
  for (auto [w, h] : {std::pair{1, 1}, {17, 9}, {2305, 1153}}) {
    RgbImage img(3, w, h);
    img.randomise(6);
    LegacyValues v = neutral();
    v.noiseSuppression = 0.5f;
    v.noiseWeight = 0.3f;
    EXPECT_EQ(filter(img, v), 1) << w << "x" << h;
  }
}

TEST(LumenoLegacy, RunProcObjectIsTheToneStage) {
  IMG3<float> image(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      image.row(y)[3 * x] = 0.8f, image.row(y)[3 * x + 1] = 0.35f, image.row(y)[3 * x + 2] = 0.15f;
  EXPECT_EQ(runProcObject(image, 1, 0, 0, 1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 0.5f, 1, 0), 1);
  // Red and blue start 0.65 apart. Halving the saturation should bring them to roughly half that,
  // so a gap under 0.55 shows the setting took effect without fixing the exact formula.
  EXPECT_LT(image.row(10)[0] - image.row(10)[2], 0.8f - 0.15f - 0.1f) << "half the saturation";
}

// A crop of the photograph as the tile readers give it: (v + 0.49) / 256.
std::unique_ptr<IMG3<float>> photoTile(int w, int h) {
  const RgbImage p = photo(1);
  auto t = std::make_unique<IMG3<float>>(w, h);
  // The crop starts at column 40, row 30, so w and h must leave it inside the photograph. EXPECT
  // is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_EQ(hostToImg3(1, const_cast<unsigned char*>(p.bytes.data()), p.stride, 40, 30, t.get()), 1);
  return t;
}

// Exact comparison row by row over 3 x width floats, which leaves out any padding at the row ends.
// The size is taken from a, so b must be at least as large.
bool sameSamples(const IMG3<float>& a, const IMG3<float>& b) {
  for (int y = 0; y < a.height; ++y)
    if (!std::equal(a.row(y), a.row(y) + 3 * a.width, b.row(y))) return false;
  return true;
}

// The tile step's tone stage runs in mode 0 (details after the exposure step) whatever the
// settings; its noise pass runs the older engine pass at 1.2 x the suppression on the
// high-quality path and at 0 with the overrides on the fast one.
TEST(LumenoLegacy, TileStepToneModeZeroAndNoiseStrength) {
  LegacyValues v = neutral();
  v.adaptiveExposure = 0.7f;
  v.exposureRadius = 60;
  v.detailStrength = 2.0f;
  v.detailExponent = 0.7f;
  v.detailThreshold = 0.05f;
  v.detailRadius = 12;
  const auto tile = photoTile(160, 120), mode0 = photoTile(160, 120), mode1 = photoTile(160, 120);
  CDenoiseEngine* engine = nullptr;
  ASSERT_EQ(filterRgbTileLegacy(*tile, 1, v, &engine), 1);
  // With no noise suppression the tile step must not create an engine.
  EXPECT_EQ(engine, nullptr);
  auto tone = [&](IMG3<float>& img, int mode) {
    return runProcObject(img, 1, mode, v.adaptiveExposure, v.exposureRadius, v.contrast, v.brightness, v.highlight,
                         v.shadow, v.detailThreshold, v.detailRadius, v.detailExponent, v.detailStrength, v.sharpen,
                         v.adaptiveSaturation, v.saturationRadius, v.saturation, v.boostExponent, v.hue);
  };
  ASSERT_EQ(tone(*mode0, 0), 1);
  ASSERT_EQ(tone(*mode1, 1), 1);
  // Guards the next check: if both modes gave the same samples, matching mode 0 would prove
  // nothing.
  ASSERT_FALSE(sameSamples(*mode0, *mode1)) << "the settings must tell the modes apart";
  EXPECT_TRUE(sameSamples(*tile, *mode0));

  for (int hq : {1, 0}) {
    LegacyValues n = neutral();
    n.noiseSuppression = 0.7f;
    n.useDenoise = hq;
    const auto noisy = photoTile(96, 80);
    DenoiseEngineSlot slot;
    ASSERT_EQ(filterRgbTileLegacy(*noisy, 1, n, &slot.engine), 1);
    ASSERT_NE(slot.engine, nullptr);
    // The high-quality path expects 1.2 x 0.7 = 0.84, compared exactly, so the product is written
    // in float as well.
    EXPECT_EQ(slot.engine->lastStrength, hq ? 1.2f * 0.7f : 0.0f) << hq;
    EXPECT_EQ(slot.engine->lastRampRatio, 3.0f);
    EXPECT_EQ(slot.engine->lastLevelFactor, 1.5f);
    EXPECT_TRUE(slot.engine->mode);
    EXPECT_EQ(slot.engine->lumaSpatialOverride > 0, hq == 0) << "overrides only on the fast path";
  }
}

// 2304 x 1152 goes in two tiles of 1920 x 1152 whose results differ where they overlap; the
// image is their blend by w(x, y) = b(x; 1920) b(y; 1152) + 1e-6, b(i; n) = 1 - |2i / (n - 1) - 1|,
// accumulated in float as the tiles come.
TEST(LumenoLegacy, TilesBlendByATriangularWindow) {
  const int W = 2304, H = 1152;
  const RgbImage p = photo(1);
  RgbImage img(1, W, H);
  // Stretches the photograph to the test size by picking the nearest lower source pixel, which
  // gives real content on both sides of the overlap.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) img.set(x, y, c, p.at(x * p.w / W, y * p.h / H, c));
  LegacyValues v = neutral();
  // Adaptive exposure with a wide radius makes a pixel depend on its surroundings, so the two
  // tiles give different values for the same place.
  v.adaptiveExposure = 0.8f;
  v.exposureRadius = 400;
  RgbImage out = img;
  ASSERT_EQ(filter(out, v), 1);

  int tw = 0, th = 0, stepX = 0, stepY = 0;
  // Two tiles of 1920 columns start at 0 and 2304 - 1920 = 384, so columns 384 to 1919 are covered
  // twice; one tile spans the full height.
  ASSERT_EQ(blockGeometry(W, 1536, 0.4f, &tw, &stepX), 2);
  ASSERT_EQ(blockGeometry(H, 1152, 0.4f, &th, &stepY), 1);
  ASSERT_EQ(tw, 1920);
  ASSERT_EQ(th, H);
  // Rebuilds the expected image from separate tile steps, either with the triangular weights or,
  // as a counter-check, with a plain average.
  auto blend = [&](bool triangular) {
    std::vector<std::unique_ptr<GIMG<float>>> planes;
    // Planes 0 to 2 gather the weighted colours and plane 3 the weights; its tiny start value
    // keeps the later division away from zero.
    for (int c = 0; c < 4; ++c) {
      planes.push_back(std::make_unique<GIMG<float>>(W, H));
      for (int y = 0; y < H; ++y) std::fill(planes[c]->row(y), planes[c]->row(y) + W, c == 3 ? 1e-24f : 0.0f);
    }
    // Falls to 0 at both ends: for n = 1920, i = 0 and i = 1919 both give 0, and the middle comes
    // close to 1.
    auto bartlett = [](int i, int n) { return 1.0f - std::fabs(2.0f * i / static_cast<float>(n - 1) - 1.0f); };
    for (int x0 : {0, W - tw}) {
      IMG3<float> tile(tw, th);
      EXPECT_EQ(hostToImg3(1, img.data(), img.stride, x0, 0, &tile), 1);
      CDenoiseEngine* none = nullptr;
      filterRgbTileLegacy(tile, 1, v, &none);
      for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
          // Column 0 is covered by the first tile alone and its window is 0 there; the added 1e-6
          // lets the division by the weight sum still return that tile's value.
          const float w = triangular ? bartlett(x, tw) * bartlett(y, th) + 1e-6f : 1.0f;
          for (int c = 0; c < 3; ++c) planes[c]->row(y)[x0 + x] += tile.row(y)[3 * x + c] * w;
          planes[3]->row(y)[x0 + x] += w;
        }
    }
    for (int y = 0; y < H; ++y)
      for (int c = 0; c < 3; ++c)
        for (int x = 0; x < W; ++x) planes[c]->row(y)[x] = planes[c]->row(y)[x] / planes[3]->row(y)[x] - 0.49f / 256;
    RgbImage result(1, W, H);
    float* data[3] = {planes[0]->data, planes[1]->data, planes[2]->data};
    int steps[3] = {planes[0]->step, planes[1]->step, planes[2]->step};
    EXPECT_EQ(planesToHost(data, steps, {W, H}, 1, result.data(), result.stride), 1);
    return result;
  };
  auto worst = [&](const RgbImage& a) {
    int d = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a.at(x, y, c)) - int(out.at(x, y, c))));
    return d;
  };
  EXPECT_LE(worst(blend(true)), 1);
  // An unweighted average must miss by more than 3 levels somewhere, otherwise the match above
  // would not show which window is used.
  EXPECT_GT(worst(blend(false)), 3) << "the tiles must disagree where they overlap";
}

// A radius beyond the image acts as its longer side, as in the filter export; one of about
// 3e9 pixels must not overflow the tone stage's grid arithmetic.
TEST(LumenoLegacy, RadiiBeyondTheImageActAsItsLongerSide) {
  LegacyValues huge = neutral(), side = neutral();
  // Both adaptive stages are switched on so that their radii influence the result.
  for (LegacyValues* v : {&huge, &side}) v->adaptiveExposure = 0.6f, v->adaptiveSaturation = 0.5f;
  // 3e9 is above 2147483647, the largest 32-bit int, so a conversion before the radius is limited
  // would overflow.
  huge.exposureRadius = huge.detailRadius = huge.saturationRadius = 3e9f;
  // 160 is the longer side of the 160 x 120 tile used first; for the full photograph the value is
  // replaced further down.
  side.exposureRadius = side.detailRadius = side.saturationRadius = 160;

  const auto a = photoTile(160, 120), b = photoTile(160, 120);
  auto tone = [](IMG3<float>& img, const LegacyValues& v) {
    return runProcObject(img, 1, 0, v.adaptiveExposure, v.exposureRadius, v.contrast, v.brightness, v.highlight,
                         v.shadow, v.detailThreshold, v.detailRadius, v.detailExponent, v.detailStrength, v.sharpen,
                         v.adaptiveSaturation, v.saturationRadius, v.saturation, v.boostExponent, v.hue);
  };
  ASSERT_EQ(tone(*a, huge), 1);
  ASSERT_EQ(tone(*b, side), 1);
  EXPECT_TRUE(sameSamples(*a, *b));

  const RgbImage p = photo(1);
  RgbImage x = p, y = p;
  ASSERT_EQ(filter(x, huge), 1);
  // The limit follows the image being filtered, so the reference radius is now the photograph's
  // longer side.
  side.exposureRadius = side.detailRadius = side.saturationRadius = static_cast<float>(std::max(p.w, p.h));
  ASSERT_EQ(filter(y, side), 1);
  EXPECT_TRUE(x.samePixels(y));
}

}  // namespace
