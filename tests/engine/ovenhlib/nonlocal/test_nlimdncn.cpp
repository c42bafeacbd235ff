#include <gtest/gtest.h>
#include <omp.h>

#include <cfloat>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "imaging/alloc.h"
#include "nlfixtures.h"
#include "ovenhlib/nonlocal/NLImDnCn.h"
#include "raised.h"

namespace {

using nltest::Plane;

// Exposes the match choice and records (count, depth) of every stack the walk filters.
class Probe : public CNLImDnCn {
 public:
  using CNLImDnCn::CNLImDnCn;
  using CNLImDnCn::selectMatches;
  std::vector<std::pair<int, int>> stacks;

  // One block on a hand-made distance map, outside the walk, as a walk of one band over the
  // weights' size would filter it; the caller sets the images.
  DnCnWorkspace runBlock(GIMG<float>& map, int refX, int refY) {
    stripCount = 1;
    prepareStripSums(weights->width, weights->height, 1);
    void* ws = allocWorkspace();
    beginStrip(ws, 0, 1);
    CNLImDnCn::TFdoABlock(ws, refX, refY, 0, 0, 0, map);
    mergeStripSums();
    DnCnWorkspace copy = *static_cast<DnCnWorkspace*>(ws);
    freeWorkspace(ws);
    return copy;
  }

 protected:
  void TFdoABlock(void* w, int refX, int refY, int winX, int winY, float e, GIMG<float>& map) override {
    CNLImDnCn::TFdoABlock(w, refX, refY, winX, winY, e, map);
    const auto* ws = static_cast<DnCnWorkspace*>(w);
    std::lock_guard<std::mutex> lock(mutex_);
    stacks.emplace_back(ws->count, ws->depth);
  }

 private:
  std::mutex mutex_;
};

Plane constantPlane(int w, int h, float v) {
  return nltest::makePlane(w, h, [v](int, int) { return v; });
}

// A distance map of `size` whose valid region is far above any threshold but for `points`.
Plane mapWith(int size, const std::vector<std::tuple<int, int, float>>& points) {
  Plane map = constantPlane(size, size, 1e6f);
  for (auto [x, y, d] : points) map->row(y)[x] = d;
  return map;
}

TEST(NLImDnCn, MatchesAreTheClosestOutsideTheBlankedZones) {
  struct Case {
    int exclusion;
    float threshold;
    std::vector<std::tuple<int, int, float>> expected;  // entries after the reference
    int count;
  };
  // Reference at (6, 6). (7, 6) lies in the reference's zone; (0, 0) in the zone of (1, 0)
  // when the exclusion is 1; (10, 2) and (3, 9) tie and row order decides.
  const std::vector<std::tuple<int, int, float>> points = {{7, 6, 0.01f}, {1, 0, 0.05f}, {0, 0, 0.1f},
                                                           {3, 9, 0.2f},  {10, 2, 0.2f}, {12, 12, 0.5f}};
  for (const Case& c :
       {Case{1, 0.3f, {{1, 0, 0.05f}, {10, 2, 0.2f}, {3, 9, 0.2f}, {12, 12, 0.5f}}, 4},
        Case{0, 0.3f, {{7, 6, 0.01f}, {1, 0, 0.05f}, {0, 0, 0.1f}, {10, 2, 0.2f}, {3, 9, 0.2f}, {12, 12, 0.5f}}, 6},
        Case{1, 0.01f, {{1, 0, 0.05f}}, 1}}) {
    Probe dn(17, c.exclusion, 4, 16);
    dn.matchThreshold = c.threshold;
    Plane map = mapWith(16, points);
    DnCnWorkspace ws{};
    const int count = dn.selectMatches(ws, 6 + 20, 6 + 10, 20, 10, *map);  // window at (20, 10)
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ws.matchX[0], 26);
    EXPECT_EQ(ws.matchY[0], 16);
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const auto [x, y, d] = c.expected[k];
      EXPECT_EQ(ws.matchX[k + 1], x + 20) << "entry " << k + 1;
      EXPECT_EQ(ws.matchY[k + 1], y + 10) << "entry " << k + 1;
      EXPECT_EQ(ws.matchDist[k + 1], d) << "entry " << k + 1;
    }
  }
}

TEST(NLImDnCn, StackDepthFollowsTheMatchCountAndDropsTheFarthest) {
  // Accepted matches on a grid 5 pixels apart, so that blocks of 4 never overlap; the
  // reference at (27, 27). The weights show which blocks were stacked.
  Plane image = nltest::randomPlane(32, 32, 9);
  Probe dn(17, 1, 4, 32);
  dn.matchThreshold = 1;
  for (auto [count, depth] : {std::pair{1, 1}, {2, 2}, {3, 2}, {8, 8}, {15, 12}, {16, 16}, {17, 16}}) {
    SCOPED_TRACE(count);
    std::vector<std::tuple<int, int, float>> points;
    for (int k = 1; k < count; ++k) points.emplace_back(5 * ((k - 1) % 5), 5 * ((k - 1) / 5), 0.001f * k);
    Plane map = mapWith(32, points);
    Plane out = constantPlane(32, 32, 0);
    dn.guide = dn.inputs[0] = image.get();
    dn.outputs[0] = out.get();
    if (!dn.weights) dn.weights = new GIMG<float>(32, 32);
    for (int y = 0; y < 32; ++y) std::fill_n(dn.weights->row(y), 32, 0.0f);
    const DnCnWorkspace ws = dn.runBlock(*map, 27, 27);
    EXPECT_EQ(ws.count, count);
    ASSERT_EQ(ws.depth, depth);
    for (int k = 0; k < count; ++k) {
      const float centre = dn.weights->row(ws.matchY[k] + 2)[ws.matchX[k] + 2];
      if (k < depth)
        EXPECT_GT(centre, 0) << "stacked block " << k;
      else
        EXPECT_EQ(centre, 0) << "block " << k << " lies beyond the depth";
    }
  }
}

TEST(NLImDnCn, FlatImagesFillTheStacksAndUnmatchedBlocksStayAlone) {
  for (auto [maxStack, depth] : {std::pair{12, 12}, {17, 16}}) {
    Probe dn(maxStack, 1, 8, 32);
    dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0);
    Plane flat = constantPlane(48, 40, 0.5f), out = constantPlane(48, 40, 0);
    GIMG<float>* in[] = {flat.get()};
    GIMG<float>* res[] = {out.get()};
    ASSERT_EQ(dn.denoise(1, in, flat.get(), nullptr, 1, in, res), 0);
    ASSERT_FALSE(dn.stacks.empty());
    for (auto s : dn.stacks) ASSERT_EQ(s, std::pair(maxStack, depth));
    for (float v : nltest::samples(*out)) ASSERT_NEAR(v, 0.5f, 1e-5f);
  }
  // No threshold: noise never matches exactly, so every stack is its reference alone.
  Probe dn(12, 1, 8, 32);
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 0, 0, 1.5f, 1, 0);
  Plane noise = nltest::randomPlane(48, 40, 4), out = constantPlane(48, 40, 0);
  GIMG<float>* in[] = {noise.get()};
  GIMG<float>* res[] = {out.get()};
  ASSERT_EQ(dn.denoise(1, in, noise.get(), nullptr, 1, in, res), 0);
  for (auto s : dn.stacks) ASSERT_EQ(s, std::pair(1, 1));
}

TEST(NLImDnCn, FlatStacksTakeTheRampOrTheWienerGainAtTheirThreshold) {
  // A flat plane of 0.5 stacks 12 deep: its spectrum is the DC term 0.5 * 64 * 12 = 384.
  // With the guide (and the pilot) equal to it the local level is the bare 0.0001, so
  // T = sqrt(64 * 12) * strength * 0.0001; strength puts T at 384 / ratio, and every output
  // pixel is 0.5 times the DC gain.
  struct Case {
    bool pilot;
    float ratio;  // |X| / T
    float gain;
  };
  Probe dn(12, 1, 8, 32);
  Plane flat = constantPlane(48, 40, 0.5f), pilot = constantPlane(48, 40, 0.5f), out = constantPlane(48, 40, 0);
  GIMG<float>* in[] = {flat.get()};
  GIMG<float>* res[] = {out.get()};
  for (const Case c : {Case{false, 1, 0.125f},
                       {false, 2, 0.5f},
                       {false, 4, 1},
                       {true, 0.25f, 0.125f},
                       {true, 1, 0.5f},
                       {true, 2, 0.8f}}) {
    SCOPED_TRACE(testing::Message() << (c.pilot ? "Wiener" : "ramp") << " at " << c.ratio << " T");
    const float strength = 384.0f / c.ratio / (std::sqrt(768.0f) * 0.0001f);
    dn.setParams(0.125f, strength, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0);
    ASSERT_EQ(dn.denoise(1, in, flat.get(), c.pilot ? pilot.get() : nullptr, 1, in, res), 0);
    for (auto s : dn.stacks) ASSERT_EQ(s.second, 12);
    for (float v : nltest::samples(*out)) ASSERT_NEAR(v, 0.5f * c.gain, 1e-4f);
  }
}

TEST(NLImDnCn, PixelsNoBlockReachesKeepTheirInput) {
  // With steps of 7 on a 40-pixel width the reference blocks end at column 35, and without
  // a threshold no match lands further right.
  Probe dn(12, 1, 8, 32);
  dn.stepX = dn.stepY = 7;
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 0, 0, 1.5f, 1, 0);
  Plane noise = nltest::randomPlane(40, 40, 8), out = constantPlane(40, 40, 0);
  GIMG<float>* in[] = {noise.get()};
  GIMG<float>* res[] = {out.get()};
  ASSERT_EQ(dn.denoise(1, in, noise.get(), nullptr, 1, in, res), 0);
  int changed = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      if (x >= 36)
        ASSERT_FLOAT_EQ(out->row(y)[x], noise->row(y)[x]) << x << "," << y;
      else
        changed += std::abs(out->row(y)[x] - noise->row(y)[x]) > 1e-4f;
    }
  EXPECT_GT(changed, 36 * 40 / 2);
}

TEST(NLImDnCn, CutsGaussianNoiseOnAScene) {
  Plane clean = nltest::cleanScene(256, 256);
  Plane noisy = nltest::noisyCopy(*clean, 0.03f, 11);
  const double before = nltest::rmsDiff(*noisy, *clean);
  CNLImDnCn dn(8, 2, 8, 32);  // the denoise engine's setting for low noise
  dn.stepX = dn.stepY = 4;
  Plane first = constantPlane(256, 256, 0), refined = constantPlane(256, 256, 0);
  GIMG<float>* planes[] = {noisy.get()};
  GIMG<float>* out[] = {first.get()};
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0);
  ASSERT_EQ(dn.denoise(1, planes, noisy.get(), nullptr, 1, planes, out), 0);
  const double once = nltest::rmsDiff(*first, *clean);
  EXPECT_LT(once, 0.4 * before);

  // The refining pass: matched on the first estimate, steered by it as the pilot.
  GIMG<float>* match[] = {first.get()};
  GIMG<float>* out2[] = {refined.get()};
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0);
  ASSERT_EQ(dn.denoise(1, match, noisy.get(), first.get(), 1, planes, out2), 0);
  EXPECT_LT(nltest::rmsDiff(*refined, *clean), 0.95 * once);

  // The spectral boost spares high frequencies, so less noise goes, but still much of it.
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0.5f);
  ASSERT_EQ(dn.denoise(1, planes, noisy.get(), nullptr, 1, planes, out), 0);
  const double boosted = nltest::rmsDiff(*first, *clean);
  EXPECT_LT(boosted, 0.6 * before);
  EXPECT_GT(boosted, once);
}

// The bands of the walk add into sums of their own that meet in walk order, so every thread
// count gives the same bits, with and without a pilot.
TEST(NLImDnCn, TheResultDoesNotDependOnTheThreadCount) {
  Plane clean = nltest::cleanScene(160, 200);
  Plane noisy = nltest::noisyCopy(*clean, 0.03f, 5);
  GIMG<float>* planes[] = {noisy.get()};
  const int saved = omp_get_max_threads();
  std::vector<float> alone[2];
  for (int threads : {1, 3, 8}) {
    omp_set_num_threads(threads);
    CNLImDnCn dn(8, 2, 8, 32);
    dn.stepX = dn.stepY = 4;
    dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0);
    Plane first = constantPlane(160, 200, 0), refined = constantPlane(160, 200, 0);
    GIMG<float>* out[] = {first.get()};
    GIMG<float>* out2[] = {refined.get()};
    GIMG<float>* match[] = {first.get()};
    ASSERT_EQ(dn.denoise(1, planes, noisy.get(), nullptr, 1, planes, out), 0);
    ASSERT_EQ(dn.denoise(1, match, noisy.get(), first.get(), 1, planes, out2), 0);
    const std::vector<float> got[2] = {nltest::samples(*first), nltest::samples(*refined)};
    for (int i = 0; i < 2; ++i) {
      if (threads == 1)
        alone[i] = got[i];
      else
        EXPECT_TRUE(got[i] == alone[i]) << (i ? "refined" : "first") << " pass, " << threads << " threads";
    }
  }
  omp_set_num_threads(saved);
}

// The threshold follows each call's own pilot, so a denoiser that served a piloted call
// before filters the next plane as a fresh one does.
TEST(NLImDnCn, MatchThresholdFollowsTheCallsOwnPilot) {
  CNLImDnCn dn, fresh;
  const float k1 = 1.5f, k2 = 0.03f, s = 0.02f;
  const float plain = (1.44f * k1 * k1 * s * s + k2 * k2) * 64.0f;
  const float piloted = (0.72f * k1 * k1 * s * s + 0.25f * k2 * k2) * 64.0f;
  dn.setParams(0.125f, 1.25f, 3, s, k1, k2, 1.5f, 1, 0);
  EXPECT_FLOAT_EQ(dn.matchThreshold, plain);

  Plane a = nltest::randomPlane(48, 48, 1), b = constantPlane(48, 48, 0), c = constantPlane(48, 48, 0);
  GIMG<float>* in[] = {a.get()};
  GIMG<float>* out[] = {b.get()};
  ASSERT_EQ(dn.denoise(1, in, a.get(), a.get(), 1, in, out), 0);
  EXPECT_FLOAT_EQ(dn.matchThreshold, piloted);

  dn.setParams(0.125f, 1.25f, 3, s, k1, k2, 1.5f, 1, 0);
  fresh.setParams(0.125f, 1.25f, 3, s, k1, k2, 1.5f, 1, 0);
  GIMG<float>* freshOut[] = {c.get()};
  ASSERT_EQ(dn.denoise(1, in, a.get(), nullptr, 1, in, out), 0);
  ASSERT_EQ(fresh.denoise(1, in, a.get(), nullptr, 1, in, freshOut), 0);
  EXPECT_FLOAT_EQ(dn.matchThreshold, plain);
  EXPECT_LT(nltest::rmsDiff(*b, *c), 1e-6) << "only the order of the threads' sums may differ";
}

TEST(NLImDnCn, SpectralBoostIsBuiltAboveTheCutOnly) {
  CNLImDnCn dn;
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0.09f);
  EXPECT_EQ(dn.spectralGain, nullptr);
  const int n = dn.sliceFloats / 2;
  for (float gaussSigma : {0.1f, 1.0f, 6.0f}) {  // 6: magnitudes that vanish in float
    dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, gaussSigma);
    ASSERT_NE(dn.spectralGain, nullptr);
    EXPECT_EQ(dn.spectralGain[0], 1.0f);
    for (int k = 0; k < n; ++k) {
      ASSERT_TRUE(std::isfinite(dn.spectralGain[k])) << k;
      ASSERT_GE(dn.spectralGain[k], 1 - 1e-5f) << k;
      ASSERT_LE(dn.spectralGain[k], 1.001f / FLT_EPSILON) << k;
    }
  }
  dn.setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0);
  EXPECT_EQ(dn.spectralGain, nullptr);
}

TEST(NLImDnCn, RefusedCallsWriteNothing) {
  EXPECT_EQ(raisedCode([] { CNLImDnCn(18, 1, 8, 32); }), errUnitSettings);
  EXPECT_EQ(raisedCode([] { CNLImDnCn(12, 1, 8, 10); }), errUnitSettings);

  CNLImDnCn dn;
  Plane a = nltest::randomPlane(40, 40, 1), wide = nltest::randomPlane(41, 40, 2),
        tall = nltest::randomPlane(40, 41, 3);
  Plane narrow = nltest::randomPlane(31, 40, 4);
  Plane out = constantPlane(40, 40, 7), narrowOut = constantPlane(31, 40, 7);
  GIMG<float>* A = a.get();
  GIMG<float>* O = out.get();
  GIMG<float>* thirteen[13];
  std::fill_n(thirteen, 13, A);
  GIMG<float>* outs[13];
  std::fill_n(outs, 13, O);
  GIMG<float>* planes[] = {A, A, A, A};
  GIMG<float>* mixedIn[] = {A, wide.get()};
  GIMG<float>* narrowPlanes[] = {narrow.get()};
  GIMG<float>* narrowOuts[] = {narrowOut.get()};
  GIMG<float>* aliased[] = {A};
  struct Case {
    const char* what;
    int result;
    int nPlanes;
    GIMG<float>* const* planes;
    GIMG<float>* guide;
    GIMG<float>* pilot;
    int count;
    GIMG<float>* const* inputs;
    GIMG<float>* const* outputs;
  };
  for (const Case& c : {
           Case{"13 plane pairs", nlBadArgument, 1, planes, A, nullptr, 13, thirteen, outs},
           Case{"4 matching planes", nlBadArgument, 4, planes, A, nullptr, 1, planes, outs},
           Case{"no matching plane", nlBadArgument, 0, planes, A, nullptr, 1, planes, outs},
           Case{"no guide", nlBadArgument, 1, planes, nullptr, nullptr, 1, planes, outs},
           Case{"output is an input", nlBadArgument, 1, planes, A, nullptr, 1, planes, aliased},
           Case{"guide of another size", nlSizeMismatch, 1, planes, tall.get(), nullptr, 1, planes, outs},
           Case{"pilot of another size", nlSizeMismatch, 1, planes, A, wide.get(), 1, planes, outs},
           Case{"second input of another size", nlSizeMismatch, 1, planes, A, nullptr, 2, mixedIn, outs},
           Case{"planes narrower than the window", nlSizeMismatch, 1, narrowPlanes, narrow.get(), nullptr, 1,
                narrowPlanes, narrowOuts},
       }) {
    EXPECT_EQ(dn.denoise(c.nPlanes, c.planes, c.guide, c.pilot, c.count, c.inputs, c.outputs), c.result) << c.what;
    for (float v : nltest::samples(*out)) ASSERT_EQ(v, 7.0f) << c.what;
    for (float v : nltest::samples(*narrowOut)) ASSERT_EQ(v, 7.0f) << c.what;
  }
}

TEST(NLImDnCn, AnAllocationFailureInsideTheWalkIsRaised) {
  CNLImDnCn dn;
  Plane a = nltest::randomPlane(40, 40, 1), out = constantPlane(40, 40, 0);
  GIMG<float>* in[] = {a.get()};
  GIMG<float>* res[] = {out.get()};
  ASSERT_EQ(dn.denoise(1, in, a.get(), nullptr, 1, in, res), 0);  // the images of this size exist now
  imaging::injectAllocFailures(-1);
  int raised = 0;
  try {
    dn.denoise(1, in, a.get(), nullptr, 1, in, res);
  } catch (int e) {
    raised = e;
  }
  imaging::injectAllocFailures(0);
  EXPECT_EQ(raised, errImageAlloc);
}

}  // namespace
