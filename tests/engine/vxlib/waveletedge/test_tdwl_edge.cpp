// The serial wavelet edge passes and the Gaussian low/high splits.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/containers/overrors.h"
#include "tdwlfixture.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_1s.h"

namespace {

// The even kernels of a bank summed, in double.
std::vector<double> summedEven(const TdwlBank& b) {
  // One row-major kernel built once per bank, so that the per-pixel check below costs a single
  // filter pass and not one per orientation.
  std::vector<double> s(b.size * b.size, 0.0);
  for (int o = 0; o < b.pairs; ++o)
    for (std::size_t i = 0; i < s.size(); ++i) s[i] += b.even(o)[i];
  return s;
}

// (S * v)(x, y) of a point-symmetric kernel S, in double.
template <class F>
double filtered(const std::vector<double>& s, int n, F v, int x, int y) {
  // Point symmetry makes correlation and convolution the same, so the sign of the offsets does not
  // matter. v is called up to r samples away from (x, y) without a range check, so callers test
  // inWork first.
  const int r = n / 2;
  double acc = 0;
  for (int j = -r; j <= r; ++j)
    for (int i = -r; i <= r; ++i) acc += s[(j + r) * n + (i + r)] * v(x + i, y + j);
  return acc;
}

// Both sigmas 0 mean that no Gaussian base is taken out, and the plane itself serves as the
// detail.
const float kNoBase[2] = {0.0f, 0.0f};

TEST(TdwlEdgeSerial, EarlyExitsLeaveThePlanesAndAllocateNothing) {
  struct Case {
    int w, h, orientations;
    float offset, gain;
    // The expected results differ between the members only for offset 0 with gain 0.4: the
    // one-plane member leaves early with 0, while the three-plane member runs and returns 1.
    int single, three;  // the results of the two members
  };
  // A side of 16 is refused even when the other side is 40; a later test shows 17 x 17 being
  // processed. The next three cases vary only the orientation count.
  const Case cases[] = {{16, 16, 4, 1, 1, 0, 0},   {40, 16, 4, 1, 1, 0, 0}, {16, 40, 8, 1, 1, 0, 0},
                        {30, 30, 6, 1, 1, 0, 0},   {30, 30, 0, 1, 1, 0, 0}, {30, 30, 16, 1, 1, 0, 0},
                        {30, 30, 4, 0, 0.4f, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " orientations " << c.orientations);
    Plane16 p(c.w, c.h);
    fillRandom(p, -500, 500, 1);
    Planes16 q(c.w, c.h);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) q.at(k, x, y) = p.at(x, y);
    const std::vector<short> before = p.values(), before3 = q.values();
    const float offsets[3] = {c.offset, c.offset, c.offset}, gains[3] = {c.gain, c.gain, c.gain};
    // Allocations are made to fail only where an early exit is expected. In the last case the
    // three-plane member does real work and needs its planes, so the injection is set separately
    // for each call.
    if (!c.single) imaging::injectAllocFailures(-1);
    EXPECT_EQ(tdwledgeSerial_16s_C1IR(p.p, kNoBase, 2, c.offset, c.gain, 2, 0, c.orientations), c.single);
    imaging::injectAllocFailures(0);
    if (!c.three) imaging::injectAllocFailures(-1);
    EXPECT_EQ(tdwldnEdgePlain_32f_P3(q.r, kNoBase, 2, offsets, gains, 2, 0, c.orientations), c.three);
    imaging::injectAllocFailures(0);
    EXPECT_EQ(p.values(), before);
    // When the three-plane member runs, its output may change, so the comparison applies to the
    // refused cases only.
    if (!c.three) {
      EXPECT_EQ(q.values(), before3);
    }
  }
}

// With every gain clamped to 1 the working rectangle becomes the base plus the detail
// filtered by the bank's summed even kernels.
TEST(TdwlEdgeSerial, UnitGainsRebuildThroughTheSummedEvenKernels) {
  for (int orientations : {4, 8}) {
    for (bool withBase : {false, true}) {
      SCOPED_TRACE(testing::Message() << orientations << " orientations, base " << withBase);
      const TdwlBank& b = *tdwlBank(orientations);
      // Without a base the smallest accepted size is used, 17 x 17, one more than the refused 16.
      // The run with a base takes unequal sides, so a swap of width and height would show.
      const int w = withBase ? 41 : 17, h = withBase ? 29 : 17;
      Plane16 p(w, h), base(w, h);
      fillRandom(p, -3000, 3000, 4);
      const std::vector<short> input = p.values();
      // Sigmas of 0.1 count as no base, as zeros do: the expected detail below is then the input
      // itself.
      const float sigma[2] = {withBase ? 1.5f : 0.1f, withBase ? 2.0f : 0.1f};
      if (withBase) {
        copyPlane(p.p, base.p);
        // The reference base is smoothed from a copy before the member runs, since that call
        // overwrites p.
        guass9Filter(base.p, sigma[0], sigma[1]);
      }
      // The last two values before the orientation count are the upper and lower gain bounds. Both
      // being 1, offset and gain cannot affect the outcome.
      ASSERT_EQ(tdwledgeSerial_16s_C1IR(p.p, sigma, 0, 1.0f, 1.0f, 1.0f, 1.0f, orientations), 1);
      const std::vector<double> s = summedEven(b);
      auto detail = [&](int x, int y) {
        // Reads the saved input and not p, which already holds the result when this is evaluated.
        const int v = input[y * w + x] - (withBase ? base.at(x, y) : 0);
        return static_cast<double>(std::clamp(v, -32768, 32767));
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The frame is checked for exact equality, and skipping it also keeps the kernel window
          // of filtered inside the plane.
          if (!inWork(p.p.size, x, y)) {
            ASSERT_EQ(p.at(x, y), input[y * w + x]);
            continue;
          }
          const double want = (withBase ? base.at(x, y) : 0) + filtered(s, b.size, detail, x, y);
          // The member stores integers, so rounding alone accounts for up to half a unit of the
          // tolerance.
          ASSERT_NEAR(p.at(x, y), want, 1.0) << x << "," << y;
        }
    }
  }
}

TEST(TdwlEdgeSerial, FlatPlaneWithBaseStaysFlatAndZeroGainsEmptyTheDetail) {
  const float base[2] = {1.0f, 1.0f};
  const float offsets[3] = {10, 10, 10}, gains[3] = {1, 1, 1};
  Plane16 flat(30, 25);
  // A constant plane equals its own Gaussian base, so the detail is 0 and a gain of up to 3 has
  // nothing to amplify. The exact value must come back, frame included.
  setPlane<short>(1234, flat.p);
  EXPECT_EQ(tdwledgeSerial_16s_C1IR(flat.p, base, 1, 10, 1, 3, 0.5f, 4), 1);
  for (short v : flat.values()) ASSERT_EQ(v, 1234);
  Planes16 flat3(30, 25);
  setPlanes3<short>(-77, flat3.r);
  EXPECT_EQ(tdwldnEdgePlain_32f_P3(flat3.r, base, 1, offsets, gains, 3, 0.5f, 8), 1);
  for (short v : flat3.values()) ASSERT_EQ(v, -77);

  // No base and every gain 0: the working rectangle (single plane) or everything (three
  // planes) becomes 0.
  Plane16 p(30, 25);
  // The range starts at 1, so no input sample is 0 and a zero found afterwards must have been
  // written by the call.
  fillRandom(p, 1, 900, 8);
  const std::vector<short> before = p.values();
  // Upper and lower bound are 0, which forces the gain to 0 despite the positive offset and gain.
  EXPECT_EQ(tdwledgeSerial_16s_C1IR(p.p, kNoBase, 0, 10, 1, 0, 0, 4), 1);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(p.at(x, y), inWork(p.p.size, x, y) ? 0 : before[y * 30 + x]);
  Planes16 q(30, 25);
  setPlanes3<short>(500, q.r);
  EXPECT_EQ(tdwldnEdgePlain_32f_P3(q.r, kNoBase, 0, offsets, gains, 0, 0, 4), 1);
  for (short v : q.values()) ASSERT_EQ(v, 0);
}

TEST(TdwlEdgeSerial, ZeroOffsetIsGuardedInsteadOfTurningSamplesIntoNaN) {
  // Flat areas have zero energy, where an unguarded scale would give 0 * infinity.
  Plane16 a(40, 40), b(40, 40);
  // A bright corner on a dark ground gives both kinds of area in one plane: flat ones without
  // energy and two edges with plenty of it.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) a.at(x, y) = b.at(x, y) = x > 20 && y > 20 ? 700 : 0;
  // With both bounds at 1 the offset must not matter, so offsets 0 and 1 have to agree sample for
  // sample. Unlike the early-exit case with offset 0 and gain 0.4, this combination is processed
  // and returns 1.
  ASSERT_EQ(tdwledgeSerial_16s_C1IR(a.p, kNoBase, 0, 0.0f, 1.0f, 1.0f, 1.0f, 4), 1);
  ASSERT_EQ(tdwledgeSerial_16s_C1IR(b.p, kNoBase, 0, 1.0f, 1.0f, 1.0f, 1.0f, 4), 1);
  EXPECT_EQ(a.values(), b.values());
}

TEST(TdwlEdgeSerial, GatingRemovesWeakNoiseAndKeepsAStrongEdge) {
  const int w = 64, h = 48;
  Plane16 p(w, h);
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 40);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = static_cast<short>(std::lround((x < 32 ? 4000 : 12000) + noise(rng)));
  const float sigma[2] = {2.0f, 2.0f};
  ASSERT_EQ(tdwledgeSerial_16s_C1IR(p.p, sigma, 0, 150.0f, 3.0f, 1.0f, 0.0f, 4), 1);
  double sum = 0, sq = 0;
  int n = 0;
  // Columns 8 to 23 over 32 rows give 512 samples, clear of both the frame and the step.
  for (int y = 8; y < h - 8; ++y)
    for (int x = 8; x < 24; ++x) {
      sum += p.at(x, y);
      sq += double(p.at(x, y)) * p.at(x, y);
      ++n;
    }
  const double sd = std::sqrt(sq / n - (sum / n) * (sum / n));
  EXPECT_LT(sd, 20.0);  // the noise was 40
  double step = 0;
  // Columns 34 and 29 are equally far from the edge. The mean difference has to exceed 6800, so
  // smoothing with the base alone would not pass.
  for (int y = 8; y < h - 8; ++y) step += p.at(34, y) - p.at(29, y);
  EXPECT_GT(step / (h - 16), 0.85 * 8000);  // a 2-pixel Gaussian alone keeps about 0.77
}

TEST(TdwlEdgeSerial, ThreeIdenticalPlanesShareTheSinglePlaneGain) {
  for (int orientations : {4, 8}) {
    const int w = 36, h = 30;
    Plane16 p(w, h);
    fillRandom(p, -2000, 2000, 12);
    Planes16 q(w, h);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) q.at(k, x, y) = p.at(x, y);
    // The offsets and gains are equal for the three planes and match the scalars of the one-plane
    // call; otherwise there would be no common gain to compare.
    const float sigma[2] = {1.0f, 1.0f}, offsets[3] = {300, 300, 300}, gains[3] = {2, 2, 2};
    ASSERT_EQ(tdwledgeSerial_16s_C1IR(p.p, sigma, 0, 300, 2, 1.5f, 0.2f, orientations), 1);
    ASSERT_EQ(tdwldnEdgePlain_32f_P3(q.r, sigma, 0, offsets, gains, 1.5f, 0.2f, orientations), 1);
    // Only the interior is compared, because the members treat the frame differently, as the
    // zero-gain test shows.
    for (int k = 0; k < 3; ++k)
      for (int y = 8; y < h - 8; ++y)
        for (int x = 8; x < w - 8; ++x) ASSERT_NEAR(q.at(k, x, y), p.at(x, y), 1) << k << ":" << x << "," << y;
  }
}

TEST(TdwlEdgeSerial, AllocationFailuresThrowBeforeThePlanesChange) {
  Plane16 p(30, 30);
  fillRandom(p, -100, 100, 3);
  const std::vector<short> before = p.values();
  const float sigma[2] = {1, 1};
  // Lets 0 to 7 allocations succeed before the failure, so eight different points in the call are
  // interrupted. Each must throw, which also means that the call requests at least eight blocks.
  for (int after = 0; after < 8; ++after) {
    imaging::injectAllocFailures(-1, after);
    EXPECT_THROW(tdwledgeSerial_16s_C1IR(p.p, sigma, 2, 10, 1, 2, 0, 4), MemoryException) << after;
    imaging::injectAllocFailures(0);
    ASSERT_EQ(p.values(), before) << after;
  }
  Planes16 q(30, 30);
  setPlanes3<short>(5, q.r);
  // A single spike makes the plane uneven. A constant plane would come out unchanged even from a
  // completed run, and a partial write could go unnoticed.
  q.at(1, 15, 15) = 900;
  const std::vector<short> before3 = q.values();
  const float offsets[3] = {10, 10, 10}, gains[3] = {1, 1, 1};
  for (int after = 0; after < 10; ++after) {  // nine work planes, then the median's own
    imaging::injectAllocFailures(-1, after);
    EXPECT_THROW(tdwldnEdgePlain_32f_P3(q.r, sigma, 2, offsets, gains, 2, 0, 8), MemoryException) << after;
    imaging::injectAllocFailures(0);
    ASSERT_EQ(q.values(), before3) << after;
  }
}

// Owns three float planes and frees them in the destructor, so they are released even when an
// ASSERT leaves the test early.
struct Float3 {
  ImPlane3<float> r;
  Float3(int w, int h) { allocPlanes3(r, w, h); }
  ~Float3() { freePlanes3(&r); }
  float& at(int k, int x, int y) { return imaging::rowAt(r.plane(k), r.step, y)[x]; }
};

TEST(TdwlSplits, LowPlusHighGivesTheInputAndTheLowPassIsTheGaussian) {
  const int w = 45, h = 38;
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Form 0 is the split that manages its own work memory, form 1 the serial one that uses a plane
  // supplied by the caller. Both must satisfy the same checks.
  for (int form = 0; form < 2; ++form) {
    Float3 src(w, h), dst(w, h), input(w, h), gauss(w, h);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) input.at(k, x, y) = src.at(k, x, y) = gauss.at(k, x, y) = u(rng);
    ImPlane<float> tmp;
    allocPlane(tmp, w, h);
    EXPECT_EQ(form == 0 ? guassLPFHPF(src.r, dst.r, 3.0f) : guassLPFHPFSerial(src.r, dst.r, tmp, 3.0f), 1);
    // Filters the saved input, since the split has already replaced src with its high part.
    guassFilter(input.r, gauss.r, 3.0f);
    freePlane(&tmp);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The sum is only nearly equal because the high part is a rounded float difference. The
          // low part below must match the Gaussian exactly.
          ASSERT_NEAR(src.at(k, x, y) + dst.at(k, x, y), input.at(k, x, y), 1e-6f);
          ASSERT_EQ(dst.at(k, x, y), gauss.at(k, x, y)) << k << ":" << x << "," << y;
        }
  }
  // Widths of 20 and 21 do not match, and the split reports this with 0.
  Float3 a(20, 20), b(21, 20);
  EXPECT_EQ(guassLPFHPF(a.r, b.r, 1.0f), 0);
}

TEST(TdwlSplits, SinglePlaneSplitRoundsItsLowPassThroughSixteenBits) {
  const int w = 40, h = 33;
  // low is passed in without an allocation; the split sizes it to match src, and the test frees it
  // with the others at the end.
  ImPlane<float> src, low, input;
  allocPlane(src, w, h);
  allocPlane(input, w, h);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 30000.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src.row(y)[x] = input.row(y)[x] = u(rng);
  EXPECT_EQ(guassLPFHPF_C1(src, low, 1.5f), 1);
  ASSERT_EQ(low.size, src.size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(low.row(y)[x], std::nearbyint(low.row(y)[x]));
      // Floats between 16384 and 32768 are about 0.002 apart, so the tolerance allows two such
      // steps at the top of the input range.
      ASSERT_NEAR(src.row(y)[x] + low.row(y)[x], input.row(y)[x], 4e-3f);
    }
  for (ImPlane<float>* p : {&src, &low, &input}) freePlane(p);
}

}  // namespace
