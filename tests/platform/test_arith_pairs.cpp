// Two-operand saturating integer arithmetic, out-of-place absolute value and the lower
// threshold, against per-sample references.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/threshold.h"

namespace {

using imaging::Size;

// The reference works on the exact 64-bit sum or difference, divides by two to the power sf,
// rounds halves to even and clamps to the range of short. With a and b both 32767 the sum is
// 65534: sf 0 saturates to 32767, sf 1 gives exactly 32767, and sf 3 turns 8191.75 into 8192.
TEST(ArithPairs, ShortSumsAndDifferencesSaturateAndScale) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> u(-32768, 32767);
  for (Size roi : {Size{1, 1}, Size{7, 3}, Size{33, 2}})
    for (int sf : {0, 1, 3}) {
      const int stride = roi.width + 2;  // elements
      std::vector<short> a(stride * roi.height), b(a.size()), sum(a.size(), 77), diff(a.size(), 77);
      for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<short>(u(rng));
        b[i] = static_cast<short>(u(rng));
      }
      a[0] = 32767, b[0] = 32767;  // both directions of saturation
      const int step = stride * 2;
      ASSERT_EQ(imaging::addScaled(a.data(), step, b.data(), step, sum.data(), step, roi, sf), imaging::ok);
      ASSERT_EQ(imaging::subScaled(a.data(), step, b.data(), step, diff.data(), step, roi, sf), imaging::ok);
      for (int y = 0; y < roi.height; ++y)
        for (int x = 0; x < stride; ++x) {
          const int i = y * stride + x;
          // The two elements after each row must keep the filler 77, which shows that neither call
          // writes past the region's width.
          if (x >= roi.width) {
            ASSERT_EQ(sum[i], 77);
            continue;
          }
          auto ref = [sf](long long v) {
            // Scaling a double by a power of two is exact here, so nearbyint is the one place that
            // rounds: 5 with sf 1 is 2.5 and becomes 2.
            const double r = std::nearbyint(std::ldexp(static_cast<double>(v), -sf));
            return static_cast<short>(std::clamp(r, -32768.0, 32767.0));
          };
          ASSERT_EQ(sum[i], ref(static_cast<long long>(a[i]) + b[i])) << i << " sf " << sf;
          ASSERT_EQ(diff[i], ref(static_cast<long long>(a[i]) - b[i])) << i << " sf " << sf;
        }
    }
}

TEST(ArithPairs, AbsAndLowerThreshold) {
  const float in[] = {-2.5f, -0.0f, 0.0f, 1.25f, -1e30f, 3.0f, -7.0f};
  float out[7], thr[7];
  ASSERT_EQ(imaging::abs(in, sizeof(in), out, sizeof(out), {7, 1}), imaging::ok);
  // Floats compare equal for -0 and +0, so this does not pin the sign of a zero result.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], std::fabs(in[i]));
  std::copy(in, in + 7, thr);
  ASSERT_EQ(imaging::thresholdLT(thr, sizeof(thr), {7, 1}, -1.0f), imaging::ok);
  // Samples below -1 rise to -1, here -2.5, -1e30 and -7, and the others keep their value.
  const float want[] = {-1.0f, -0.0f, 0.0f, 1.25f, -1.0f, 3.0f, -1.0f};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(thr[i], want[i]);
  EXPECT_EQ(imaging::thresholdLT(thr, sizeof(thr), {0, 1}, 0.0f), imaging::errSize);
}

}  // namespace
