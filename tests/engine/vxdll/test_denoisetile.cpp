// Tests of denoisetile: the stage-one block step against the units it drives, called directly
// with the controls the step is meant to hand them.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "exporthost.h"
#include "imaging/alloc.h"
#include "ovilumeno40.h"
#include "ovutils/filters/colourtwist.h"
#include "photo.h"
#include "vxdll/denoisetile.h"

namespace {

constexpr int kW = 96, kH = 80;  // above every search window the engine's set-up can choose

// A crop of a photograph as 0..1 floats on 256 levels, with seeded noise of `sigma` levels
// when asked (the noise takes the samples off the levels).
using Block = std::unique_ptr<IMG3<float>>;

Block photoBlock(double sigma, unsigned seed) {
  const Photo p = loadPhoto("chelsea.png");
  auto block = std::make_unique<IMG3<float>>(kW, kH);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, sigma);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        const double v = p.rgb[(static_cast<std::size_t>(y + 120) * p.width + x + 150) * 3 + c];
        block->row(y)[3 * x + c] = static_cast<float>(std::clamp(sigma > 0 ? v + noise(rng) : v, 0.0, 255.0) / 255.0);
      }
  return block;
}

Block copyOf(const Block& b) {
  auto out = std::make_unique<IMG3<float>>(b->width, b->height);
  for (int y = 0; y < b->height; ++y) std::copy(b->row(y), b->row(y) + 3 * b->width, out->row(y));
  return out;
}

float worstDifference(const Block& a, const Block& b) {
  float worst = 0;
  for (int y = 0; y < a->height; ++y)
    for (int i = 0; i < 3 * a->width; ++i) worst = std::max(worst, std::fabs(a->row(y)[i] - b->row(y)[i]));
  return worst;
}

const NoiseProfile kProfile{0.45f, 1.4f * 10 / 255, 0, 0.45f, 0.35f * 1.4f * 10 / 255, 0};

// The noise reduction the step is meant to run: luma and chroma, one engine set up in mode 1
// without refinement, and the twelve controls of the high-quality or the fast path.
void referenceNoise(IMG3<float>& block, float s, bool highQuality) {
  GIMG<float> y(kW, kH), c1(kW, kH), c2(kW, kH);
  GIMG<float>* planes[3] = {&y, &c1, &c2};
  rgbToLumaChroma(block, planes);
  CDenoiseEngine engine;
  engine.setup(kProfile, true, false);
  const float nl = highQuality ? 1.25f * s : 0.0f;
  const float smoothing = highQuality ? 0.0f : s;
  ASSERT_EQ(engine.run(planes, 0.1f, nl, 0.65f, 3.0f, 1.5f, 0.0f, smoothing, 0.2f, 0.0f, 0.0f, 0.65f, smoothing), 0);
  lumaChromaToRgb(planes, block);
}

// The artefact pass the step is meant to run: the block on 8 bits, the artefact export at the
// strength's quality with 4:2:2 YCbCr passes on a one-pixel shift grid, and back.
void referenceArtefacts(IMG3<float>& block, unsigned char quality) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int i = 0; i < 3 * kW; ++i)
      rgb[static_cast<std::size_t>(y) * 3 * kW + i] =
          static_cast<unsigned char>(std::nearbyint(std::clamp(block.row(y)[i] * 255.0f, 0.0f, 255.0f)));
  ASSERT_GT(ovNubrix(0, rgb.data(), 3, 3 * kW, kW, kH, quality, 1, 1, 0), 0);
  for (int y = 0; y < kH; ++y)
    for (int i = 0; i < 3 * kW; ++i)
      block.row(y)[i] = static_cast<float>(rgb[static_cast<std::size_t>(y) * 3 * kW + i]) * (1.0f / 255.0f);
}

// The fast path adds in a fixed order and must agree bit for bit. The high-quality path's
// block matching adds its sums in the order the threads finish, which moves the last bits of
// a sample: on one thread it agrees exactly, on all of them within 1e-5 of full scale, far
// below the 1/255 of a host level.
TEST(DenoiseTile, NoiseReductionIsTheEngineRunWithTheStepsControls) {
  const Block noisy = photoBlock(10, 1);
  struct Case {
    bool highQuality;
    float suppression;
    int threads;
    float tolerance;
  };
  const Case cases[] = {
      {false, 0.8f, 0, 0},
      {false, 0.3f, 1, 0},
      {true, 0.8f, 1, 0},
      {true, 0.5f, 0, 1e-5f},
  };
  for (const Case& c : cases) {
    if (c.threads) omp_set_num_threads(c.threads);
    Block want = copyOf(noisy), got = copyOf(noisy);
    referenceNoise(*want, c.suppression, c.highQuality);
    DenoiseEngineSlot slot;
    EXPECT_EQ(denoiseTile(*got, 1, c.suppression, &kProfile, 0, c.highQuality, &slot.engine), 1);
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_LE(worstDifference(got, want), c.tolerance) << "hq " << c.highQuality << " s " << c.suppression;
    EXPECT_GT(worstDifference(got, noisy), 0.01f) << "the block was filtered";

    ASSERT_NE(slot.engine, nullptr);
    EXPECT_TRUE(slot.engine->mode);
    EXPECT_FALSE(slot.engine->refine);
    EXPECT_EQ(slot.engine->profile.sigmaFine, kProfile.sigmaFine);
  }
}

TEST(DenoiseTile, ArtefactPassIsTheExportAtTheStrengthsQuality) {
  const Block clean = photoBlock(0, 0);
  struct Case {
    float strength;
    unsigned char quality;
  };
  for (const Case c : {Case{0.5f, 57}, Case{1.0f, 15}}) {
    Block want = copyOf(clean), got = copyOf(clean);
    referenceArtefacts(*want, c.quality);
    jpegArtefactPass(*got, c.strength);
    EXPECT_EQ(worstDifference(got, want), 0.0f) << c.strength;
    EXPECT_GT(worstDifference(got, clean), 2.0f / 255) << "the pass changed the block";
  }
}

// Both passes on one block: the artefacts first, on the block as it came, then the noise.
TEST(DenoiseTile, ArtefactsFirstThenNoise) {
  const Block noisy = photoBlock(6, 2);
  Block want = copyOf(noisy), got = copyOf(noisy);
  referenceArtefacts(*want, 57);
  referenceNoise(*want, 0.6f, false);
  DenoiseEngineSlot slot;
  denoiseTile(*got, 1, 0.6f, &kProfile, 0.5f, 0, &slot.engine);
  EXPECT_EQ(worstDifference(got, want), 0.0f);
}

// A failure inside the artefact pass is the call's failure: the block step raises it and the
// filter returns its failure result with the destination untouched, never success with the
// pass left out. Each allocation of a call is made to fail in turn, once; a run that still
// succeeds must give the bytes of the run without failures.
TEST(DenoiseTile, ArtefactPassFailureIsTheCallsFailure) {
  const Photo p = loadPhoto("chelsea.png");
  RgbImage src(1, 24, 16);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      for (int c = 0; c < 3; ++c)
        src.set(x, y, c, p.rgb[(static_cast<std::size_t>(y + 140) * p.width + x + 180) * 3 + c]);
  auto filter = [&](RgbImage& dst) {
    const NoiseProfile profile = kProfile;
    const HostImageIO io = ioFor(src, dst, nullptr);
    return ovLumenoRgb4(&io, 0, 0, 1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 1, 1, 0, 0, &profile, 0, 1.0f,
                        0);
  };
  RgbImage clean(1, src.w, src.h);
  ASSERT_EQ(filter(clean), 1);
  auto failingFrom = [&](int count, int after) {
    RgbImage out(1, src.w, src.h);
    std::fill(out.bytes.begin(), out.bytes.end(), 0xAB);
    imaging::injectAllocFailures(count, after);
    const int rc = filter(out);
    imaging::injectAllocFailures(0);
    return std::pair{rc, out};
  };
  // The allocations of a call: every one from the n-th on failing still fails the call
  // while n is below their count.
  int calls = 1;
  while (failingFrom(-1, calls).first != 1) calls *= 2;
  for (int lo = calls / 2; lo + 1 < calls;) {
    const int mid = (lo + calls) / 2;
    (failingFrom(-1, mid).first == 1 ? calls : lo) = mid;
  }
  int failures = 0;
  for (int after = 0; after < calls; ++after) {
    const auto [rc, out] = failingFrom(1, after);
    if (rc == 1) {
      EXPECT_TRUE(out.samePixels(clean)) << "allocation " << after << " failed and the call reported success";
      continue;
    }
    ++failures;
    EXPECT_LT(rc, 0) << after;
    EXPECT_GE(rc, -1000) << after;
    EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.end(), [](unsigned char b) { return b == 0xAB; })) << after;
  }
  EXPECT_GT(failures, 0);

  // The block step itself raises it.
  const Block block = photoBlock(0, 0);
  DenoiseEngineSlot slot;
  imaging::injectAllocFailures(1, 1);  // the first allocation inside the artefact removal
  EXPECT_ANY_THROW(denoiseTile(*block, 1, 0, &kProfile, 1.0f, 0, &slot.engine));
  imaging::injectAllocFailures(0);
}

}  // namespace
