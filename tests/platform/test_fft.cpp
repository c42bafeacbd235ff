/*
 * Checks the two-dimensional complex FFT against a direct double-precision DFT and by a forward
 * and inverse round trip. Random samples are stored twice, packed for the reference and with
 * padded rows for the library, and the outputs are compared bin by bin within a tolerance. Fft2D
 * has to be given its size and normalisation by a successful init before it can transform; after
 * that, one object serves both directions. The last test also covers calls that must be refused
 * and must leave the data unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "imaging/fft.h"

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// Direct DFT in double: sign -1 forward, +1 inverse.
std::vector<cd> directDft(const std::vector<cf>& x, int w, int h, int sign) {
  // Each output bin sums over all inputs, so the cost grows with the square of the sample count,
  // and the shapes have to stay small.
  std::vector<cd> out(x.size());
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      cd s = 0;
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < w; ++k) {
          // The conversions to double come before the divisions; in integers, u * k / w would lose
          // its fraction. No scale factor is applied here, so the caller multiplies by its own.
          const double a = sign * 2 * std::numbers::pi * (double(u) * k / w + double(v) * y / h);
          s += cd(x[y * w + k]) * cd(std::cos(a), std::sin(a));
        }
      out[v * w + u] = s;
    }
  return out;
}

TEST(Fft2D, MatchesDirectDftForEveryShapeAndNormalisation) {
  struct Case {
    int ox, oy;
    imaging::FftNorm norm;
  };
  // ox and oy are powers of two: {4, 3} means 16 x 8 and {0, 0} a single sample. Orders of 0
  // reduce the transform to rows or columns alone.
  const Case cases[] = {{0, 0, imaging::FftNorm::none},
                        {3, 0, imaging::FftNorm::inverseByN},
                        {0, 2, imaging::FftNorm::forwardByN},
                        {4, 3, imaging::FftNorm::inverseByN},
                        {2, 5, imaging::FftNorm::none}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ox << "x" << c.oy);
    const int w = 1 << c.ox, h = 1 << c.oy, n = w * h;
    // Rows of the source and destination sit in wider buffers, so steps differ from rows.
    const int srcStride = w + 3, dstStride = w + 1;
    std::vector<cf> x(n), src(srcStride * h), dst(dstStride * h);
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < w; ++k) src[y * srcStride + k] = x[y * w + k] = cf(d(rng), d(rng));
    imaging::Fft2D fft;
    ASSERT_EQ(fft.init(c.ox, c.oy, c.norm), imaging::ok);
    for (int sign : {-1, 1}) {
      // The factor 1 / n belongs to at most one direction, chosen by the normalisation; the other
      // direction stays unscaled.
      const double scale =
          (sign < 0 && c.norm == imaging::FftNorm::forwardByN) || (sign > 0 && c.norm == imaging::FftNorm::inverseByN)
              ? 1.0 / n
              : 1.0;
      const auto ref = directDft(x, w, h, sign);
      // Steps are in bytes, and a complex float takes 8.
      const int ss = srcStride * 8, ds = dstStride * 8;
      ASSERT_EQ(sign < 0 ? fft.forward(src.data(), ss, dst.data(), ds) : fft.inverse(src.data(), ss, dst.data(), ds),
                imaging::ok);
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < w; ++k) {
          const cd e = ref[y * w + k] * scale;
          const cd g(dst[y * dstStride + k]);
          // Single-precision rounding grows with the output magnitude (about sqrt(n)) and
          // the number of butterfly stages.
          EXPECT_LT(std::abs(g - e), 1e-6 * std::sqrt(double(n)) * (c.ox + c.oy + 1) * scale) << y << "," << k;
        }
    }
  }
}

TEST(Fft2D, RoundTripInPlaceAndRefusals) {
  imaging::Fft2D fft;
  std::vector<cf> a(64 * 32);
  EXPECT_EQ(fft.forward(a.data(), 64 * 8, a.data(), 64 * 8), imaging::errSize);  // nothing planned yet
  EXPECT_EQ(fft.init(-1, 2, imaging::FftNorm::none), imaging::errBadArg);
  EXPECT_EQ(fft.init(2, imaging::Fft2D::kMaxOrder + 1, imaging::FftNorm::none), imaging::errBadArg);
  ASSERT_EQ(fft.init(6, 5, imaging::FftNorm::inverseByN), imaging::ok);
  EXPECT_EQ(fft.size().width, 64);
  EXPECT_EQ(fft.size().height, 32);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = cf(float(i % 17), -float(i % 5));
  const auto orig = a;
  ASSERT_EQ(fft.forward(a.data(), 512, a.data(), 512), imaging::ok);
  // Bin 0 of the forward transform is the plain sum of the inputs, because inverseByN leaves this
  // direction unscaled.
  EXPECT_NEAR(
      a[0].real(),
      [&] {
        double s = 0;
        for (const cf& v : orig) s += v.real();
        return s;
      }(),
      1e-2);
  ASSERT_EQ(fft.inverse(a.data(), 512, a.data(), 512), imaging::ok);
  // The inverse divides by 64 * 32 = 2048, which cancels the gain of the two transforms and brings
  // back the input.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LT(std::abs(a[i] - orig[i]), 1e-4f) << i;
  const auto before = a;
  // A row of 64 samples takes 512 bytes, so a step of 256 is too short.
  EXPECT_EQ(fft.forward(a.data(), 256, a.data(), 512), imaging::errStep);
  EXPECT_EQ(fft.forward(nullptr, 512, a.data(), 512), imaging::errNullPtr);
  EXPECT_EQ(a, before);
}

}  // namespace
