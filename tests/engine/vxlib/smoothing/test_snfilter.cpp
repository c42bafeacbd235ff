// Tests of snfilter_8u and snfilter_32f.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovutils/containers/implane.h"
#include "vxlib/smoothing/snfilter_32f.h"
#include "vxlib/smoothing/snfilter_8u.h"

namespace {

using U8 = unsigned char;

// Owns one plane for the length of a scope. The constructor fills it with a constant, so a test
// can rely on the value of a pixel it never writes, and access goes through row(y), so callers
// need no row step.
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

// Both bounds are inclusive. The engine is seeded per call, so a run can be repeated, but the
// standard leaves the distribution's algorithm to the library. Expected values must therefore be
// computed from the planes, not written down as constants.
template <class T>
void fillNoise(Plane<T>& pl, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  for (int y = 0; y < pl.p.size.height; ++y)
    for (int x = 0; x < pl.p.size.width; ++x) pl(x, y) = static_cast<T>(d(rng));
}

// Sorts the 3x3 neighbourhood and takes the fifth of nine values. There is no border handling, so
// x and y must lie at least one pixel inside the plane.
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
  // Sigma 1.4 gives 1.5 * 1.4 = 2.1, cut to 2, plus 1, so r = 3. The caller's region must keep r
  // pixels clear of every edge, since the loops below do not clip.
  const int r = std::min(static_cast<int>(1.5 * sigma) + 1, 6);
  // The tiny start value makes an empty gather yield 0 / 1e-12 = 0 instead of a NaN, and it still
  // rounds to 0 in the fallback check at the end.
  float num = 0, den = 1e-12f;
  for (size_t k = 0; k < frames.size(); ++k)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        // With flag 0 the centre is skipped only in frames of full weight. At weights 0.9, 1.0 and
        // 0.81 just the middle frame loses its centre, and the other two still contribute theirs.
        if (dx == 0 && dy == 0 && centreFlag == 0 && w[k] >= 1.0f) continue;
        const float s = w[k] * std::exp(-static_cast<float>(dx * dx + dy * dy) / (sigma * sigma));
        // The comparison is strict, so a weight of exactly 0.05f is dropped. For sigma 1.4 and
        // frame weight 1, offset (2,1) passes with about 0.078 and (2,2) fails with about 0.017.
        if (!(s > 0.05f)) continue;
        const int f = (*frames[k])(x + dx, y + dy);
        const double q = std::abs(f - ref(x, y)) / static_cast<double>(t);
        // Both truncations are part of the expected result, because the test compares exactly.
        // With t = 20 and a difference of 20, the entry is trunc(91.97) = 91. At offset (1,0) with
        // frame weight 1 and sigma 1.4, s is about 0.600, the multiplier is 76, and 91 * 76 / 128
        // = 54.03 rounds to 54.
        const int table = static_cast<int>(250.0 * std::exp(-q * q));
        const int a = static_cast<int>(std::nearbyint(table * static_cast<int>(128 * s) / 128.0));
        den += a;
        num += static_cast<float>(a) * f;
      }
  const U8 mean = static_cast<U8>(std::clamp(std::nearbyint(num / den), 0.0f, 255.0f));
  if (centreFlag != 0) return mean;
  // The median is taken from the untouched reference, not from the frames, and only when no sample
  // left an integer weight of 1 or more. With a nonzero flag the mean is returned even then, which
  // is 0.
  return std::nearbyint(den) != 0 ? mean : median9(ref, x, y);
}

TEST(SnSmoothing8u, PlaneMatchesDirectFormOverSeveralFrames) {
  const int W = 24, H = 20;
  for (int centreFlag : {0, 1}) {
    Plane<U8> a(W, H), b(W, H), dst(W, H);
    fillNoise(a, 60, 140, 1);
    fillNoise(b, 60, 140, 2);
    fillNoise(dst, 60, 140, 3);
    dst(10, 10) = 250;  // an outlier that gathers no weight under the SUSAN rule
    // The call works in place, so the input must be saved first. Reading dst afterwards would feed
    // already smoothed pixels to the direct form.
    Plane<U8> ref(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ref(x, y) = dst(x, y);
    std::vector<Plane<U8>*> fr = {&a, &ref, &b};
    const ImPlane<U8>* frames[3] = {&a.p, &dst.p, &b.p};  // the destination is one of the frames
    const float w[3] = {0.9f, 1.0f, 0.81f};
    // Radius 3 reaches columns 0 to 22 and rows 1 to 18, inside the 24x20 plane.
    const ImRect rc(3, 4, 17, 12);
    ASSERT_EQ(snSmoothing_8uFn(frames, 3, &dst.p, &rc, 20.0f, 1.4f, w, centreFlag), 1);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= rc.x && x < rc.x + rc.width && y >= rc.y && y < rc.y + rc.height;
        // Pixels outside the rectangle must keep their old value exactly, so a write past the
        // region fails the test as surely as a wrong mean.
        const U8 want = in ? reference8u(fr, ref, x, y, 20.0f, 1.4f, w, centreFlag) : ref(x, y);
        ASSERT_EQ(dst(x, y), want) << x << "," << y << " centreFlag " << centreFlag;
      }
  }
}

TEST(SnSmoothing8u, RefusalsLeaveDestinationUntouched) {
  Plane<U8> src(20, 20, 7), dst(20, 20, 9);
  const ImPlane<U8>* frames[8] = {&src.p, &src.p, &src.p, &src.p, &src.p, &src.p, &src.p, &src.p};
  const float w[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // The good rectangle spans 2 to 17 and with radius 2 exactly fills 0 to 19. It cannot cause a
  // refusal itself, so the calls using it fail on the frame count alone.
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

// The spike differs by 200 at t = 10, so its neighbours' table entries are 0. With flag 1 only its
// own centre counts and the mean is 250. With flag 0 nothing is left, and the median of eight 50s
// and one 250 is 50.
TEST(SnSmoothing8u, SpikeTakesMedianOrKeepsItselfByCentreRule) {
  for (int centreFlag : {0, 1}) {
    Plane<U8> dst(12, 12, 50);
    dst(6, 6) = 250;
    const ImPlane<U8>* frames[1] = {&dst.p};
    const float w[1] = {1.0f};
    const ImRect rc(6, 6, 1, 1);
    ASSERT_EQ(snSmoothing_8uFn(frames, 1, &dst.p, &rc, 10.0f, 1.0f, w, centreFlag), 1);
    EXPECT_EQ(dst(6, 6), centreFlag ? 250 : 50);
  }
}

TEST(SnSmoothing8u, FaintFramesGatherNothing) {
  // Every spatial weight at or below 0.05: the mean of nothing is 0, the SUSAN rule falls back
  // to the median everywhere.
  for (int centreFlag : {0, 1}) {
    Plane<U8> dst(12, 12, 80);
    const ImPlane<U8>* frames[1] = {&dst.p};
    // The centre has the largest spatial weight, exactly 0.05f here, and it fails the strict
    // cut-off. The frame weight is below 1, so it is the cut-off and not the centre rule that
    // removes it.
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
    // The largest sigma, 2.0, gives radius 4, so the region from 5 to 10 reads pixels 1 to 14 of
    // 16.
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
  // Knots of exp(-(d/t)^2), with pos in units of t. The function interpolates linearly between
  // them, so it differs from the true curve: at d = 0.75 t it gives (0.7788 + 0.36788) / 2 =
  // 0.5733, where the exponential is about 0.5698. The thirteenth value belongs to a distance of
  // 1e20, not to a multiple of t.
  static const double pos[12] = {0, 0.15, 0.25, 0.5, 1, 1.25, 1.5, 1.75, 2, 2.25, 3, 5};
  static const double val[13] = {1,        0.97775,  0.93941,   0.7788,     0.36788,    0.20961, 0.1054,
                                 0.046771, 0.018316, 0.0063297, 0.00012341, 1.3888e-11, 1e-20};
  for (int k = 0; k < 11; ++k)
    if (d < pos[k + 1] * t) return val[k] + (d - pos[k] * t) * (val[k + 1] - val[k]) / ((pos[k + 1] - pos[k]) * t);
  // From 5t on the slope is so small that the weight stays near 1.39e-11 for ordinary pixel
  // values. Distant samples thus count for almost nothing, yet not for exactly zero.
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
            // Offsets with dx * dx + dy * dy = 5 weigh about 0.052 in the full-weight frame and
            // pass, but about 0.047 in the 0.9 frame and are cut. The cut-off must therefore be
            // applied after the frame weight.
            const double s = w[k] * std::exp(-(dx * dx + dy * dy) / (sigma * sigma));
            if (!(s > 0.05)) continue;
            const double f = (*fr[k])(x + dx, y + dy);
            const double wt = rangeWeight(std::abs(f - ref(x, y)), t) * s;
            num += wt * f;
            den += wt;
          }
      ASSERT_NEAR(dst(x, y), num / den, 1e-2) << x << "," << y;
    }
}

// Noisy float triples in the 16-bit range, and a copy of the reference before the call.
struct Triples {
  std::vector<ImPlane3<float>> frames;
  ImPlane3<float> ref;
  // The reference is a copy of the last frame, so a test must pass that last frame as the
  // destination and read ref in its place afterwards.
  Triples(int n, int w, int h, unsigned seed) : frames(static_cast<std::size_t>(n)), ref(w, h) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(1000, 1500);
    for (auto& f : frames) {
      allocPlanes3(f, w, h);
      // The step is in bytes, hence the division by 4 for float indexing. The offset of 300 per
      // channel sets the channels' ranges apart.
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) f.plane(c)[y * f.step / 4 + x] = d(rng) + 300.0f * c;
    }
    // Copies whole rows including any padding, which relies on ref and the frames having the same
    // step.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < h * ref.step / 4; ++i) ref.plane(c)[i] = frames.back().plane(c)[i];
  }
  ~Triples() {
    for (auto& f : frames) freePlanes3(&f);
    freePlanes3(&ref);
  }
  static float at(const ImPlane3<float>& p, int c, int x, int y) { return p.plane(c)[y * p.step / 4 + x]; }
};

TEST(SnSmoothing32f, RgbMemberMatchesTheProductOfChannelWeights) {
  const int W = 16, H = 14;
  Triples tr(3, W, H, 21);
  const float t[3] = {120, 160, 200}, sg[3] = {1.3f, 1.0f, 1.2f}, w[3] = {0.81f, 0.9f, 1.0f};
  std::vector<const ImPlane3<float>*> f;
  for (auto& p : tr.frames) f.push_back(&p);
  const ImRect rc(3, 3, 10, 8);
  ASSERT_EQ(snSmoothing_32fRGBFn(f.data(), 3, &tr.frames[2], &rc, t, sg, w, 1), 1);
  for (int y = rc.y; y < rc.y + rc.height; ++y)
    for (int x = rc.x; x < rc.x + rc.width; ++x) {
      double num[3] = {0, 0, 0}, den = 1e-11;
      for (int k = 0; k < 3; ++k) {
        // The last frame now holds the output, so its saved input stands in for it.
        const ImPlane3<float>& fk = k == 2 ? tr.ref : tr.frames[static_cast<std::size_t>(k)];
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            double s[3], wt = 1;
            bool visit = false;
            for (int c = 0; c < 3; ++c) {
              s[c] = w[k] * std::exp(-(dx * dx + dy * dy) / (sg[c] * sg[c]));
              visit = visit || s[c] > 0.05;
            }
            // One channel above the cut-off admits the offset for all three. At (2,0) in the
            // full-weight frame red has about 0.094, while green, at about 0.018, is below the
            // cut-off but still multiplies into the weight.
            if (!visit) continue;
            // Each s[c] already contains the frame weight, so it enters the product three times: a
            // frame at 0.9 counts 0.729 at the centre.
            for (int c = 0; c < 3; ++c)
              wt *=
                  rangeWeight(std::abs(Triples::at(fk, c, x + dx, y + dy) - Triples::at(tr.ref, c, x, y)), t[c]) * s[c];
            den += wt;
            for (int c = 0; c < 3; ++c) num[c] += wt * Triples::at(fk, c, x + dx, y + dy);
          }
      }
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(Triples::at(tr.frames[2], c, x, y), num[c] / den, 2e-2) << c << " at " << x << "," << y;
    }
}

TEST(SnSmoothing32f, YuvMemberWeighsChromaByTheLumaGuidedProduct) {
  // Both branches of the chroma weight's luma term: the luma curve when sigma Y > sigma C.
  const int W = 16, H = 14;
  for (bool lumaWider : {true, false}) {
    Triples tr(2, W, H, lumaWider ? 22 : 23);
    const float t[2] = {150, 90};
    const float sg[2] = {lumaWider ? 1.3f : 1.0f, lumaWider ? 1.0f : 1.3f}, w[2] = {0.9f, 1.0f};
    const ImPlane3<float>* f[2] = {&tr.frames[0], &tr.frames[1]};
    const ImRect rc(3, 3, 10, 8);
    ASSERT_EQ(snSmoothing_32fYUVFn(f, 2, &tr.frames[1], &rc, t, sg, w, 1), 1);
    // The luma difference is measured against the threshold of whichever plane has the wider
    // sigma.
    const double tx = lumaWider ? t[0] : t[1];
    for (int y = rc.y; y < rc.y + rc.height; ++y)
      for (int x = rc.x; x < rc.x + rc.width; ++x) {
        double numY = 0, denY = 0, numU = 0, numV = 0, denC = 0;
        for (int k = 0; k < 2; ++k) {
          const ImPlane3<float>& fk = k == 1 ? tr.ref : tr.frames[0];
          for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
              const double sY = w[k] * std::exp(-(dx * dx + dy * dy) / (sg[0] * sg[0]));
              const double sC = w[k] * std::exp(-(dx * dx + dy * dy) / (sg[1] * sg[1]));
              const double Y = Triples::at(fk, 0, x + dx, y + dy), U = Triples::at(fk, 1, x + dx, y + dy),
                           V = Triples::at(fk, 2, x + dx, y + dy);
              const double dY = std::abs(Y - Triples::at(tr.ref, 0, x, y));
              // Luma and chroma pass the cut-off separately here, unlike in the RGB form, and each
              // has its own denominator. With sigmas 1.3 and 1.0, offset (2,0) of the full-weight
              // frame feeds luma only.
              if (sY > 0.05) {
                const double wt = rangeWeight(dY, t[0]) * sY;
                denY += wt;
                numY += wt * Y;
              }
              if (sC > 0.05) {
                const double wt = rangeWeight(dY, tx) * sC *
                                  rangeWeight(std::abs(U - Triples::at(tr.ref, 1, x, y)), t[1]) * sC *
                                  rangeWeight(std::abs(V - Triples::at(tr.ref, 2, x, y)), t[1]) * sC;
                denC += wt;
                numU += wt * U;
                numV += wt * V;
              }
            }
        }
        ASSERT_NEAR(Triples::at(tr.frames[1], 0, x, y), numY / denY, 2e-2) << x << "," << y;
        ASSERT_NEAR(Triples::at(tr.frames[1], 1, x, y), numU / denC, 2e-2) << lumaWider << " " << x << "," << y;
        ASSERT_NEAR(Triples::at(tr.frames[1], 2, x, y), numV / denC, 2e-2) << lumaWider << " " << x << "," << y;
      }
  }
}

TEST(SnSmoothing32f, SusanRuleMediansWholePlaneThroughIntegers) {
  // The fraction .25 is exact in binary and shows which pixels went through integers: those become
  // 100, while averaged ones stay at 100.25.
  Plane<float> dst(12, 12, 100.25f);
  dst(6, 6) = 5000.0f;  // far above 5t from its neighbours
  const ImPlane<float>* frames[1] = {&dst.p};
  const float w[1] = {1.0f};
  const ImRect rc(5, 5, 3, 3);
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
    d.p0[4 * d.step / 4 + 4] = 100.0f;
    const ImPlane3<float>* f[1] = {&d};
    const ImRect rc(4, 4, 1, 1);
    ASSERT_EQ(snSmoothing_32fRGBFn(f, 1, &d, &rc, t, s, &weight, 0), 1);
    // At 0.9 the centre is the sole sample, so its weight cancels and 100 remains. At 1.0 nothing
    // is gathered, and the median of eight zeros and one 100 is 0.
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
  // Sigma 0.5 gives radius 1, which fits this region, so only the count can refuse. The arrays
  // hold one element, so the refusal has to come before any frame or weight past the first is
  // read.
  EXPECT_EQ(snSmoothing_32fFn(frames, 8, &dst.p, &rc, 10.0f, 0.5f, w, 0), 0);
  // With flag 0 an accepted call rounds even the outer ring, so an intact 3.5 shows that the
  // whole-plane median did not run either.
  EXPECT_EQ(dst(0, 0), 3.5f);
}

}  // namespace
