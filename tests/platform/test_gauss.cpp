/*
 * Checks a 3x3 Gaussian filter against a direct weighted sum in double, and the float to byte
 * conversion against a table of expected values. The two tests share nothing.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/convert.h"
#include "imaging/gauss.h"

namespace {

TEST(Gauss3x3, MatchesDirectConvolutionReadingTheBorder) {
  for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {17, 5}, {33, 2}}) {
    // The source has a frame one sample wide, and the filter is handed the first sample inside it,
    // so even a 1x1 region has all nine neighbours.
    const int bw = w + 2, bh = h + 2;
    std::vector<float> src(bw * bh);
    std::mt19937 rng(w);
    std::uniform_real_distribution<float> u(0, 1);
    for (auto& v : src) v = u(rng);
    std::vector<float> dst(w * h, -1);
    ASSERT_EQ(imaging::filterGauss3x3(&src[bw + 1], bw * 4, dst.data(), w * 4, {w, h}), imaging::ok);
    // The 2-D weights are products of these taps and add up to 16, which is the divisor below.
    const double k[3] = {1, 2, 1};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc = 0;
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) acc += k[i] * k[j] * src[(y + j) * bw + x + i];
        ASSERT_NEAR(dst[y * w + x], acc / 16, 1e-6);
      }
  }
  float one = 0;
  EXPECT_EQ(imaging::filterGauss3x3(&one, 4, &one, 4, {0, 1}), imaging::errSize);
}

TEST(Convert, TruncatingPolicyRoundsTowardZeroAndSaturates) {
  // The fraction is dropped, so 254.9 gives 254, while 255.7 and 300 both end at 255.
  const float in[] = {0.99f, 1.5f, 254.9f, 255.7f, 300.0f, -0.5f, -3.0f};
  const unsigned char want[] = {0, 1, 254, 255, 255, 0, 0};
  unsigned char out[7];
  ASSERT_EQ(imaging::convert(in, sizeof(in), out, sizeof(out), {7, 1}, 1, imaging::SatTrunc<unsigned char>{}),
            imaging::ok);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
}

}  // namespace
