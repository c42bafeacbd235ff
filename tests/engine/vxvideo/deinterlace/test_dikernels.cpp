// Candidate kernels of the deinterlacing cores against a per-pixel scalar reference of their
// formulas, on random planes that reach the saturation limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include "srfixtures.h"
#include "vxvideo/deinterlace/dikernels.h"

namespace {

// The input planes have a margin of kRef samples around the kW x kH window. Displacements of up to
// 8 samples therefore stay inside the plane; the largest used here is (6, -4).
constexpr int kW = 21, kH = 14, kRef = 8, kPlaneW = kW + 16, kPlaneH = kH + 16;

// Clamps to the range of the sample type. The argument is wide, so sums and products reach the
// clamp without overflowing first.
template <class T>
int sat(long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
// 8 bits: exact; 16 bits: the difference saturated, then its magnitude.
template <class T>
int absd(int a, int b) {
  // For shorts, -32768 against 32767 differs by -65535, which saturates to -32768; its magnitude
  // 32768 does not fit and becomes 32767. Byte differences are at most 255 and need no clamp.
  if constexpr (sizeof(T) == 1) return std::abs(a - b);
  return std::min(std::abs(sat<T>(a - b)), int{std::numeric_limits<T>::max()});
}
// Halves go to the even integer, so (3, 4) and (4, 5) both give 4. Chained averages round at each
// stage, and the references below must keep that order to match exactly.
int avg(int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); }
// Weights are in 64ths. A byte of 10 at weight 87 gives 13.6 and becomes 14; 200 at weight 100
// gives 312.5, is rounded to 312 and saturates at 255.
template <class T>
int mul(int v, int w) {
  return sat<T>(static_cast<long long>(std::nearbyint(v * w / 64.0)));
}
// Marks where the box mean applies. The ring of two samples holds for the 3x3 box of the spatial
// kernel as well as for the 5x5 box of the motion kernel.
bool inner(int x, int y) { return x >= 2 && y >= 2 && x < kW - 2 && y < kH - 2; }

template <class T>
struct Fields {
  // The full range of the type is used, so that the saturating steps are actually reached.
  static constexpr int lo = std::is_same_v<T, short> ? -32768 : 0, hi = std::is_same_v<T, short> ? 32767 : 255;
  OwnedPlane<T> centre{kPlaneW, kPlaneH}, sC{kPlaneW, kPlaneH}, sB{kPlaneW, kPlaneH}, main{kPlaneW, kPlaneH},
      sM{kPlaneW, kPlaneH}, sS{kPlaneW, kPlaneH}, sK{kPlaneW, kPlaneH};
  // Results and scratch have the size of the window and are indexed without the kRef margin.
  OwnedPlane<T> key{kW, kH}, wkey{kW, kH}, sample{kW, kH}, scratch{kW, kH};
  explicit Fields(unsigned seed) {
    std::mt19937 rng(seed);
    // One generator fills the seven inputs in turn, so their contents depend on both the seed and
    // this order.
    for (auto* p : {&centre, &sC, &sB, &main, &sM, &sS, &sK}) p->fillRandom(rng, lo, hi);
  }
  // Turns window coordinates into plane coordinates and adds the displacement of a candidate.
  int c(const OwnedPlane<T>& p, int x, int y, int dx = 0, int dy = 0) const { return p(kRef + x + dx, kRef + y + dy); }
};

// Runs one spatial candidate, which joins two displaced samples of the centre field, and rebuilds
// its three outputs per pixel: the selection key, the weight key and the sample.
template <class T>
void checkSpatial(T weight, T penalty, unsigned seed) {
  Fields<T> f(seed);
  const int ax = -2, ay = 0, bx = 2, by = 1;
  const ImSize win(kW, kH);
  if constexpr (std::is_same_v<T, short>)
    diSpatialCandidate_16s(f.centre.p, f.sC.p, f.sB.p, &win, weight, penalty, kRef, kRef, ax, ay, bx, by, f.key.p,
                           f.wkey.p, f.sample.p);
  else
    diSpatialCandidate_8u(f.centre.p, f.sC.p, f.sB.p, &win, weight, penalty, kRef, kRef, ax, ay, bx, by, f.key.p,
                          f.wkey.p, f.sample.p);
  // The match cost compares sC at both ends of the pair with sB at the pixel itself and averages
  // the two differences.
  auto m = [&](int x, int y) {
    return avg(absd<T>(f.c(f.sC, x, y, ax, ay), f.c(f.sB, x, y)), absd<T>(f.c(f.sC, x, y, bx, by), f.c(f.sB, x, y)));
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // In the ring the key uses the difference at the second end alone, not the average of both
      // ends.
      int key = absd<T>(f.c(f.sC, x, y, bx, by), f.c(f.sB, x, y));
      if (inner(x, y)) {
        // The box sums match costs that are already rounded and rounds once more after dividing by
        // 9.
        int s = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) s += m(x + i, y + j);
        key = static_cast<int>(std::nearbyint(s / 9.0));
      }
      const int a = f.c(f.centre, x, y, ax, ay), b = f.c(f.centre, x, y, bx, by);
      int wk = absd<T>(a, b);
      // The difference across the pair joins the key after the smoothing, so it is not blurred.
      // For bytes with weight 121 and penalty 7, a cost of 40 and a pair difference of 30 give 70,
      // then 132, then 139.
      key = sat<T>(key + wk);
      if (weight != 64) {
        wk = mul<T>(wk, weight);
        key = mul<T>(key, weight);
      }
      // The penalty comes after the weighting and is therefore not scaled by it.
      wk = sat<T>(wk + penalty);
      key = sat<T>(key + penalty);
      ASSERT_EQ(f.key(x, y), key) << x << "," << y;
      ASSERT_EQ(f.wkey(x, y), wk) << x << "," << y;
      // The sample is the plain average of the pair; weight and penalty affect the two keys alone.
      ASSERT_EQ(f.sample(x, y), avg(a, b)) << x << "," << y;
    }
}

template <class T>
void checkMotion(T weight, unsigned seed) {
  Fields<T> f(seed);
  // The three displacements lie on one straight path: b is twice a, and k is a mirrored through
  // the pixel.
  const int ax = 3, ay = -2, bx = 6, by = -4, kx = -3, ky = 2;
  const ImSize win(kW, kH);
  if constexpr (std::is_same_v<T, short>)
    diMotionCandidate_16s(f.centre.p, f.sC.p, f.sB.p, kRef, kRef, &win, weight, f.main.p, f.sM.p, ax, ay, f.main.p,
                          f.sS.p, bx, by, f.main.p, f.sK.p, kx, ky, f.key.p, f.wkey.p, f.sample.p, f.scratch.p);
  else
    diMotionCandidate_8u(f.centre.p, f.sC.p, f.sB.p, kRef, kRef, &win, weight, f.main.p, f.sM.p, ax, ay, f.main.p,
                         f.sS.p, bx, by, f.main.p, f.sK.p, kx, ky, f.key.p, f.wkey.p, f.sample.p, f.scratch.p);
  // Two costs along the path: d1 compares sM at a with sB, and d2 compares sS at b with sC.
  auto d1 = [&](int x, int y) { return absd<T>(f.c(f.sM, x, y, ax, ay), f.c(f.sB, x, y)); };
  auto d2 = [&](int x, int y) { return absd<T>(f.c(f.sS, x, y, bx, by), f.c(f.sC, x, y)); };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // In the ring the key is d1 alone; d2 enters only through the box mean of the inner area.
      int key = d1(x, y);
      if (inner(x, y)) {
        int s = 0;
        // Each sum saturates before it enters the 5x5 mean: byte costs of 200 and 100 count as
        // 255, not 300.
        for (int j = -2; j <= 2; ++j)
          for (int i = -2; i <= 2; ++i) s += sat<T>(d1(x + i, y + j) + d2(x + i, y + j));
        key = static_cast<int>(std::nearbyint(s / 25.0));
      }
      // d2 is averaged with the row below it. The last window row has no such neighbour inside the
      // window and takes d2 by itself.
      const int q = y < kH - 1 ? avg(d2(x, y), d2(x, y + 1)) : d2(x, y);
      // The weight key averages that value with the difference between sM at a and sK at the
      // mirrored place, so it tests the path on both sides of the pixel.
      int wk = avg(q, absd<T>(f.c(f.sM, x, y, ax, ay), f.c(f.sK, x, y, kx, ky)));
      if (weight != 64) {
        key = mul<T>(key, weight);
        wk = mul<T>(wk, weight);
      }
      ASSERT_EQ(f.key(x, y), key) << x << "," << y;
      ASSERT_EQ(f.wkey(x, y), wk) << x << "," << y;
      // The sample is copied from the main field at a, without averaging or weighting.
      ASSERT_EQ(f.sample(x, y), f.c(f.main, x, y, ax, ay)) << x << "," << y;
    }
}

TEST(DiKernels, SingleplaneSpatialPairMatchesItsFormula) {
  // Each sample type runs once with the neutral weight 64, which skips the multiplication, and
  // once with a weight and penalty that need it.
  checkSpatial<short>(64, 0, 1);
  checkSpatial<short>(87, 3, 2);
  checkSpatial<unsigned char>(64, 0, 3);
  checkSpatial<unsigned char>(121, 7, 4);
}

TEST(DiKernels, SingleplaneMotionSampleMatchesItsFormula) {
  checkMotion<short>(64, 5);
  checkMotion<short>(98, 6);
  checkMotion<unsigned char>(64, 7);
  checkMotion<unsigned char>(95, 8);
}

// Pictures have three planes here, while the fields used for matching keep a single one.
struct Fields3 {
  OwnedPlanes3<unsigned char> centre{kPlaneW, kPlaneH}, main{kPlaneW, kPlaneH}, second{kPlaneW, kPlaneH};
  OwnedPlane<unsigned char> sC{kPlaneW, kPlaneH}, sB{kPlaneW, kPlaneH}, sM{kPlaneW, kPlaneH}, sS{kPlaneW, kPlaneH},
      sK{kPlaneW, kPlaneH};
  OwnedPlane<unsigned char> key{kW, kH}, wkey{kW, kH}, scratch{kW, kH};
  OwnedPlanes3<unsigned char> sample{kW, kH};
  explicit Fields3(unsigned seed) {
    std::mt19937 rng(seed);
    for (auto* p : {&centre, &main, &second}) p->fillRandom(rng, 0, 255);
    for (auto* p : {&sC, &sB, &sM, &sS, &sK}) p->fillRandom(rng, 0, 255);
  }
  static int c(const OwnedPlane<unsigned char>& p, int x, int y, int dx = 0, int dy = 0) {
    return p(kRef + x + dx, kRef + y + dy);
  }
  // Same mapping as the overload above, with the plane number k in front.
  static int c(const OwnedPlanes3<unsigned char>& p, int k, int x, int y, int dx = 0, int dy = 0) {
    return p(k, kRef + x + dx, kRef + y + dy);
  }
};

using U8 = unsigned char;

// Averages the differences of planes 1 and 2 and scales them by cw / 64. Up to cw = 8 the term is
// dropped; at 9 a difference of 100 adds 14. The coordinates are plane coordinates, so callers add
// kRef themselves.
int chromaTerm(const OwnedPlanes3<U8>& a, int ax, int ay, const OwnedPlanes3<U8>& b, int bx, int by, int cw) {
  if (cw <= 8) return 0;
  const int t = avg(absd<U8>(a(1, ax, ay), b(1, bx, by)), absd<U8>(a(2, ax, ay), b(2, bx, by)));
  return cw != 64 ? mul<U8>(t, cw) : t;
}

TEST(DiKernels, ThreePlaneKernelsMatchTheirFormulas) {
  // Deviations at or below 0.8 leave the keys unsmoothed.
  for (int cw : {0, 8, 9, 64, 100})
    for (int weight : {64, 65, 128, 255}) {
      // Weights stay below 1000, so each combination gets its own seed.
      Fields3 f(static_cast<unsigned>(cw * 1000 + weight));
      const ImSize win(kW, kH);
      const int ax = -1, ay = 0, bx = 1, by = 1, penalty = 2;
      diSpatialCandidate_8uP3(f.centre.p, f.sC.p, f.sB.p, &win, 0.5f, static_cast<U8>(cw), static_cast<U8>(weight),
                              penalty, kRef, kRef, ax, ay, bx, by, f.key.p, f.wkey.p, f.sample.p, f.scratch.p);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int X = kRef + x, Y = kRef + y;
          const int m = avg(absd<U8>(Fields3::c(f.sC, x, y, ax, ay), Fields3::c(f.sB, x, y)),
                            absd<U8>(Fields3::c(f.sC, x, y, bx, by), Fields3::c(f.sB, x, y)));
          int wk = absd<U8>(f.centre(0, X + ax, Y + ay), f.centre(0, X + bx, Y + by));
          // The key takes the pair difference before the chroma term is added to wk on the next
          // line. Chroma thus reaches the weight key but not the selection key, and swapping the
          // two lines would change that.
          int key = sat<U8>(m + wk);
          wk = sat<U8>(wk + chromaTerm(f.centre, X + ax, Y + ay, f.centre, X + bx, Y + by, cw));
          if (weight != 64) {
            wk = mul<U8>(wk, weight);
            key = mul<U8>(key, weight);
          }
          ASSERT_EQ(f.key(x, y), sat<U8>(key + penalty)) << cw << " " << weight << " at " << x << "," << y;
          ASSERT_EQ(f.wkey(x, y), sat<U8>(wk + penalty)) << cw << " " << weight << " at " << x << "," << y;
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(f.sample(k, x, y), avg(f.centre(k, X + ax, Y + ay), f.centre(k, X + bx, Y + by)));
        }

      const int mx = 2, my = -1, sx = 4, sy = -2, kx = -2, ky = 1;
      diMotionCandidate_8uP3(f.centre.p, f.sC.p, f.sB.p, kRef, kRef, &win, 0.5f, static_cast<U8>(cw),
                             static_cast<U8>(weight), f.main.p, f.sM.p, mx, my, f.second.p, f.sS.p, sx, sy, f.main.p,
                             f.sK.p, kx, ky, f.key.p, f.wkey.p, f.sample.p, f.scratch.p);
      auto d2 = [&](int x, int y) { return absd<U8>(Fields3::c(f.sS, x, y, sx, sy), Fields3::c(f.sC, x, y)); };
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int X = kRef + x, Y = kRef + y;
          // Without smoothing the key is the saturated sum of both costs over the whole window,
          // edges included. The single-plane kernel differs: its ring uses the first cost alone.
          int key = sat<U8>(absd<U8>(Fields3::c(f.sM, x, y, mx, my), Fields3::c(f.sB, x, y)) + d2(x, y));
          const int q = y < kH - 1 ? avg(d2(x, y), d2(x, y + 1)) : d2(x, y);
          int wk = avg(q, absd<U8>(Fields3::c(f.sM, x, y, mx, my), Fields3::c(f.sK, x, y, kx, ky)));
          // Chroma is compared between the centre at the pixel and the second field at its own
          // displacement; the main field has no part in it.
          wk = sat<U8>(wk + chromaTerm(f.centre, X, Y, f.second, X + sx, Y + sy, cw));
          // The weights tried start at 64, so this condition agrees here with the inequality used
          // for the spatial kernel.
          if (weight > 64) {
            wk = mul<U8>(wk, weight);
            key = mul<U8>(key, weight);
          }
          ASSERT_EQ(f.key(x, y), key) << cw << " " << weight << " at " << x << "," << y;
          ASSERT_EQ(f.wkey(x, y), wk) << cw << " " << weight << " at " << x << "," << y;
          for (int k = 0; k < 3; ++k) ASSERT_EQ(f.sample(k, x, y), f.main(k, X + mx, Y + my));
        }
    }
}

TEST(DiKernels, TheFloatNearestPointEightSmoothsTheKey) {
  Fields3 f(11);
  const ImSize win(kW, kH);
  // Each call overwrites the planes of f, so the key is copied out. Zero chroma weight, neutral
  // weight and zero penalty leave the deviation as the one thing that varies.
  auto spatialKey = [&](float deviation) {
    diSpatialCandidate_8uP3(f.centre.p, f.sC.p, f.sB.p, &win, deviation, 0, 64, 0, kRef, kRef, -1, 0, 1, 1, f.key.p,
                            f.wkey.p, f.sample.p, f.scratch.p);
    std::vector<int> v;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) v.push_back(f.key(x, y));
    return v;
  };
  EXPECT_EQ(spatialKey(0.5f), spatialKey(0.79f));
  // As a float, 0.8f is slightly greater than 0.8, so it already passes a limit of 0.8 taken in
  // double precision, while 0.79f does not.
  EXPECT_NE(spatialKey(0.5f), spatialKey(0.8f));
}

// ---- Kernels without a caller -----------------------------------------------------------
int median5(int a, int b, int c, int d, int e) {
  // The third of five sorted values is the median; the array is local, so the arguments are not
  // disturbed.
  int v[5] = {a, b, c, d, e};
  std::sort(v, v + 5);
  return v[2];
}

// The key of the median kernels after the cross median over the inset window.
std::vector<int> crossMedian(const std::vector<int>& k) {
  // The copy keeps the one-sample border unfiltered. Medians are read from k and written to out,
  // so a filtered value does not feed into its neighbours.
  std::vector<int> out = k;
  for (int y = 1; y < kH - 1; ++y)
    for (int x = 1; x < kW - 1; ++x)
      out[y * kW + x] =
          median5(k[y * kW + x], k[y * kW + x - 1], k[y * kW + x + 1], k[(y - 1) * kW + x], k[(y + 1) * kW + x]);
  return out;
}

TEST(DiKernels, MedianKernelsMatchTheirFormulas) {
  for (int cw : {0, 64, 100})
    for (int weight : {64, 100}) {
      Fields3 f(static_cast<unsigned>(7 * cw + weight));
      const ImSize win(kW, kH);
      const int ax = -2, ay = 0, bx = 2, by = 1;
      diSpatialCandidateMedian_8uP3(f.centre.p, &win, 0.5f, static_cast<U8>(cw), static_cast<U8>(weight), kRef, kRef,
                                    ax, ay, bx, by, f.key.p, f.wkey.p, f.sample.p, f.scratch.p);
      std::vector<int> k(kW * kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int X = kRef + x, Y = kRef + y;
          // The median kernels have no separate match cost: the key is the luma difference of the
          // pair plus chroma, then weighted, and the median is taken last.
          int v = absd<U8>(f.centre(0, X + ax, Y + ay), f.centre(0, X + bx, Y + by));
          v = sat<U8>(v + chromaTerm(f.centre, X + ax, Y + ay, f.centre, X + bx, Y + by, cw));
          k[y * kW + x] = weight != 64 ? mul<U8>(v, weight) : v;
        }
      const auto med = crossMedian(k);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          ASSERT_EQ(f.key(x, y), med[y * kW + x]) << x << "," << y;
          // Both keys hold the same filtered values, unlike in the kernels above.
          ASSERT_EQ(f.wkey(x, y), med[y * kW + x]) << x << "," << y;
          ASSERT_EQ(f.sample(2, x, y),
                    avg(f.centre(2, kRef + x + ax, kRef + y + ay), f.centre(2, kRef + x + bx, kRef + y + by)));
        }

      // The pair form: R against R1 and R2 (here main, second and centre).
      diPairCandidateMedian_8uP3(f.centre.p, 0, 0, f.main.p, 1, -1, f.second.p, 0, 1, f.main.p, 2, 0, -1, 0, f.centre.p,
                                 0, 2, kRef, kRef, &win, 0.5f, static_cast<U8>(cw), static_cast<U8>(weight), f.key.p,
                                 f.wkey.p, f.sample.p, f.scratch.p);
      // Averages two cross-checks around the pixel: second at (0, 1) against main at (2, 0), and
      // second at (-1, 0) against centre at (0, 2).
      auto g = [&](int X, int Y) {
        return avg(absd<U8>(f.second(0, X, Y + 1), f.main(0, X + 2, Y)),
                   absd<U8>(f.second(0, X - 1, Y), f.centre(0, X, Y + 2)));
      };
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int X = kRef + x, Y = kRef + y;
          // The worst of the direct difference and the cross-checks of this row and the next one
          // counts, so one bad match is enough to raise the key. The last window row does without
          // the next one.
          int v = std::max(absd<U8>(f.centre(0, X, Y), f.main(0, X + 1, Y - 1)), g(X, Y));
          if (y < kH - 1) v = std::max(v, g(X, Y + 1));
          v = sat<U8>(v + chromaTerm(f.centre, X, Y, f.main, X + 1, Y - 1, cw));
          k[y * kW + x] = weight > 64 ? mul<U8>(v, weight) : v;
        }
      const auto med2 = crossMedian(k);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          ASSERT_EQ(f.key(x, y), med2[y * kW + x]) << "pair " << x << "," << y;
          ASSERT_EQ(f.wkey(x, y), med2[y * kW + x]) << "pair " << x << "," << y;
          // The sample averages the same two places that the direct difference compares: the
          // centre at the pixel and main at (1, -1).
          ASSERT_EQ(f.sample(0, x, y), avg(f.centre(0, kRef + x, kRef + y), f.main(0, kRef + x + 1, kRef + y - 1)));
        }
    }
}

// The fixed Gaussians of the smoothing kernels: a vertical pass rounded to 8 bits, then a
// horizontal one, on float sums in tap order; the frames keep the unsmoothed key.
std::vector<int> fixedSmooth(const std::vector<int>& k, const float* v, int vn, const float* h, int hn) {
  // Both buffers start as copies, so samples that a pass does not reach keep the key. A column
  // near the side comes from k in the result even where the vertical pass has filled mid.
  std::vector<int> mid = k, out = k;
  const int vr = vn / 2, hr = hn / 2;
  for (int y = vr; y < kH - vr; ++y)
    for (int x = 0; x < kW; ++x) {
      float s = 0;
      // The taps run from the lowest row upwards. The tables are symmetric, so the direction
      // matters only for the rounding of the float sum, which has to match exactly.
      for (int i = 0; i < vn; ++i) s += v[i] * static_cast<float>(k[(y + vr - i) * kW + x]);
      // The intermediate is rounded to a byte before the horizontal pass reads it. Rows 10, 20 and
      // 40 under the three-tap table give 22.7 and are stored as 23.
      mid[y * kW + x] = std::clamp(static_cast<int>(std::nearbyint(s)), 0, 255);
    }
  for (int y = vr; y < kH - vr; ++y)
    for (int x = hr; x < kW - hr; ++x) {
      float s = 0;
      for (int i = 0; i < hn; ++i) s += h[i] * static_cast<float>(mid[y * kW + x + hr - i]);
      out[y * kW + x] = std::clamp(static_cast<int>(std::nearbyint(s)), 0, 255);
    }
  return out;
}

TEST(DiKernels, SmoothingKernelsUseTheFixedGaussians) {
  // Each table sums to about 1, so flat areas keep their level. The spatial kernel pairs 3 taps
  // down with 5 across, the motion kernel 5 down with 9 across.
  const float t3[3] = {0.27407f, 0.45186f, 0.27407f}, t5[5] = {0.15247f, 0.22184f, 0.25138f, 0.22184f, 0.15247f};
  const float t9[9] = {0.081674f, 0.10165f, 0.11884f, 0.13052f, 0.13466f, 0.13052f, 0.11884f, 0.10165f, 0.081674f};
  Fields3 f(21);
  const ImSize win(kW, kH);
  const int ax = -1, ay = 0, bx = 1, by = 1;
  // Chroma weight 0, weight 64 and penalty 0 switch off the other steps, leaving the smoothing and
  // the pair difference to compare.
  diSpatialCandidateSmooth_8uP3(f.centre.p, f.sC.p, f.sB.p, &win, 3.0f, 0, 64, 0, kRef, kRef, ax, ay, bx, by, f.key.p,
                                f.wkey.p, f.sample.p, f.scratch.p);
  std::vector<int> m(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      m[y * kW + x] = avg(absd<U8>(Fields3::c(f.sC, x, y, ax, ay), Fields3::c(f.sB, x, y)),
                          absd<U8>(Fields3::c(f.sC, x, y, bx, by), Fields3::c(f.sB, x, y)));
  auto sm = fixedSmooth(m, t3, 3, t5, 5);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int wk = absd<U8>(f.centre(0, kRef + x + ax, kRef + y + ay), f.centre(0, kRef + x + bx, kRef + y + by));
      // The pair difference is added after the smoothing and stays sharp; wkey is that difference
      // alone.
      ASSERT_EQ(f.key(x, y), sat<U8>(sm[y * kW + x] + wk)) << x << "," << y;
      ASSERT_EQ(f.wkey(x, y), wk);
    }

  const int mx = 1, my = 0, sx = 2, sy = -1, kx = -1, ky = 0;
  diMotionCandidateSmooth_8uP3(f.centre.p, f.sC.p, f.sB.p, kRef, kRef, &win, 3.0f, 0, 64, f.main.p, f.sM.p, mx, my,
                               f.second.p, f.sS.p, sx, sy, f.main.p, f.sK.p, kx, ky, f.key.p, f.wkey.p, f.sample.p,
                               f.scratch.p);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      m[y * kW + x] = sat<U8>(absd<U8>(Fields3::c(f.sM, x, y, mx, my), Fields3::c(f.sB, x, y)) +
                              absd<U8>(Fields3::c(f.sS, x, y, sx, sy), Fields3::c(f.sC, x, y)));
  // On the 21 x 14 window these tables smooth columns 4 to 16 of rows 2 to 11; the frame around
  // them keeps the raw sum.
  sm = fixedSmooth(m, t5, 5, t9, 9);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      ASSERT_EQ(f.key(x, y), sm[y * kW + x]) << x << "," << y;
      ASSERT_EQ(f.sample(1, x, y), f.main(1, kRef + x + mx, kRef + y + my));
    }
}

}  // namespace
