// Richardson-Lucy sharpening: the kernel and iteration classes by sigma, the untouched edge
// band, the object's life, and what it does with a missing kernel or failed allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imaging/alloc.h"
#include "ovenhlib/denoise/DeblurLR.h"

namespace {

// Zero iterations and a threshold of -1 ask Setup for its defaults, while the 2.0 row passes 7 and
// 0.5 and gets them back. A refused sigma overrides the caller's values: NaN with 3 and 0.5 still
// ends at 20 iterations and 1e-4. The pair 0.01 and 0.0101 pins the lower limit as exclusive.
TEST(DeblurLR, SetupPicksKernelIterationsAndThresholdBySigma) {
  struct Case {
    float sigma;
    int iterations;
    float threshold;
    int result, kernelSize, wantIterations;
    float wantThreshold;
  };
  for (const Case c :
       {Case{0.01f, 0, -1, 4, 0, 20, 1e-4f}, Case{0.0101f, 0, -1, 0, 3, 5, 1e-4f}, Case{0.6f, 0, -1, 0, 5, 10, 1e-4f},
        Case{0.9f, 0, -1, 0, 5, 10, 1e-4f}, Case{1.4f, 0, -1, 0, 7, 15, 1e-4f}, Case{1.5f, 0, -1, 0, 9, 20, 1e-4f},
        Case{2.0f, 7, 0.5f, 0, 9, 7, 0.5f}, Case{NAN, 3, 0.5f, 4, 0, 20, 1e-4f}}) {
    SCOPED_TRACE(c.sigma);
    DeblurLR d;
    EXPECT_EQ(d.Setup(c.sigma, c.iterations, c.threshold), c.result);
    EXPECT_EQ(d.kernelSize, c.kernelSize);
    EXPECT_EQ(d.iterations, c.wantIterations);
    EXPECT_EQ(d.threshold, c.wantThreshold);
    if (c.result != 0) {
      EXPECT_EQ(d.kernel, nullptr);
      continue;
    }
    EXPECT_EQ(d.sigma, c.sigma);
    const int n = d.kernelSize;
    double sum = 0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // The exact comparisons demand bit-equal weights under vertical flip, horizontal flip and
        // transposition, so the kernel cannot favour a direction. The centre weight must be the
        // largest, and the sum is kept in double so that float rounding does not blur the
        // unit-gain check.
        const float v = d.kernel[j * n + i];
        sum += v;
        EXPECT_EQ(v, d.kernel[(n - 1 - j) * n + i]);
        EXPECT_EQ(v, d.kernel[j * n + (n - 1 - i)]);
        EXPECT_EQ(v, d.kernel[i * n + j]);
        EXPECT_LE(v, d.kernel[(n / 2) * n + n / 2]);
      }
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
}

// Multiplying the two ramps leaves one bright quadrant at the lower right, near 0.8, with the rest
// near 0.2. At x = 21, y = 24 the factors are about 0.603 and 1.0, giving roughly 0.56.
void blurredSquare(GIMG<float>& img) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      auto ramp = [](double t) { return 1.0 / (1.0 + std::exp(-t / 1.2)); };  // a soft edge
      img.row(y)[x] = static_cast<float>(0.2 + 0.6 * ramp(x - 20.5) * ramp(y - 14.5));
    }
}

TEST(DeblurLR, RunSharpensTheInteriorKeepsTheBandAndConsumesTheKernel) {
  for (auto [sigma, band] : {std::pair{0.62f, 4}, {0.8f, 5}, {1.2f, 6}, {2.0f, 8}}) {
    SCOPED_TRACE(sigma);
    GIMG<float> src(41, 33), dst(41, 33);
    blurredSquare(src);
    DeblurLR d;
    ASSERT_EQ(d.Setup(sigma, 0, -1.0f), 0);
    // Saved before the run, because run clears the kernel and its size but has to leave the
    // iteration count and sigma alone.
    const int iterations = d.iterations;
    ASSERT_EQ(d.run(src, dst), 0);
    EXPECT_EQ(d.kernel, nullptr);
    EXPECT_EQ(d.spec, nullptr);
    EXPECT_EQ(d.kernelSize, 0);
    EXPECT_EQ(d.iterations, iterations);
    EXPECT_EQ(d.sigma, sigma);
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 41; ++x) {
        // With sigma 2.0 the band is 8, so columns 0-7 and 33-40 and rows 0-7 and 25-32 must match
        // the source exactly. Row 24, used for the steepness check, is then the last row outside
        // the band.
        const bool inBand = x < band || y < band || x >= 41 - band || y >= 33 - band;
        if (inBand) {
          ASSERT_EQ(dst.row(y)[x], src.row(y)[x]) << x << "," << y;
        }
      }
    // The edge across x = 20.5 steepens inside the band-free area.
    EXPECT_GT(dst.row(24)[21] - dst.row(24)[20], 1.05f * (src.row(24)[21] - src.row(24)[20]));
    // Flat areas stay flat.
    EXPECT_NEAR(dst.row(band)[band + 1], src.row(band)[band + 1], 1e-3f);
  }
}

TEST(DeblurLR, RefusesAMissingKernelAndMismatchedSizesWithoutLosingTheImage) {
  GIMG<float> src(20, 16), dst(20, 16), other(20, 17);
  blurredSquare(src);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) dst.row(y)[x] = -1.0f;
  DeblurLR d;
  ASSERT_EQ(d.Setup(1.0f, 2, -1.0f), 0);
  // The other image is one row taller. The size mismatch is reported without using up the kernel,
  // so the next run needs no new Setup.
  EXPECT_EQ(d.run(src, other), 2);
  EXPECT_NE(d.kernel, nullptr);  // still armed
  EXPECT_EQ(d.run(src, dst), 0);
  EXPECT_EQ(d.run(src, dst), 4);  // the kernel was consumed: dst becomes src
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(dst.row(y)[x], src.row(y)[x]);
  // A second Setup and calGaussKernal replace the kernel (the sanitizer build checks that the
  // old one is freed).
  ASSERT_EQ(d.Setup(0.5f, 0, -1.0f), 0);
  ASSERT_EQ(d.Setup(1.5f, 0, -1.0f), 0);
  // Only the kernel follows the 0.7 given here; the stored sigma remains the 1.5 from the last
  // Setup.
  d.calGaussKernal(0.7f);
  EXPECT_EQ(d.kernelSize, 5);
  EXPECT_EQ(d.sigma, 1.5f);
  EXPECT_EQ(d.defaultIterations(0.7f), 10);
  EXPECT_EQ(d.release(), 0);
  EXPECT_EQ(d.kernel, nullptr);
}

TEST(DeblurLR, AllocationFailuresRaise108) {
  GIMG<float> src(20, 16), dst(20, 16);
  blurredSquare(src);
  DeblurLR d;
  imaging::injectAllocFailures(1);
  try {
    d.Setup(1.0f, 0, -1.0f);
    ADD_FAILURE() << "no raise";
  } catch (int code) {
    EXPECT_EQ(code, 108);
  }
  // Injection is switched off before going on, or the following Setup could fail too. The failed
  // one must leave no kernel and a size of 0.
  imaging::injectAllocFailures(0);
  EXPECT_EQ(d.kernel, nullptr);
  EXPECT_EQ(d.kernelSize, 0);

  ASSERT_EQ(d.Setup(1.0f, 0, -1.0f), 0);
  imaging::injectAllocFailures(1);
  try {
    d.run(src, dst);
    ADD_FAILURE() << "no raise";
  } catch (int code) {
    EXPECT_EQ(code, 108);
  }
  imaging::injectAllocFailures(0);
  // A run that raised keeps its kernel, so a retry succeeds without another Setup.
  EXPECT_EQ(d.run(src, dst), 0);  // still armed
}

}  // namespace
