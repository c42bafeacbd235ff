// The filter's older library entries: the whole-image pipeline, its tile step and the tone
// stage alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "exporthost.h"
#include "vxdll/lumeno_legacy.h"

namespace {

const NoiseProfile kProfile{0.45f, 1.4f * 12 / 255, 0, 0.45f, 0.35f * 1.4f * 12 / 255, 0};

// Neutral tone, no noise stages.
LegacyValues neutral() {
  return {0, 1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 1, 1, 0, 0, &kProfile, 0, 0, 0};
}

struct Reports {
  std::vector<int> done;
  int stopAt = -1;
  int allocs = 0;
};

int record(int done, int total, void* user) {
  auto& r = *static_cast<Reports*>(user);
  EXPECT_EQ(total, 100);
  r.done.push_back(done);
  return static_cast<int>(r.done.size()) - 1 == r.stopAt ? 0 : 1;
}

void* countAlloc(int size, void* user) {
  ++static_cast<Reports*>(user)->allocs;
  return std::malloc(static_cast<std::size_t>(size));
}
void plainFree(void* p, void*) { std::free(p); }

int filter(RgbImage& img, const LegacyValues& v, Reports* r = nullptr) {
  return filterRgbLegacy(img.data(), img.type, img.stride, img.w, img.h, 1, r ? countAlloc : nullptr,
                         r ? plainFree : nullptr, r ? record : nullptr, r, v);
}

RgbImage photo(int type) { return photoImage(type, "chelsea.png"); }

TEST(LumenoLegacy, BadArgumentsAndAnEarlyStopTouchNothing) {
  RgbImage img(1, 40, 30);
  img.randomise(1);
  const std::vector<unsigned char> before = img.bytes;
  const LegacyValues v = neutral();
  EXPECT_EQ(filterRgbLegacy(nullptr, 1, 130, 40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 0, 40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 130, -40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 130, 40, 30, 0, nullptr, nullptr, nullptr, nullptr, v), -3);
  EXPECT_EQ(filterRgbLegacy(img.data(), 1, 119, 40, 30, 1, nullptr, nullptr, nullptr, nullptr, v), -3);
  Reports r;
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
  turn.hue = 0.25f;
  for (int w : {2303, 2304}) {
    RgbImage img(1, w, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < w; ++x) img.set(x, y, 0, 200), img.set(x, y, 1, 90), img.set(x, y, 2, 40);
    Reports r;
    ASSERT_EQ(filter(img, turn, &r), 1);
    EXPECT_EQ(r.done.size() > 1, w == 2304) << w;
    EXPECT_NE(img.at(w - 1, 15, 0), 200u) << w;
  }
  RgbImage odd(1, 1001, 501);
  for (int y = 0; y < 501; ++y)
    for (int x = 0; x < 1001; ++x) odd.set(x, y, 0, 200), odd.set(x, y, 1, 90), odd.set(x, y, 2, 40);
  ASSERT_EQ(filter(odd, turn), 1);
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
  EXPECT_EQ(r.done, (std::vector<int>{1, 16, 31, 46, 61, 76, 91}));
  EXPECT_GT(r.allocs, 0) << "the accumulators come from the callbacks";
  int worst = 0;
  for (int y = 0; y < img.h; y += 7)
    for (int x = 0; x < img.w; x += 3)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(static_cast<int>(img.at(x, y, c)) - static_cast<int>(before.at(x, y, c))));
  EXPECT_LE(worst, 1);
}

TEST(LumenoLegacy, TileStepNoiseWeightAndOverrides) {
  const RgbImage p = photo(1);
  auto tileOf = [&] {
    auto t = std::make_unique<IMG3<float>>(p.w, p.h);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        for (int c = 0; c < 3; ++c) t->row(y)[3 * x + c] = (p.at(x, y, c) + 0.49f) / 256;
    return t;
  };
  std::vector<std::unique_ptr<IMG3<float>>> out;
  for (float weight : {0.0f, 0.005f, 0.5f}) {
    LegacyValues v = neutral();
    v.noiseSuppression = 0.8f;
    v.noiseWeight = weight;
    CDenoiseEngine* engine = nullptr;
    out.push_back(tileOf());
    EXPECT_EQ(filterRgbTileLegacy(*out.back(), 1, v, &engine), 1);
    ASSERT_NE(engine, nullptr);
    EXPECT_TRUE(engine->refine);
    const float luma = 0.5f * kProfile.sigmaFine / (1e-10f + kProfile.levelFine) * 160 * 0.8f + 4;
    EXPECT_FLOAT_EQ(engine->lumaSpatialOverride, luma);
    EXPECT_FLOAT_EQ(engine->chromaSpatialOverride, 2 + luma);
    EXPECT_FLOAT_EQ(engine->chromaRangeOverride, 0.75f * 2.5f * kProfile.sigmaFine * 0.8f);
    delete engine;
  }
  const std::unique_ptr<IMG3<float>> original = tileOf();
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
    std::normal_distribution<double> n(0, 12.0 * (type == 1 ? 1 : 128));
    const long full = type == 1 ? 255 : 32768;
    for (int y = 0; y < noisy.h; ++y)
      for (int x = 0; x < noisy.w; ++x)
        for (int c = 0; c < 3; ++c)
          noisy.set(x, y, c, static_cast<unsigned>(std::clamp(std::lround(clean.at(x, y, c) + n(rng)), 0L, full)));
    for (int hq : {0, 1}) {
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
  EXPECT_LT(image.row(10)[0] - image.row(10)[2], 0.8f - 0.15f - 0.1f) << "half the saturation";
}

}  // namespace
