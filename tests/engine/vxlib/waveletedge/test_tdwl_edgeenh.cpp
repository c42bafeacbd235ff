// Tests of tdwl_edge and tdwl_1s (edge enhancement and accent of 16-bit planes).
// Oriented edge enhancement and accent of 16-bit planes, against the closed forms of their
// detail on the bank's responses.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/containers/overrors.h"
#include "tdwlfixture.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_edge.h"

namespace {

// Even responses and energies of every orientation of a plane taken as the detail.
struct Responses {
  // Samples are stored without row padding, so even[o][y * w + x] is orientation o at (x, y). The
  // tests read them only inside the working area and skip the frame.
  int pairs, w, h;
  std::vector<std::vector<float>> even, energy;
  Responses(const Plane16& src, int orientations) : pairs(orientations), w(src.p.size.width), h(src.p.size.height) {
    // The bank pointer is dereferenced at once, so the orientation count must be one that has a
    // bank; the tests pass 4 or 8.
    const TdwlBank& b = *tdwlBank(orientations);
    ImPlane<float> x, ev, od, en;
    convertPlane(src.p, x);
    for (ImPlane<float>* p : {&ev, &od, &en}) allocPlane(*p, w, h);
    for (int o = 0; o < pairs; ++o) {
      // ev and od are reused for each orientation, so the energy has to be formed and both results
      // copied out before the next pass overwrites them.
      tdwlResponses(x, b, o, ev, od);
      tdwlEnergy(ev, od, en);
      even.emplace_back();
      energy.emplace_back();
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
          even.back().push_back(ev.row(y)[i]);
          energy.back().push_back(en.row(y)[i]);
        }
    }
    for (ImPlane<float>* p : {&x, &ev, &od, &en}) freePlane(p);
  }
};

// Sigmas this small mean no base, so the plane itself is the detail and Responses can be computed
// directly from the input.
const float kNoBase[2] = {0.1f, 0.1f};

// The detail of the one-plane enhancement at (x, y), in double.
double edgeDetail(const Responses& r, int i, double n, double b, double m, const float* wt, double lower) {
  // The gain rises linearly from 0 at energy n to 1 at 4n. With n = 300, an energy of 750 gives
  // 450 / 900 = 0.5 and 1200 gives 1. The small constant keeps the division defined when n is 0.
  const double k = 1.0 / (3 * n + 1e-10);
  // q starts just above 0 so that all-zero weights give 0 / 1e-20 = 0 in the weighted term instead
  // of a NaN.
  double num = 0, sw = 0, q = 1e-20, plain = 0;
  for (int o = 0; o < r.pairs; ++o) {
    const double e = r.energy[o][i], ev = r.even[o][i];
    const double g = std::min(std::max((e - n) * k, lower), 1.0);
    // The weight scales with energy, so the dominant orientation prevails. The plain sum ignores
    // the weight and uses the gain alone.
    const double w = wt[o] * e;
    plain += g * ev;
    num += w * g * ev;
    sw += w * g;
    q += w * w;
  }
  // num * sw and q are both quadratic in the weights, so a common factor cancels. If a single
  // orientation has weight, the term reduces to g * g * ev, for example a quarter of the response
  // at a gain of 0.5. From a mix of 0.99 upwards the plain term is dropped entirely.
  return b * m * num * sw / q + (m < 0.99 ? (1 - m) * b * plain : 0.0);
}

TEST(TdwlEdgeEnhance, RejectedInputIsUntouchedAndNothingIsAllocated) {
  struct Case {
    int w, h, orientations, power;
  };
  // The first five cases vary size and orientation count at a valid power. The last is valid apart
  // from power 0, which only the accent member receives.
  const Case cases[] = {{16, 40, 4, 1}, {40, 16, 8, 1}, {30, 30, 6, 1}, {30, 30, 0, 1}, {30, 30, 4, 0}};
  const float weights[8] = {1, 1, 1, 1, 1, 1, 1, 1}, n3[3] = {1, 1, 1}, q3[3] = {1, 1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " orientations " << c.orientations);
    Plane16 a(c.w, c.h), b(c.w, c.h);
    Planes16 t(c.w, c.h);
    fillRandom(a, -99, 99, 1);
    fillRandom(b, -99, 99, 2);
    setPlanes3<short>(40, t.r);
    const auto va = a.values(), vb = b.values(), vt = t.values();
    // Makes any allocation throw, so a result of 0 also shows that the arguments are checked
    // before memory is requested.
    imaging::injectAllocFailures(-1);
    if (c.power > 0) {  // the power code concerns the accent only
      EXPECT_EQ(tdwledge_16s_C1IR(a.p, kNoBase, 2, 5, 1, 1, weights, 0, c.orientations), 0);
      EXPECT_EQ(tdwldnEdge_16s_P3(t.r, kNoBase, 2, n3, q3, 1, 1, weights, 0, c.orientations), 0);
    }
    EXPECT_EQ(tdwledgeAccent_16s_C1IR(b.p, kNoBase, 2, c.power, 5, 1, weights, c.orientations), 0);
    imaging::injectAllocFailures(0);
    EXPECT_EQ(a.values(), va);
    EXPECT_EQ(b.values(), vb);
    EXPECT_EQ(t.values(), vt);
  }
}

// Without a base the working rectangle becomes the closed form of the detail; the frame
// keeps the input.
TEST(TdwlEdgeEnhance, DetailFollowsTheEnergyWeightedAndPlainTerms) {
  // The mixes surround the 0.99 limit: at 0.995 the plain term must be absent, at 0.98 it enters
  // with a factor of 0.02. The remaining values cover the weighted term alone, the plain term
  // alone and blends of both.
  const struct {
    int orientations;
    float mix;
    std::vector<float> weights;
  } cases[] = {{4, 1.0f, {1, 0.5f, 2, 0.25f}},
               {4, 0.995f, {1, 1, 1, 1}},
               {4, 0.98f, {0.3f, 1, 1, 2}},
               {8, 0.0f, {1, 2, 1, 2, 1, 2, 1, 2}},
               {8, 0.6f, {0, 0, 0, 0, 0, 0, 0, 0}},  // only the plain term remains
               {8, 0.7f, {1, 0.1f, 1, 0.1f, 1, 0.1f, 1, 0.1f}}};
  const int w = 34, h = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orientations << " orientations, mix " << c.mix);
    Plane16 p(w, h);
    fillRandom(p, -2000, 2000, 5);
    const auto input = p.values();
    // Must be built before the call, which overwrites p with the enhanced detail.
    const Responses r(p, c.orientations);
    const float n = 300, b = 1.3f, lower = 0.05f;
    ASSERT_EQ(tdwledge_16s_C1IR(p.p, kNoBase, 0, n, b, c.mix, c.weights.data(), lower, c.orientations), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        if (!inWork(p.p.size, x, y)) {
          ASSERT_EQ(p.at(x, y), input[i]);
          continue;
        }
        const double want = edgeDetail(r, i, n, b, c.mix, c.weights.data(), lower);
        // The closed form is unbounded, while the plane holds shorts, so the expected value is
        // limited to the same range before the comparison.
        ASSERT_NEAR(p.at(x, y), std::clamp(want, -32768.0, 32767.0), 1.0) << x << "," << y;
      }
  }
}

TEST(TdwlEdgeEnhance, AccentIsTheVWeightedMeanRescaledByTheTotalEnergy) {
  const int w = 30, h = 27;
  for (int power : {1, 2, 3, 4, 5, 9}) {
    SCOPED_TRACE(testing::Message() << "power " << power);
    // Odd codes run with 4 orientations and even ones with 8, so the loop covers both banks. With
    // 4, only the first four weights are read.
    const int orientations = power % 2 ? 4 : 8;
    Plane16 p(w, h);
    fillRandom(p, -1500, 1500, 7);
    const Responses r(p, orientations);
    const float weights[8] = {1, 0.5f, 2, 1, 0.7f, 1, 1.5f, 1}, n = 200, b = 0.8f;
    ASSERT_EQ(tdwledgeAccent_16s_C1IR(p.p, kNoBase, 0, power, n, b, weights, orientations), 1);
    // Codes 1, 2, 4 and 5 stand for the exponents 1/4, 1/2, 2 and 4. Codes 3 and 9 both give 1,
    // which covers a value beyond the listed ones.
    const double exponent = power == 1 ? 0.25 : power == 2 ? 0.5 : power == 4 ? 2 : power == 5 ? 4 : 1;
    for (int y = 8; y < h - 8; ++y)
      for (int x = 8; x < w - 8; ++x) {
        const int i = y * w + x;
        // m and t start at the same tiny value, so where all energies are 0 their ratio is 1 and
        // not 0 / 0.
        double a = 0, m = 1e-12, t = 1e-12;
        for (int o = 0; o < orientations; ++o) {
          const double e = r.energy[o][i];
          // An orientation at or below the noise level keeps a tiny positive base. A negative one
          // would give NaN under the fractional exponents.
          const double v = std::pow(std::max(e - n, 1e-9) * weights[o], exponent);
          a += v * r.even[o][i];
          m += v * e;
          t += e;
        }
        // If one orientation carries all the energy, a = v * ev, m = v * e and t = e, so the
        // result is b * ev whatever the exponent. The exponent matters only when several
        // orientations compete.
        const double want = b * a * t / m;
        // A fixed unit covers rounding to integers, and the relative part grows with the value: at
        // 2000 the limit is 1.02.
        ASSERT_NEAR(p.at(x, y), want, 1.0 + 1e-5 * std::fabs(want)) << x << "," << y;
      }
  }
}

// Three equal planes with divisor 3 and strength 1 share the one-plane gain, and the energy
// weights differ by the factor 3 that the weighted term cancels; the three-plane frame is 0.
TEST(TdwlEdgeEnhance, ThreeEqualPlanesMatchTheOnePlaneForm) {
  const int w = 40, h = 33;
  const float sigma[2] = {1.5f, 2.0f}, weights[4] = {1, 2, 0.5f, 1}, n3[3] = {250, 250, 250}, q3[3] = {3, 3, 3};
  // Mix 1 checks the weighted term alone, and 0.5 adds the plain one, where no weight factor is
  // involved and the gains themselves have to agree.
  for (float mix : {1.0f, 0.5f}) {
    Plane16 p(w, h);
    fillRandom(p, -3000, 3000, 9);
    Planes16 t(w, h);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.at(k, x, y) = p.at(x, y);
    ASSERT_EQ(tdwledge_16s_C1IR(p.p, sigma, 2, 250, 1.0f, mix, weights, 0.1f, 4), 1);
    ASSERT_EQ(tdwldnEdge_16s_P3(t.r, sigma, 2, n3, q3, 1.0f, mix, weights, 0.1f, 4), 1);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The frame is where the two members part: the three-plane one clears it, so it is
          // compared with 0 and not with p.
          if (inWork(p.p.size, x, y))
            ASSERT_NEAR(t.at(k, x, y), p.at(x, y), 1) << k << ":" << x << "," << y;
          else
            ASSERT_EQ(t.at(k, x, y), 0);
        }
  }
}

// Sigmas of 0.3 form a base that the 9-tap Gaussian leaves equal to the plane: no detail, and
// the working rectangle comes back unchanged.
TEST(TdwlEdgeEnhance, BaseWithoutSmoothingLeavesTheWorkingRectangle) {
  const int w = 30, h = 28;
  const float sigma[2] = {0.3f, 0.3f}, weights[8] = {1, 1, 1, 1, 1, 1, 1, 1}, n3[3] = {0, 0, 0}, q3[3] = {1, 1, 1};
  Plane16 a(w, h), b(w, h);
  Planes16 t(w, h);
  fillRandom(a, -5000, 5000, 11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.at(x, y) = t.at(0, x, y) = t.at(1, x, y) = t.at(2, x, y) = a.at(x, y);
  const auto input = a.values();
  // Noise level 0 and strength 2 would amplify the slightest detail, so getting the input back
  // shows that there is none. The same reasoning holds for the accent and three-plane calls.
  ASSERT_EQ(tdwledge_16s_C1IR(a.p, sigma, 0, 0, 2, 0.5f, weights, 0, 8), 1);
  ASSERT_EQ(tdwledgeAccent_16s_C1IR(b.p, sigma, 0, 2, 0, 2, weights, 8), 1);
  ASSERT_EQ(tdwldnEdge_16s_P3(t.r, sigma, 0, n3, q3, 2, 0.5f, weights, 0, 8), 1);
  EXPECT_EQ(a.values(), input);
  EXPECT_EQ(b.values(), input);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(t.at(k, x, y), inWork(a.p.size, x, y) ? input[y * w + x] : 0);
}

TEST(TdwlEdgeEnhance, ResultDoesNotDependOnTheThreadCount) {
  const int w = 48, h = 40;
  const float sigma[2] = {2.0f, 2.0f}, weights[8] = {1, 2, 1, 2, 1, 2, 1, 2};
  Plane16 a(w, h), b(w, h);
  fillRandom(a, -4000, 4000, 13);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.at(x, y) = a.at(x, y);
  // The setting is global to the process, so it is remembered here and restored after the second
  // run for the tests that follow.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  ASSERT_EQ(tdwledge_16s_C1IR(a.p, sigma, 3, 100, 1.5f, 0.8f, weights, 0, 8), 1);
  // Requests at least four threads, so that the second run differs from the first even where the
  // default is one.
  omp_set_num_threads(std::max(threads, 4));
  ASSERT_EQ(tdwledge_16s_C1IR(b.p, sigma, 3, 100, 1.5f, 0.8f, weights, 0, 8), 1);
  omp_set_num_threads(threads);
  const auto va = a.values(), vb = b.values();
  for (std::size_t i = 0; i < va.size(); ++i) ASSERT_NEAR(va[i], vb[i], 1) << i;
}

TEST(TdwlEdgeEnhance, AllocationFailuresThrowAndLeaveThePlanes) {
  const int w = 30, h = 30;
  const float sigma[2] = {1, 1}, weights[8] = {1, 1, 1, 1, 1, 1, 1, 1}, n3[3] = {9, 9, 9}, q3[3] = {1, 1, 1};
  Plane16 a(w, h), b(w, h);
  Planes16 t(w, h);
  fillRandom(a, -300, 300, 15);
  fillRandom(b, -300, 300, 16);
  setPlanes3<short>(7, t.r);
  // The spike gives the otherwise constant planes some detail, so a write before the failure would
  // be visible.
  t.at(2, 14, 14) = 800;
  const std::vector<std::function<int()>> calls = {
      [&] { return tdwledge_16s_C1IR(a.p, sigma, 2, 9, 1, 1, weights, 0, 8); },
      [&] { return tdwledgeAccent_16s_C1IR(b.p, sigma, 2, 2, 9, 1, weights, 8); },
      [&] { return tdwldnEdge_16s_P3(t.r, sigma, 2, n3, q3, 1, 1, weights, 0, 8); }};
  for (std::size_t c = 0; c < calls.size(); ++c) {
    // Retaken for each member, because the last attempt of the one before succeeded and altered
    // its plane.
    const auto before = std::make_tuple(a.values(), b.values(), t.values());
    int after = 0;
    // after counts the allocations allowed before the failure. It grows until the call completes,
    // so each allocation up to that point is made to fail once.
    for (;; ++after) {
      ASSERT_LT(after, 100) << c;
      imaging::injectAllocFailures(-1, after);
      bool threw = false;
      try {
        calls[c]();
      } catch (const MemoryException&) {
        threw = true;
      }
      imaging::injectAllocFailures(0);
      // Completing without an exception ends the search; the planes have then changed legitimately
      // and must not be compared.
      if (!threw) break;
      ASSERT_EQ(std::make_tuple(a.values(), b.values(), t.values()), before) << c << " " << after;
    }
    // At least six allocations must have been interrupted, so a call that returns early cannot
    // pass unnoticed.
    EXPECT_GT(after, 5) << c;
  }
}

}  // namespace
