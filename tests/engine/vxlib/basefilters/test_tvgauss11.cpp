// Gaussian kernels and filters against their formulas and a direct convolution; median
// filters by mask-size code against a median by sorting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "imagecheck.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"

namespace {

using imagecheck::fillRandom;

// ---- Plane helpers ----

template <class T>
T& at(const ImPlane<T>& p, int x, int y) {
  // The arguments are x then y, although the sample is reached row first. The reference is
  // writable even through a const plane, which the tests use to set single samples.
  return p.row(y)[x];
}

// A one-plane header over plane i that shares the set's samples and step. Filling the view fills
// the set; the set keeps ownership, so a view gets no PlaneRelease of its own.
template <class T>
ImPlane<T> view(const ImPlane3<T>& p, int i) {
  return ImPlane<T>{p.plane(i), p.step, p.size};
}

template <class T>
std::vector<double> samples(const ImPlane<T>& p) {
  // Samples are packed row by row without the plane's step, so (x, y) is at y * w + x in every
  // reference below. A double holds 8-bit, 16-bit and float samples exactly, which makes
  // comparisons with tolerance 0 meaningful.
  std::vector<double> v;
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) v.push_back(static_cast<double>(at(p, x, y)));
  return v;
}

template <class T>
void expectSamples(const ImPlane<T>& p, const std::vector<double>& want, double tol, const char* what) {
  // ASSERT_NEAR leaves only this helper at the first wrong sample; the calling test carries on
  // with its next check.
  const int w = p.size.width;
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_NEAR(static_cast<double>(at(p, x, y)), want[y * w + x], tol) << what << " at " << x << "," << y;
}

// With the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Using
// std::round here would shift exact halves by one level.
double roundHalfEven(double v) { return std::nearbyint(v); }

// ---- Reference separable smoothing ----

struct Kernel {
  // The weights in order, with the centre at index half() for an odd count: nine taps give half 4,
  // which is also the width of the border the kernel cannot fill.
  std::vector<double> taps;
  double divisor = 1.0;  // the sum for integer kernels; 1 for float ones
  bool integer = false;
  int half() const { return static_cast<int>(taps.size()) / 2; }
};

// The vertical pass (outer rows keep the plane's rows) and the horizontal pass (outer columns
// keep the plane's values from before), summed in double; integer kernels round to even.
std::vector<double> refSmooth(const std::vector<double>& p, int w, int h, const std::optional<Kernel>& ky,
                              const std::optional<Kernel>& kx) {
  auto apply = [](const Kernel& k, double sum) { return k.integer ? roundHalfEven(sum / k.divisor) : sum / k.divisor; };
  // Both copies start from the input because the two borders differ: rows a pass cannot reach stay
  // as they were in tmp, while the outer columns of out hold the values from before the vertical
  // pass, even where that pass changed tmp.
  std::vector<double> tmp = p, out = p;
  if (ky) {
    const int a = ky->half();
    for (int y = a; y < h - a; ++y)
      for (int x = 0; x < w; ++x) {
        double s = 0;
        // Tap 0 meets the row a below the centre and the last tap the row a above, as in a true
        // convolution. The kernels passed in are symmetric, so the direction does not alter the
        // sum.
        for (int i = 0; i < static_cast<int>(ky->taps.size()); ++i) s += ky->taps[i] * p[(y + a - i) * w + x];
        tmp[y * w + x] = apply(*ky, s);
      }
  }
  // Without a horizontal kernel the vertical result is returned whole, outer columns included.
  // With neither kernel this is just a copy of the input.
  if (!kx) return tmp;
  const int a = kx->half();
  for (int y = 0; y < h; ++y)
    for (int x = a; x < w - a; ++x) {
      double s = 0;
      // The sums run over the vertical pass's output, which integer kernels have already rounded.
      // Rounding therefore happens once per pass; a single rounding at the end would give
      // different levels.
      for (int i = 0; i < static_cast<int>(kx->taps.size()); ++i) s += kx->taps[i] * tmp[y * w + x + a - i];
      out[y * w + x] = apply(*kx, s);
    }
  return out;
}

std::optional<Kernel> nineTapRef(float sigma) {
  // A sigma of 0.4 or less means the axis is not filtered, and 0.4f itself counts as idle. Written
  // as a negated comparison, the test also sends a NaN sigma this way.
  if (!(sigma > 0.4f)) return std::nullopt;
  Kernel k;
  k.integer = true;
  k.divisor = 0;
  // The square is taken in single precision, unlike in computeGaussRef. Because the taps are
  // truncated, a tiny change in the exponent could move one of them by a whole unit.
  const float s2 = sigma * sigma;
  for (int d = -4; d <= 4; ++d) {
    // For sigma 1.5 the taps from the centre outwards are 512, 409, 210, 69 and 14, so the divisor
    // is 512 + 2 * 702 = 1916. Dividing by the sum of the truncated taps keeps a constant plane
    // constant.
    k.taps.push_back(std::trunc(512.0 * std::exp(-static_cast<double>(d * d) / (2.0 * s2))));
    k.divisor += k.taps.back();
  }
  return k;
}

std::optional<Kernel> computeGaussRef(float sigma, int n, bool integer) {
  if (!(sigma > 0.4f)) return std::nullopt;
  Kernel k;
  // The integer form truncates 512 times the Gaussian, while the float form keeps the raw values.
  // Either way the taps stay unnormalised and the divisor carries their sum.
  k.integer = integer;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const double d = i - n / 2, g = std::exp(-0.5 * d * d / (static_cast<double>(sigma) * sigma));
    k.taps.push_back(integer ? std::trunc(512.0 * g) : g);
    sum += k.taps.back();
  }
  k.divisor = sum;
  return k;
}

std::optional<Kernel> gaussianRef(double sigma, int half, int decimals) {
  Kernel k;
  // Taps are normalised first and rounded to the given decimals afterwards, with the divisor left
  // at 1, so a rounded row may miss a sum of 1. Sigma 0.5 with 4 decimals gives 0.7866, 0.1065,
  // 0.0003 and 0 from the centre outwards, which add up to 1.0002. Zero decimals means no
  // rounding.
  double sum = 0;
  for (int d = -half; d <= half; ++d) sum += std::exp(-d * d / (2 * sigma * sigma));
  for (int d = -half; d <= half; ++d) {
    const double v = std::exp(-d * d / (2 * sigma * sigma)) / sum;
    k.taps.push_back(decimals > 0 ? std::round(v * std::pow(10.0, decimals)) / std::pow(10.0, decimals) : v);
  }
  return k;
}

// ---- Kernels ----

TEST(GaussKernels, ComputeGaussFollowsItsFormula) {
  for (int n : {5, 6, 9, 17})
    for (float sigma : {0.5f, 1.5f, 3.0f}) {
      int taps[17];
      const int sum = computeGauss(taps, n, sigma);
      int want = 0;
      for (int i = 0; i < n; ++i) {
        // The division is an integer one, so an even length is lopsided: n = 6 covers the
        // distances -3 to 2, with its peak at index 3.
        const double d = i - n / 2;
        const int t = static_cast<int>(512.0 * std::exp(-0.5 * d * d / (static_cast<double>(sigma) * sigma)));
        EXPECT_EQ(taps[i], t) << "n " << n << " sigma " << sigma << " tap " << i;
        want += t;
      }
      EXPECT_EQ(taps[n / 2], 512);
      EXPECT_EQ(sum, want);

      float f[17];
      // The float overload is expected to normalise its taps to a sum of 1. Their scale is then no
      // longer known, so the shape is checked by the ratio of the first tap to the centre one,
      // where the scale cancels.
      computeGauss(f, n, sigma);
      float total = 0;
      for (int i = 0; i < n; ++i) total += f[i];
      EXPECT_NEAR(total, 1.0f, 1e-6f);
      EXPECT_NEAR(f[0] / f[n / 2], std::exp(-0.5 * (n / 2) * (n / 2) / (sigma * sigma)), 1e-6);
    }
  // The sevens are markers: a length of 0 must return 0 and write nothing.
  int taps[3] = {7, 7, 7};
  EXPECT_EQ(computeGauss(taps, 0, 1.0f), 0);
  EXPECT_EQ(taps[0], 7);
  // At sigma 0 the formula would divide 0 by 0 at the centre, so the expected result is its limit:
  // a sum of 512 with nothing in the outer tap.
  EXPECT_EQ(computeGauss(taps, 3, 0.0f), 512);  // the limit: an impulse
  EXPECT_EQ(taps[0], 0);
}

TEST(GaussKernels, SevenTapTableAndRowChoice) {
  for (int r = 0; r < 20; ++r) {
    // Row r holds sigma 0.5 + 0.1 r but is asked for with a sigma about 0.05 higher: 0.551 must
    // find the sigma-0.5 row and 2.451 the last one, sigma 2.4.
    const float* row = gauss7KernelForSigma(0.55f + 0.1f * r + 0.001f);
    const std::vector<double> want = gaussianRef(0.5 + 0.1 * r, 3, 4)->taps;
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(row[i], want[i], 1e-7) << "row " << r << " tap " << i;
  }
  const float* row0 = gauss7KernelForSigma(0.6f);
  EXPECT_FLOAT_EQ(row0[3], 0.7866f);
  EXPECT_FLOAT_EQ(gauss7KernelForSigma(2.5f)[0], 0.0887f);
  // A sigma does not get the row nearest to it: 0.6 still takes row 0, and 1.0 takes row 4, which
  // was made for 0.9. From 2.5 upwards the choice stays on row 19.
  const std::pair<float, int> choice[] = {{0.41f, 0}, {0.63f, 0}, {0.6f, 0},  {0.7f, 1},
                                          {1.0f, 4},  {2.5f, 19}, {10.0f, 19}};
  // Pointers are compared here, not taps, so both calls have to return the same row of one table.
  for (auto [sigma, row] : choice)
    EXPECT_EQ(gauss7KernelForSigma(sigma), gauss7KernelForSigma(0.55f + 0.1f * row + 0.001f)) << sigma;
}

// ---- Gaussian filters ----

TEST(GaussFilter, NineTapMatchesDirectConvolution) {
  // The pairs cover both passes, the vertical one alone (0.3 across), the horizontal one alone
  // (0.4 down, exactly the idle limit) and nearly flat kernels at sigma 10.
  const std::pair<float, float> sigmas[] = {{1.5f, 0.8f}, {0.3f, 2.0f}, {1.2f, 0.4f}, {10.0f, 10.0f}};
  const int w = 23, h = 14;
  std::mt19937 rng(9);
  for (auto [sx, sy] : sigmas) {
    const auto kx = nineTapRef(sx), ky = nineTapRef(sy);
    // 8-bit, own and caller's temporary.
    for (bool ownTmp : {true, false}) {
      ImPlane<unsigned char> p, tmp;
      PlaneRelease<ImPlane<unsigned char>> r1(p), r2(tmp);
      allocPlane(p, w, h);
      allocPlane(tmp, w + 3, h + 1);  // a larger temporary is fine
      fillRandom(p, rng, 0, 255);
      // The reference is worked out before the call because the filter overwrites its plane. Mind
      // the order of the axes: refSmooth takes the vertical kernel first, the filters take the
      // horizontal sigma first.
      const std::vector<double> want = refSmooth(samples(p), w, h, ky, kx);
      EXPECT_EQ(ownTmp ? guass9Filter(p, sx, sy) : guass9Filter(p, sx, sy, tmp), 1);
      expectSamples(p, want, 0, "8-bit");
    }
    // 16-bit, own and caller's temporary.
    for (bool ownTmp : {true, false}) {
      ImPlane<short> p, tmp;
      PlaneRelease<ImPlane<short>> r1(p), r2(tmp);
      allocPlane(p, w, h);
      allocPlane(tmp, w, h);
      // The full signed range is allowed, since a weighted mean with taps of 0 or more cannot
      // leave the range of its inputs.
      fillRandom(p, rng, -32768, 32767);
      const std::vector<double> want = refSmooth(samples(p), w, h, ky, kx);
      EXPECT_EQ(ownTmp ? guass9Filter(p, sx, sy) : guass9Filter(p, sx, sy, tmp), 1);
      expectSamples(p, want, 0, "16-bit");
    }
    // Plane 0 of an 8-bit set into a separate destination, whose outer columns keep their
    // content after a horizontal pass.
    {
      ImPlane3<unsigned char> src(w, h);
      ImPlane<unsigned char> dst, tmp;
      PlaneRelease<ImPlane3<unsigned char>> r1(src);
      PlaneRelease<ImPlane<unsigned char>> r2(dst), r3(tmp);
      allocPlane(dst, w, h);
      allocPlane(tmp, w, h);
      fillRandom(view(src, 0), rng, 0, 255);
      setPlane<unsigned char>(3, dst);
      std::vector<double> want = refSmooth(samples(view(src, 0)), w, h, ky, kx);
      // The reference puts the source's values in the four outer columns, but a separate
      // destination is expected to keep its own fill of 3 there. When the horizontal pass is idle
      // the vertical result fills every column, so nothing is replaced.
      if (kx)
        for (int y = 0; y < h; ++y)
          for (int x : {0, 1, 2, 3, w - 4, w - 3, w - 2, w - 1}) want[y * w + x] = 3;
      EXPECT_EQ(guass9Filter(src, sx, sy, dst, tmp), 1);
      expectSamples(dst, want, 0, "set to plane");
    }
  }
}

TEST(GaussFilter, NineTapThreePlanesUseTheirOwnSigmas) {
  // Each plane takes a different path: plane 0 runs both passes, plane 1 only the vertical one and
  // plane 2 only the horizontal one. A sigma taken from the wrong plane would therefore show.
  const float sx[3] = {1.0f, 0.2f, 2.0f}, sy[3] = {0.9f, 1.7f, 0.1f};
  const int w = 12, h = 10;
  std::mt19937 rng(4);
  // Form 0 filters the 16-bit set without a given temporary, form 1 does so with one, and form 2
  // filters the 8-bit set. Both sets are filled each time, but only the one in use is filtered and
  // compared.
  for (int form = 0; form < 3; ++form) {
    ImPlane3<short> p16(w, h);
    ImPlane3<unsigned char> p8(w, h);
    ImPlane<short> t16;
    ImPlane<unsigned char> t8;
    PlaneRelease<ImPlane3<short>> r1(p16);
    PlaneRelease<ImPlane3<unsigned char>> r2(p8);
    PlaneRelease<ImPlane<short>> r3(t16);
    PlaneRelease<ImPlane<unsigned char>> r4(t8);
    allocPlane(t16, w, h);
    allocPlane(t8, w, h);
    std::vector<std::vector<double>> want;
    for (int i = 0; i < 3; ++i) {
      fillRandom(view(p16, i), rng, -1000, 30000);
      fillRandom(view(p8, i), rng, 0, 255);
      want.push_back(form == 2 ? refSmooth(samples(view(p8, i)), w, h, nineTapRef(sy[i]), nineTapRef(sx[i]))
                               : refSmooth(samples(view(p16, i)), w, h, nineTapRef(sy[i]), nineTapRef(sx[i])));
    }
    const int result = form == 0   ? guass9Filter3P(p16, sx, sy)
                       : form == 1 ? guass9Filter3P(p16, sx, sy, t16)
                                   : guass9Filter3P(p8, sx, sy, t8);
    EXPECT_EQ(result, 1);
    for (int i = 0; i < 3; ++i) {
      if (form == 2)
        expectSamples(view(p8, i), want[i], 0, "8-bit set");
      else
        expectSamples(view(p16, i), want[i], 0, "16-bit set");
    }
  }
}

TEST(GaussFilter, IntegerFloatFilterAndItsBandWidth) {
  struct Case {
    float sx, sy;
    // nX and nY are the expected kernel lengths, 0 for an idle axis, and band is half the longer
    // one: lengths 0 and 9 give 4. Sigma 1.0 expects 5 taps across but 7 down, so the two length
    // rules cannot be swapped.
    int nX, nY, band;
  };
  const Case cases[] = {{1.0f, 1.0f, 5, 7, 3}, {1.5f, 0.3f, 7, 0, 3}, {0.3f, 1.5f, 0, 9, 4}, {5.0f, 5.0f, 17, 17, 8}};
  const int w = 40, h = 31;
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    ImPlane<float> p;
    PlaneRelease<ImPlane<float>> r(p);
    allocPlane(p, w, h);
    // The upper bound keeps each sample within a short, so that the trip through 16 bits only
    // rounds and does not clamp.
    std::uniform_real_distribution<float> d(0.0f, 32767.0f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(p, x, y) = d(rng);
    // Rounding comes before the reference filter because the whole plane passes through 16 bits.
    // The border samples, which no kernel reaches, are thus expected back as whole numbers too.
    std::vector<double> q = samples(p);
    for (double& v : q) v = roundHalfEven(v);
    const auto ky = c.nY ? computeGaussRef(c.sy, c.nY, true) : std::nullopt;
    const auto kx = c.nX ? computeGaussRef(c.sx, c.nX, true) : std::nullopt;
    const std::vector<double> want = refSmooth(q, w, h, ky, kx);
    EXPECT_EQ(guassFilter(p, c.sx, c.sy), c.band) << c.sx << " " << c.sy;
    expectSamples(p, want, 0, "through 16 bits");
  }
}

TEST(GaussFilter, FloatThreePlanesAndTheirKernelLength) {
  const int w = 41, h = 37;
  std::mt19937 rng(21);
  for (float sigma : {0.5f, 1.4f, 6.0f}) {
    // Clearing the lowest bit and adding 3 gives an odd length. For sigma 0.5 that is 0 + 3,
    // raised to 5; for 1.4 it is 4 + 3 = 7; for 6.0 it is 18 + 3 = 21, cut to 17.
    const int n = std::clamp((static_cast<int>(3 * sigma) & ~1) + 3, 5, 17);  // 5, 7, 17
    const auto k = computeGaussRef(sigma, n, false);
    for (bool ownTmp : {true, false}) {
      ImPlane3<float> src(w, h), dst(w, h);
      ImPlane<float> tmp;
      PlaneRelease<ImPlane3<float>> r1(src), r2(dst);
      PlaneRelease<ImPlane<float>> r3(tmp);
      allocPlane(tmp, w, h);
      setPlanes3(-5.0f, dst);
      std::vector<std::vector<double>> want;
      for (int i = 0; i < 3; ++i) {
        fillRandom(view(src, i), rng, 0, 1000);
        want.push_back(refSmooth(samples(view(src, i)), w, h, k, k));
        // Only the outer columns are masked. The outer rows of the destination do get written: the
        // vertical pass leaves the source's rows there and the horizontal pass then smooths them.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (x < n / 2 || x >= w - n / 2) want[i][y * w + x] = -5.0;  // dst's frame keeps its content
      }
      EXPECT_EQ(ownTmp ? guassFilter(src, dst, sigma) : guassFilter(src, dst, sigma, tmp), 1);
      for (int i = 0; i < 3; ++i) expectSamples(view(dst, i), want[i], 2e-3, "float set");  // float sums of ~1000
    }
  }
}

TEST(GaussFilter, SeventeenAndSevenTapFloatFilters) {
  const int w = 30, h = 26;
  std::mt19937 rng(5);
  // Indexed by type - 1: the sigma that each of the types 1 to 5 has to stand for.
  const double sigmas[] = {1, 2.5, 4, 2, 5};
  for (int type = 1; type <= 5; ++type) {
    ImPlane<float> src, dst, tmp;
    PlaneRelease<ImPlane<float>> r1(src), r2(dst), r3(tmp);
    allocPlane(src, w, h);
    allocPlane(dst, w, h);
    allocPlane(tmp, w, h);
    fillRandom(src, rng, 0, 1000);
    // The sources are filled from 0 upwards, so a weighted mean cannot produce -1, and a sample
    // still at -1 was not written.
    setPlane(-1.0f, dst);
    const auto k = gaussianRef(sigmas[type - 1], 8, 0);
    std::vector<double> want = refSmooth(samples(src), w, h, k, k);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (x < 8 || y < 8 || x >= w - 8 || y >= h - 8) want[y * w + x] = -1.0;  // the frame is not written
    gauss17FilterByType_32f(src, dst, type, tmp);
    // Taps stored to six significant digits (each off by up to 5e-6 of itself), two passes.
    expectSamples(dst, want, 1e-2, "17-tap");
  }
  // The impulse response is the outer product of the stored kernel with itself: every tap
  // within its six significant digits of the normalised Gaussian.
  for (int type = 1; type <= 5; ++type) {
    ImPlane<float> src, dst, tmp;
    PlaneRelease<ImPlane<float>> r1(src), r2(dst), r3(tmp);
    // A side of 33 is 8 + 17 + 8: the impulse at 16 spreads over 8 to 24, exactly the part that a
    // filter with a frame of 8 writes. On a smaller plane the outer taps would fall into the frame
    // unseen.
    allocPlane(src, 33, 33);
    allocPlane(dst, 33, 33);
    allocPlane(tmp, 33, 33);
    setPlane(0.0f, src);
    at(src, 16, 16) = 1.0f;
    gauss17FilterByType_32f(src, dst, type, tmp);
    std::vector<double> k = gaussianRef(sigmas[type - 1], 8, 0)->taps;
    // For sigma 1 the formula gives about 5e-15 at distance 8, whereas the kernel is expected to
    // hold 1e-14 there. The reference is replaced at both ends, as the relative tolerance below
    // would reject the difference.
    if (type == 1) k.front() = k.back() = 1e-14;
    for (int dy = -8; dy <= 8; ++dy)
      for (int dx = -8; dx <= 8; ++dx) {
        const double want = k[8 + dx] * k[8 + dy];
        // Two taps, each off by up to 5e-6 of itself, put their product off by about 1e-5, and the
        // rest of the 1.2e-5 is room for float arithmetic. Being relative, the tolerance tests the
        // tiny corner products as strictly as the centre.
        ASSERT_NEAR(at(dst, 16 + dx, 16 + dy), want, want * 1.2e-5) << "type " << type << " at " << dx << "," << dy;
      }
  }
  for (int type : {0, 6}) {
    ImPlane<float> src, dst, tmp;
    PlaneRelease<ImPlane<float>> r1(src), r2(dst), r3(tmp);
    allocPlane(src, w, h);
    allocPlane(dst, w, h);
    allocPlane(tmp, w, h);
    setPlane(1.0f, src);
    setPlane(2.0f, dst);
    gauss17FilterByType_32f(src, dst, type, tmp);
    expectSamples(dst, std::vector<double>(w * h, 2.0), 0, "unknown type");
  }

  // 7-tap: the sigma-0.5 row for 0.41 (vertical only), the sigma-2.4 row for 10.
  ImPlane<float> p;
  PlaneRelease<ImPlane<float>> r(p);
  allocPlane(p, w, h);
  fillRandom(p, rng, 0, 1000);
  const auto k05 = gaussianRef(0.5, 3, 4), k24 = gaussianRef(2.4, 3, 4);
  const std::vector<double> want = refSmooth(samples(p), w, h, k05, k24);
  EXPECT_EQ(gauss7Filter_32f(p, 10.0f, 0.41f), 1);
  expectSamples(p, want, 2e-3, "7-tap");
}

// Every form on a constant plane: the whole plane stays at the constant (float kernels
// within the rounding of their stored taps).
TEST(GaussFilter, ConstantPlanesStayConstant) {
  const int w = 33, h = 29;
  const float sx[3] = {1.0f, 2.0f, 0.3f}, sy[3] = {3.0f, 0.7f, 1.1f};
  // Runs one 8-bit form on a plane of 201. An integer kernel's sum is the constant times the
  // divisor, so the division gives the constant back exactly and the tolerance can be 0.
  auto constant8 = [&](const std::function<int(ImPlane<unsigned char>&)>& f) {
    ImPlane<unsigned char> p;
    PlaneRelease<ImPlane<unsigned char>> r(p);
    allocPlane(p, w, h);
    setPlane<unsigned char>(201, p);
    EXPECT_EQ(f(p), 1);
    expectSamples(p, std::vector<double>(w * h, 201), 0, "8-bit");
  };
  auto constant16 = [&](const std::function<int(ImPlane<short>&)>& f) {
    ImPlane<short> p;
    PlaneRelease<ImPlane<short>> r(p);
    allocPlane(p, w, h);
    setPlane<short>(-12345, p);
    EXPECT_EQ(f(p), 1);
    expectSamples(p, std::vector<double>(w * h, -12345), 0, "16-bit");
  };
  ImPlane<unsigned char> t8;
  ImPlane<short> t16;
  PlaneRelease<ImPlane<unsigned char>> r8(t8);
  PlaneRelease<ImPlane<short>> r16(t16);
  allocPlane(t8, w, h);
  allocPlane(t16, w, h);
  constant8([&](auto& p) { return guass9Filter(p, 1.3f, 2.2f); });
  constant8([&](auto& p) { return guass9Filter(p, 1.3f, 2.2f, t8); });
  constant16([&](auto& p) { return guass9Filter(p, 0.9f, 3.0f); });
  constant16([&](auto& p) { return guass9Filter(p, 0.9f, 3.0f, t16); });
  constant8([&](auto& p) {
    ImPlane3<unsigned char> set(w, h);
    PlaneRelease<ImPlane3<unsigned char>> r(set);
    const unsigned char v[3] = {201, 201, 201};
    setPlanes3(v, set);
    // p is only the destination here. It already holds 201, so the outer columns that the
    // horizontal pass leaves alone agree with the filtered ones.
    const int a = guass9Filter(set, 1.0f, 1.0f, p, t8);
    const int b = guass9Filter3P(set, sx, sy, t8);
    return a == 1 && b == 1 && at(view(set, 2), w - 1, h - 1) == 201 ? 1 : 0;
  });
  constant16([&](auto& p) {
    ImPlane3<short> set(w, h);
    PlaneRelease<ImPlane3<short>> r(set);
    setPlanes3<short>(-12345, set);
    const int a = guass9Filter3P(set, sx, sy);
    const int b = guass9Filter3P(set, sx, sy, t16);
    // The middle plane, filtered twice by now, is copied into p so that constant16 checks all of
    // its samples after the lambda returns.
    copyPlane(view(set, 1), p);
    return a == 1 && b == 1 ? 1 : 0;
  });

  ImPlane<float> f;
  PlaneRelease<ImPlane<float>> rf(f);
  allocPlane(f, w, h);
  setPlane(30000.0f, f);
  EXPECT_EQ(guassFilter(f, 2.5f, 1.2f), 5);
  expectSamples(f, std::vector<double>(w * h, 30000.0), 0, "through 16 bits");
  setPlane(1000.0f, f);
  EXPECT_EQ(gauss7Filter_32f(f, 1.7f, 2.4f), 1);
  // Both passes together can be off by 1.0002 * 1.0002 - 1, about 4e-4 of the constant, which the
  // allowed 5e-4 covers.
  expectSamples(f, std::vector<double>(w * h, 1000.0), 1000 * 5e-4, "7-tap");  // rows sum to 1 +- 0.0002
  ImPlane3<float> s3(w, h), d3(w, h);
  PlaneRelease<ImPlane3<float>> rs(s3), rd(d3);
  setPlanes3(1000.0f, s3);
  // The destination starts at the same constant because its outer columns are not written and are
  // compared as well.
  setPlanes3(1000.0f, d3);
  EXPECT_EQ(guassFilter(s3, d3, 2.2f), 1);
  EXPECT_EQ(guassFilter(s3, s3, 4.0f, f), 1);  // in place
  for (int i = 0; i < 3; ++i) {
    expectSamples(view(d3, i), std::vector<double>(w * h, 1000.0), 1e-3, "float set");
    expectSamples(view(s3, i), std::vector<double>(w * h, 1000.0), 1e-3, "float set in place");
  }
  ImPlane<float> dst;
  PlaneRelease<ImPlane<float>> rdst(dst);
  allocPlane(dst, w, h);
  // Filled beforehand for the frame of 8 samples, which the 17-tap filter leaves as it finds it.
  setPlane(1000.0f, dst);
  setPlane(1000.0f, f);
  gauss17FilterByType_32f(view(s3, 0), dst, 3, f);
  expectSamples(dst, std::vector<double>(w * h, 1000.0), 1e-2, "17-tap");  // six-digit taps
}

TEST(GaussFilter, IdleSigmasAndOneAxisPasses) {
  const int w = 20, h = 16;
  std::mt19937 rng(8);
  ImPlane<short> p, tmp;
  PlaneRelease<ImPlane<short>> r1(p), r2(tmp);
  allocPlane(p, w, h);
  allocPlane(tmp, w, h);
  fillRandom(p, rng, 0, 30000);
  const std::vector<double> before = samples(p);

  // 0.4 itself is idle; nothing changes and 0 comes back.
  EXPECT_EQ(guass9Filter(p, 0.4f, 0.4f), 0);
  EXPECT_EQ(guass9Filter(p, 0.1f, 0.0f, tmp), 0);
  const float idle[3] = {0.4f, 0.2f, 0.0f};
  ImPlane3<short> set(w, h);
  PlaneRelease<ImPlane3<short>> r3(set);
  EXPECT_EQ(guass9Filter3P(set, idle, idle), 0);
  ImPlane<float> f;
  PlaneRelease<ImPlane<float>> r4(f);
  allocPlane(f, w, h);
  // The fraction matters: if an idle call still sent the plane through 16 bits, 7.25 would come
  // back as 7.
  setPlane(7.25f, f);
  EXPECT_EQ(guassFilter(f, 0.3f, 0.4f), 0);
  EXPECT_EQ(gauss7Filter_32f(f, 0.3f, 0.4f), 1);  // copies twice
  expectSamples(f, std::vector<double>(w * h, 7.25), 0, "idle float");
  expectSamples(p, before, 0, "idle");

  // Horizontal only: the four outer columns are the plane's own.
  EXPECT_EQ(guass9Filter(p, 2.0f, 0.2f, tmp), 1);
  for (int y = 0; y < h; ++y)
    for (int x : {0, 3, w - 4, w - 1}) ASSERT_EQ(at(p, x, y), before[y * w + x]);
  // Vertical only: the temporary, outer rows included, comes back whole.
  fillRandom(p, rng, 0, 30000);
  // The plane has just been refilled, so the earlier copy no longer describes it.
  const std::vector<double> again = samples(p);
  EXPECT_EQ(guass9Filter(p, 0.2f, 2.0f, tmp), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(at(tmp, x, y), at(p, x, y));
  for (int y : {0, 3, h - 4, h - 1})
    for (int x = 0; x < w; ++x) ASSERT_EQ(at(p, x, y), again[y * w + x]);
}

TEST(GaussFilter, TooSmallPlanesAndTemporariesAreRefused) {
  ImPlane<unsigned char> p, tmp;
  PlaneRelease<ImPlane<unsigned char>> r1(p), r2(tmp);
  allocPlane(p, 8, 20);
  allocPlane(tmp, 8, 19);
  setPlane<unsigned char>(9, p);
  // A spike on a flat plane makes any smoothing visible; without it, a pass that ran despite the
  // refusal would leave the plane looking untouched.
  p.row(10)[4] = 200;
  const std::vector<double> before = samples(p);
  EXPECT_EQ(guass9Filter(p, 1.0f, 1.0f), 0);       // 8 columns for 9 taps
  EXPECT_EQ(guass9Filter(p, 0.2f, 1.0f, tmp), 0);  // temporary one row short
  expectSamples(p, before, 0, "refused");
  ImPlane<unsigned char> alias = p;  // a temporary on the plane's own block
  EXPECT_EQ(guass9Filter(p, 0.2f, 1.0f, alias), 0);
  expectSamples(p, before, 0, "refused");
  // Only the axes in use have to fit: with the horizontal sigma idle, 8 columns do not matter and
  // 20 rows are enough for nine taps.
  EXPECT_EQ(guass9Filter(p, 0.2f, 1.0f), 1);  // the vertical pass alone fits
  EXPECT_NE(at(p, 4, 10), 200);

  ImPlane<float> f, dst, ftmp;
  PlaneRelease<ImPlane<float>> r3(f), r4(dst), r5(ftmp);
  // One column too few for 17 taps, while the 40 rows would do, so the refusal must come from the
  // width alone.
  allocPlane(f, 16, 40);
  allocPlane(dst, 16, 40);
  allocPlane(ftmp, 16, 40);
  setPlane(1.0f, f);
  setPlane(3.0f, dst);
  gauss17FilterByType_32f(f, dst, 1, ftmp);
  expectSamples(dst, std::vector<double>(16 * 40, 3.0), 0, "17-tap refused");
  EXPECT_EQ(guassFilter(f, 5.0f, 0.0f), 0);  // 17 taps across 16 columns
  EXPECT_EQ(gauss7Filter_32f(f, 0.0f, 1.0f), 1);
}

// ---- Medians by mask-size code ----

double bruteMedian(const std::vector<double>& p, int w, int x, int y, int code) {
  std::vector<double> s;
  if (code == 1) {
    for (int d = -1; d <= 1; ++d) s.push_back(p[(y + d) * w + x]);
    s.push_back(p[y * w + x - 1]);
    s.push_back(p[y * w + x + 1]);
  } else {
    // Code 1 is the five-sample cross handled above; codes 2, 3 and 4 are squares of 3, 5 and 7
    // with radius 1, 2 and 3. The caller has to stay that far from the edges, as nothing is
    // clamped here.
    const int r = code == 2 ? 1 : code - 1;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) s.push_back(p[(y + dy) * w + x + dx]);
  }
  std::sort(s.begin(), s.end());
  // The masks hold 5, 9, 25 or 49 samples, all odd counts, so this index is the true middle and no
  // averaging is needed.
  return s[s.size() / 2];
}

// The median of `before` inside, `before` itself in the band of the code's radius.
std::vector<double> refMedian(const std::vector<double>& before, int w, int h, int code) {
  // Codes outside 1 to 4 stand for no filtering, so the input itself is the expected result.
  if (code < 1 || code > 4) return before;
  const int r = code <= 2 ? 1 : code - 1;
  std::vector<double> out = before;
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) out[y * w + x] = bruteMedian(before, w, x, y, code);
  return out;
}

TEST(MedianBySize, EveryCodeMatchesSortingAndKeepsTheBand) {
  const int w = 29, h = 13;
  std::mt19937 rng(17);
  // Codes 0 and 5 lie just outside the known ones: they still have to return 1 and leave the plane
  // unchanged.
  for (int code = 0; code <= 5; ++code) {
    for (bool ownTmp : {true, false}) {
      ImPlane<unsigned char> p8, t8;
      ImPlane<short> p16, t16;
      PlaneRelease<ImPlane<unsigned char>> r1(p8), r2(t8);
      PlaneRelease<ImPlane<short>> r3(p16), r4(t16);
      allocPlane(p8, w, h);
      allocPlane(p16, w, h);
      allocPlane(t16, 3, 3);  // re-sized by the call
      fillRandom(p8, rng, 0, 255);
      fillRandom(p16, rng, -32768, 32767);
      const std::vector<double> b8 = samples(p8), b16 = samples(p16);
      EXPECT_EQ(ownTmp ? medianFilterBySize(p8, code) : medianFilterBySize(p8, code, t8), 1);
      EXPECT_EQ(ownTmp ? medianFilterBySize(p16, code) : medianFilterBySize(p16, code, t16), 1);
      expectSamples(p8, refMedian(b8, w, h, code), 0, "8-bit");
      expectSamples(p16, refMedian(b16, w, h, code), 0, "16-bit");
      if (!ownTmp) {  // the caller's temporary holds the unfiltered plane, for every code
        expectSamples(t8, b8, 0, "8-bit temporary");
        expectSamples(t16, b16, 0, "16-bit temporary");
      }
    }
    ImPlane<float> f;
    ImPlane3<short> s3(w, h);
    ImPlane3<float> f3(w, h);
    PlaneRelease<ImPlane<float>> r5(f);
    PlaneRelease<ImPlane3<short>> r6(s3);
    PlaneRelease<ImPlane3<float>> r7(f3);
    allocPlane(f, w, h);
    fillRandom(f, rng, 0, 32767);
    const std::vector<double> bf = samples(f);
    EXPECT_EQ(medianFilterBySize(f, code), 1);
    expectSamples(f, refMedian(bf, w, h, code), 0, "float");
    std::vector<std::vector<double>> b3, bf3;
    // As code goes from 0 to 5, the middle entry runs 4, 3, 2, 1, 0, 4, so the second plane meets
    // the codes in the opposite order to the first.
    const int codes[3] = {code, 4 - code % 5, 2};  // a different code on each plane
    for (int i = 0; i < 3; ++i) {
      fillRandom(view(s3, i), rng, -500, 500);
      fillRandom(view(f3, i), rng, -500, 500);
      b3.push_back(samples(view(s3, i)));
      bf3.push_back(samples(view(f3, i)));
    }
    EXPECT_EQ(medianFilterBySize(s3, code), 1);
    EXPECT_EQ(medianFilterBySize(f3, codes), 1);
    for (int i = 0; i < 3; ++i) {
      expectSamples(view(s3, i), refMedian(b3[i], w, h, code), 0, "16-bit set");
      expectSamples(view(f3, i), refMedian(bf3[i], w, h, codes[i]), 0, "float set");
    }
  }
}

TEST(MedianBySize, CrossAndSquareOnSpikesAndLines) {
  ImPlane<short> p;
  PlaneRelease<ImPlane<short>> r(p);
  allocPlane(p, 9, 7);
  setPlane<short>(100, p);
  at(p, 4, 3) = 30000;
  EXPECT_EQ(medianFilterBySize(p, 1), 1);
  EXPECT_EQ(at(p, 4, 3), 100);

  for (int code : {1, 2}) {
    setPlane<short>(100, p);
    // At the centre of the line the cross sees 900 three times out of five and keeps it, while the
    // 3x3 square sees it three times out of nine and returns 100.
    for (int x = 0; x < 9; ++x) at(p, x, 3) = 900;
    medianFilterBySize(p, code);
    EXPECT_EQ(at(p, 4, 3), code == 1 ? 900 : 100) << code;
  }
}

TEST(MedianBySize, FloatPlanesAreQuantisedTo16Bits) {
  ImPlane<float> f;
  PlaneRelease<ImPlane<float>> r(f);
  allocPlane(f, 6, 6);
  setPlane(0.4f, f);
  at(f, 0, 0) = 0.6f;  // in the band: the median does not touch it
  at(f, 5, 5) = 40000.0f;
  at(f, 2, 2) = -40000.0f;
  at(f, 3, 3) = 0.6f;
  // Rounding turns 0.4 into 0 and 0.6 into 1, and 40000 is held at 32767. The corners lie in the
  // band and show these values directly. Around (1, 1) there are seven zeros, a single 1 and one
  // large negative value, so the median is 0.
  EXPECT_EQ(medianFilterBySize(f, 2), 1);
  EXPECT_EQ(at(f, 0, 0), 1.0f);
  EXPECT_EQ(at(f, 5, 5), 32767.0f);
  EXPECT_EQ(at(f, 1, 1), 0.0f);
  EXPECT_EQ(at(f, 3, 3), 0.0f);

  setPlane(0.4f, f);  // an unknown code leaves the float plane as it is
  EXPECT_EQ(medianFilterBySize(f, 7), 1);
  EXPECT_EQ(at(f, 2, 2), 0.4f);
}

TEST(MedianBySize, PlanesSmallerThanTheMaskAreRefused) {
  ImPlane<unsigned char> p, tmp;
  PlaneRelease<ImPlane<unsigned char>> r1(p), r2(tmp);
  allocPlane(p, 4, 9);
  allocPlane(tmp, 2, 2);
  setPlane<unsigned char>(5, p);
  at(p, 2, 4) = 250;
  // Size and content mark the temporary: a refused call must not have re-sized or written it, so
  // the check of the mask has to come first.
  setPlane<unsigned char>(1, tmp);
  EXPECT_EQ(medianFilterBySize(p, 3, tmp), 0);  // 5x5 on 4 columns
  EXPECT_EQ(medianFilterBySize(p, 4), 0);
  EXPECT_EQ(at(p, 2, 4), 250);
  EXPECT_EQ(tmp.size, ImSize(2, 2));
  EXPECT_EQ(at(tmp, 0, 0), 1);
  ImPlane<unsigned char> alias = p;  // re-sizing this temporary would release the plane's block
  // The smaller size is what would make the call re-size this temporary, which still points at the
  // plane's own block.
  alias.size = ImSize(2, 2);
  EXPECT_EQ(medianFilterBySize(p, 2, alias), 0);
  EXPECT_EQ(medianFilterBySize(p, 2), 1);  // 3x3 fits
  EXPECT_EQ(at(p, 2, 4), 5);

  ImPlane3<float> f3(4, 9);
  PlaneRelease<ImPlane3<float>> r3(f3);
  setPlanes3(0.4f, f3);
  // Plane 0 on its own would fit, and rounding would turn its 0.4 into 0. Finding 0.4 afterwards
  // shows that the sizes are checked for the set before a plane is changed.
  const int codes[3] = {1, 3, 0};  // plane 1 cannot take 5x5: nothing is done
  EXPECT_EQ(medianFilterBySize(f3, codes), 0);
  EXPECT_EQ(at(view(f3, 0), 1, 1), 0.4f);
}

}  // namespace
