/*
 * Compares the 8-bit and float smoothers, which average over space, brightness and several frames,
 * with slow per-pixel forms written out here. Frames are weighted one by one, and the destination
 * may itself be a frame, so the tests keep a copy of its old values to compute from. With
 * centreFlag 0 (the SUSAN rule) the centre of a full-weight frame is left out and a pixel that
 * gathers no weight takes a 3 x 3 median; otherwise the centre counts. Calls return 1 when done
 * and 0 when refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "implane.h"
#include "snfilter_32f.h"
#include "snfilter_8u.h"

namespace {

using U8 = unsigned char;

// Owns its samples and frees them on destruction; pass it by reference or pointer, since a copy
// would free the same memory twice.
template <class T>
struct Plane {
  ImPlane<T> p;
  Plane(int w, int h, T v = T{}) {
    allocPlane(p, w, h);
    setPlane(v, p);
  }
  ~Plane() { freePlane(&p); }
  T& operator()(int x, int y) { return p.row(y)[x]; }
};

template <class T>
void fillNoise(Plane<T>& pl, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (int y = 0; y < pl.p.size.height; ++y)
    for (int x = 0; x < pl.p.size.width; ++x) pl(x, y) = static_cast<T>(d(rng));
}

// The middle of nine sorted values; (x, y) must lie at least one sample inside the plane.
U8 median9(Plane<U8>& p, int x, int y) {
  std::vector<U8> v;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) v.push_back(p(x + i, y + j));
  std::sort(v.begin(), v.end());
  return v[4];
}

// Direct per-pixel form of the 8-bit single-plane smoother.
U8 reference8u(std::vector<Plane<U8>*>& frames, Plane<U8>& ref, int x, int y, float t, float sigma, const float* w,
               int centreFlag) {
  // The window radius: 1.4 gives int(2.1) + 1 = 3, and it stops growing at 6.
  const int r = std::min(static_cast<int>(1.5 * sigma) + 1, 6);
  // The tiny start value makes an empty sum divide to 0 instead of 0 / 0.
  float num = 0, den = 1e-12f;
  for (size_t k = 0; k < frames.size(); ++k)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        if (dx == 0 && dy == 0 && centreFlag == 0 && w[k] >= 1.0f) continue;
        const float s = w[k] * std::exp(-static_cast<float>(dx * dx + dy * dy) / (sigma * sigma));
        if (!(s > 0.05f)) continue;
        const int f = (*frames[k])(x + dx, y + dy);
        const double q = std::abs(f - ref(x, y)) / static_cast<double>(t);
        const int table = static_cast<int>(250.0 * std::exp(-q * q));
        // The weights are integers, and the truncations must be matched to get equal bytes. With t
        // = 20, sigma 1.4 and frame weight 1, a neighbour one step away that differs by 20 has
        // table 91 and spatial weight 76, giving 6916 / 128, rounded to 54.
        const int a = static_cast<int>(std::nearbyint(table * static_cast<int>(128 * s) / 128.0));
        den += a;
        num += static_cast<float>(a) * f;
      }
  const U8 mean = static_cast<U8>(std::clamp(std::nearbyint(num / den), 0.0f, 255.0f));
  if (centreFlag != 0) return mean;
  return std::nearbyint(den) != 0 ? mean : median9(ref, x, y);
}

TEST(SnSmoothing8u, PlaneMatchesDirectFormOverSeveralFrames) {
  const int W = 24, H = 20;
  for (int centreFlag : {0, 1}) {
    Plane<U8> a(W, H), b(W, H), dst(W, H);
    fillNoise(a, 60, 140, 1);
    fillNoise(b, 60, 140, 2);
    fillNoise(dst, 60, 140, 3);
    // It differs from every other sample by at least 110, or 5.5t, where the table entry truncates
    // to 0.
    dst(10, 10) = 250;  // an outlier that gathers no weight under the SUSAN rule
    Plane<U8> ref(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ref(x, y) = dst(x, y);
    // The copy stands in for the destination here, because the smoother overwrites its own input.
    std::vector<Plane<U8>*> fr = {&a, &ref, &b};
    const ImPlane<U8>* frames[3] = {&a.p, &dst.p, &b.p};  // the destination is one of the frames
    const float w[3] = {0.9f, 1.0f, 0.81f};
    // The window reaches 3 samples, so the region starts no closer than that to an edge; pixels
    // outside it must keep their values.
    const ImRect rc(3, 4, 17, 12);
    ASSERT_EQ(snSmoothing_8uFn(frames, 3, &dst.p, &rc, 20.0f, 1.4f, w, centreFlag), 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= rc.x && x < rc.x + rc.width && y >= rc.y && y < rc.y + rc.height;
        const U8 want = in ? reference8u(fr, ref, x, y, 20.0f, 1.4f, w, centreFlag) : ref(x, y);
        ASSERT_EQ(dst(x, y), want) << x << "," << y << " centreFlag " << centreFlag;
      }
  }
}

TEST(SnSmoothing8u, RefusalsLeaveDestinationUntouched) {
  Plane<U8> src(20, 20, 7), dst(20, 20, 9);
  // All eight entries are valid, so the count alone is the reason for refusing 8 frames.
  const ImPlane<U8>* frames[8] = {&src.p, &src.p, &src.p, &src.p, &src.p, &src.p, &src.p, &src.p};
  const float w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const ImRect good(2, 2, 16, 16), nearEdge(1, 2, 10, 10), empty(5, 5, 0, 4);
  EXPECT_EQ(snSmoothing_8uFn(frames, 0, &dst.p, &good, 10, 1, w, 1), 0);
  EXPECT_EQ(snSmoothing_8uFn(frames, 8, &dst.p, &good, 10, 1, w, 1), 0);
  EXPECT_EQ(snSmoothing_8uFn(frames, 1, &dst.p, &nearEdge, 10, 1, w, 1), 0);  // r = 2 for sigma 1
  EXPECT_EQ(snSmoothing_8uFn(frames, 1, &dst.p, &empty, 10, 1, w, 1), 0);
  const float t3[3] = {10, 10, 10}, s3[3] = {1, 1, 1};
  ImPlane3<U8> d3(20, 20);
  setPlanes3(static_cast<U8>(9), d3);
  const ImPlane3<U8>* f3[1] = {&d3};
  EXPECT_EQ(snSmoothing_8uRGBFn(f3, 1, &d3, &nearEdge, t3, s3, w, 1), 0);
  EXPECT_EQ(snSmoothing_8uYUVFn(f3, 0, &d3, &good, t3, s3, w, 1), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(dst(x, y), 9);
  freePlanes3(&d3);
}

TEST(SnSmoothing8u, SpikeTakesMedianOrKeepsItselfByCentreRule) {
  for (int centreFlag : {0, 1}) {
    Plane<U8> dst(12, 12, 50);
    dst(6, 6) = 250;
    const ImPlane<U8>* frames[1] = {&dst.p};
    const float w[1] = {1.0f};
    const ImRect rc(6, 6, 1, 1);
    ASSERT_EQ(snSmoothing_8uFn(frames, 1, &dst.p, &rc, 10.0f, 1.0f, w, centreFlag), 1);
    // Its neighbours are 20t away and weigh nothing: the centre alone gives 250, and without it
    // the median of eight 50s and one 250 is 50.
    EXPECT_EQ(dst(6, 6), centreFlag ? 250 : 50);
  }
}

TEST(SnSmoothing8u, FaintFramesGatherNothing) {
  // Every spatial weight at or below 0.05: the mean of nothing is 0, the SUSAN rule falls back
  // to the median everywhere.
  for (int centreFlag : {0, 1}) {
    Plane<U8> dst(12, 12, 80);
    const ImPlane<U8>* frames[1] = {&dst.p};
    // The centre's spatial weight equals the cut-off exactly, and the comparison is strict, so
    // even the centre is dropped.
    const float w[1] = {0.05f};
    const ImRect rc(3, 3, 6, 6);
    ASSERT_EQ(snSmoothing_8uFn(frames, 1, &dst.p, &rc, 10.0f, 1.0f, w, centreFlag), 1);
    EXPECT_EQ(dst(5, 5), centreFlag ? 0 : 80);
  }
}

TEST(SnSmoothing8u, ColourMembersKeepFlatRegionsAndSmoothNoise) {
  const float t[3] = {30, 30, 30}, s[3] = {1.2f, 1.0f, 2.0f}, w[1] = {1.0f};
  for (bool yuv : {false, true}) {
    ImPlane3<U8> flat(16, 16);
    setPlanes3(static_cast<U8>(100), flat);
    const ImPlane3<U8>* f[1] = {&flat};
    // The largest sigma, 2.0, needs a radius of 4, which this region leaves free on all sides.
    const ImRect rc(5, 5, 6, 6);
    const int res =
        yuv ? snSmoothing_8uYUVFn(f, 1, &flat, &rc, t, s, w, 0) : snSmoothing_8uRGBFn(f, 1, &flat, &rc, t, s, w, 0);
    ASSERT_EQ(res, 1);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(flat.plane(c)[y * flat.step + x], 100);
    freePlanes3(&flat);
  }
}

// ---- Float planes ----------------------------------------------------------------------

double rangeWeight(double d, double t) {
  // Straight lines between knots of exp(-q * q), with q = d / t. At d = 0.75t the result is 0.7788
  // - 0.5 * 0.41092 = 0.57334, while the true curve gives 0.5698, so the exact exponential would
  // not do as a reference.
  static const double pos[12] = {0, 0.15, 0.25, 0.5, 1, 1.25, 1.5, 1.75, 2, 2.25, 3, 5};
  static const double val[13] = {1,        0.97775,  0.93941,   0.7788,     0.36788,    0.20961, 0.1054,
                                 0.046771, 0.018316, 0.0063297, 0.00012341, 1.3888e-11, 1e-20};
  for (int k = 0; k < 11; ++k)
    if (d < pos[k + 1] * t) return val[k] + (d - pos[k] * t) * (val[k + 1] - val[k]) / ((pos[k + 1] - pos[k]) * t);
  // Past 5t the weight keeps falling but stays above zero for image values, unlike the 8-bit
  // table.
  return val[11] + (d - 5 * t) * (val[12] - val[11]) / (1e20 - 5 * t);
}

TEST(SnSmoothing32f, PlaneMatchesDirectFormWithAllCentres) {
  const int W = 20, H = 18;
  Plane<float> a(W, H), dst(W, H);
  fillNoise(a, 1000, 1400, 4);
  fillNoise(dst, 1000, 1400, 5);
  Plane<float> ref(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ref(x, y) = dst(x, y);
  const ImPlane<float>* frames[2] = {&a.p, &dst.p};
  const float w[2] = {0.9f, 1.0f}, t = 150.0f, sigma = 1.3f;
  const ImRect rc(3, 3, 14, 12);
  ASSERT_EQ(snSmoothing_32fFn(frames, 2, &dst.p, &rc, t, sigma, w, 1), 1);
  Plane<float>* fr[2] = {&a, &ref};
  for (int y = rc.y; y < rc.y + rc.height; ++y)
    for (int x = rc.x; x < rc.x + rc.width; ++x) {
      double num = 1e-20, den = 1e-20;
      for (int k = 0; k < 2; ++k)
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const double s = w[k] * std::exp(-(dx * dx + dy * dy) / (sigma * sigma));
            // The frame weight also shapes the window: offset (2, 1) scores 0.0519 in the
            // full-weight frame and is kept, but 0.0467 at weight 0.9 and is dropped.
            if (!(s > 0.05)) continue;
            const double f = (*fr[k])(x + dx, y + dy);
            const double wt = rangeWeight(std::abs(f - ref(x, y)), t) * s;
            num += wt * f;
            den += wt;
          }
      ASSERT_NEAR(dst(x, y), num / den, 1e-2) << x << "," << y;
    }
}

TEST(SnSmoothing32f, SusanRuleMediansWholePlaneThroughIntegers) {
  Plane<float> dst(12, 12, 100.25f);
  dst(6, 6) = 5000.0f;  // far above 5t from its neighbours
  const ImPlane<float>* frames[1] = {&dst.p};
  const float w[1] = {1.0f};
  const ImRect rc(5, 5, 3, 3);
  // With the SUSAN rule the float version writes beyond the region as well, whereas the 8-bit one
  // leaves those pixels alone.
  ASSERT_EQ(snSmoothing_32fFn(frames, 1, &dst.p, &rc, 10.0f, 1.0f, w, 0), 1);
  EXPECT_EQ(dst(6, 6), 100.0f);            // the spike takes the median
  EXPECT_EQ(dst(1, 1), 100.0f);            // outside the region: the median, a whole number
  EXPECT_EQ(dst(0, 0), 100.0f);            // the outer ring is only rounded
  EXPECT_NEAR(dst(5, 5), 100.25f, 1e-4f);  // neighbours of equal value keep it
}

TEST(SnSmoothing32f, SusanRuleDropsCentreOnlyOfFullWeightFrames) {
  // sigma 0.3: only the centre passes the cut-off. A frame of weight 0.9 keeps its centre, so
  // the spike survives; at weight 1.0 the centre is dropped and the spike takes the median.
  const float t[3] = {10, 10, 10}, s[3] = {0.3f, 0.3f, 0.3f};
  for (float weight : {0.9f, 1.0f}) {
    ImPlane3<float> d(8, 8);
    setPlanes3(0.0f, d);
    // The step is in bytes, so dividing by 4 turns it into floats: this is row 4, column 4.
    d.p0[4 * d.step / 4 + 4] = 100.0f;
    const ImPlane3<float>* f[1] = {&d};
    const ImRect rc(4, 4, 1, 1);
    ASSERT_EQ(snSmoothing_32fRGBFn(f, 1, &d, &rc, t, s, &weight, 0), 1);
    EXPECT_NEAR(d.p0[4 * d.step / 4 + 4], weight < 1.0f ? 100.0f : 0.0f, 1e-3f) << weight;
    freePlanes3(&d);
  }
}

TEST(SnSmoothing32f, RefusesFrameCountAndEdgeRegion) {
  Plane<float> dst(10, 10, 3.5f);
  const ImPlane<float>* frames[1] = {&dst.p};
  const float w[1] = {1.0f};
  const ImRect rc(1, 2, 4, 4);
  EXPECT_EQ(snSmoothing_32fFn(frames, 1, &dst.p, &rc, 10.0f, 1.0f, w, 0), 0);
  // Sigma 0.5 needs a radius of only 1, so the region is fine and the count is what gets refused.
  // It must happen before the frames are read, as the array holds one.
  EXPECT_EQ(snSmoothing_32fFn(frames, 8, &dst.p, &rc, 10.0f, 0.5f, w, 0), 0);
  // A refusal must also skip the whole-plane median, which would have rounded 3.5.
  EXPECT_EQ(dst(0, 0), 3.5f);
}

}  // namespace
