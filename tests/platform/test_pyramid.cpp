// Gaussian pyramid reduction and expansion against direct double-precision sums with clamped
// source indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/pyramid.h"

namespace {

// Indices outside the plane take the nearest edge sample, so a 1x1 source returns its one value
// everywhere.
double srcAt(const std::vector<float>& s, int w, int h, int x, int y) {
  return s[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
}

TEST(Pyramid, ReductionAndExpansionMatchDirectSums) {
  const double g[5] = {1, 4, 6, 4, 1};
  for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {7, 5}, {17, 4}, {33, 9}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // The seed depends on the size alone, so a failing case repeats exactly.
    std::mt19937 rng(w * 7 + h);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> src(w * h);
    for (auto& v : src) v = u(rng);
    // The buffer sized for a wider plane serves this one.
    int bytes = 0;
    ASSERT_EQ(imaging::pyrDownGauss5x5BufferSize(w + 10, &bytes), imaging::ok);
    std::vector<unsigned char> buf(bytes);

    // Odd sizes round up: 7x5 reduces to 4x3.
    const int dw = (w + 1) / 2, dh = (h + 1) / 2;
    std::vector<float> down(dw * dh, 99.0f);
    ASSERT_EQ(imaging::pyrDownGauss5x5(src.data(), w * 4, {w, h}, down.data(), dw * 4, buf.data()), imaging::ok);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        double acc = 0;
        // Output x is centred on source 2x. For width 7, x = 3 reads columns 4 to 8, and 7 and 8
        // clamp to 6. The weights sum to 16 per axis, hence the division by 256.
        for (int j = 0; j < 5; ++j)
          for (int i = 0; i < 5; ++i) acc += g[i] * g[j] * srcAt(src, w, h, 2 * x + i - 2, 2 * y + j - 2);
        ASSERT_NEAR(down[y * dw + x], acc / 256, 1e-6) << x << "," << y;
      }

    // Expansion: upsample with zeros between samples (replicated beyond the edge), filter with
    // 4 * g g / 256.
    ASSERT_EQ(imaging::pyrUpGauss5x5BufferSize(w, &bytes), imaging::ok);
    // The expansion below reuses the reduction's buffer, so the test must stop here if it is too
    // small.
    ASSERT_LE(bytes, static_cast<int>(buf.size()));
    std::vector<float> up(4 * w * h, 99.0f);
    ASSERT_EQ(imaging::pyrUpGauss5x5(src.data(), w * 4, {w, h}, up.data(), 2 * w * 4, buf.data()), imaging::ok);
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x) {
        // Only even positions carry samples. Per axis their weights sum to 8, as 1 + 6 + 1 or 4 +
        // 4, so 8 * 8 * 4 / 256 = 1 and a constant plane keeps its value.
        double acc = 0;
        for (int j = 0; j < 5; ++j)
          for (int i = 0; i < 5; ++i) {
            const int px = x + i - 2, py = y + j - 2;
            if (px % 2 != 0 || py % 2 != 0) continue;  // also odd negatives
            // At the left edge px = -2 gives -2, which clamps to column 0; at the right edge px =
            // 2w gives w, which clamps to w - 1.
            acc += g[i] * g[j] * srcAt(src, w, h, px / 2 - (px < 0), py / 2 - (py < 0));
          }
        ASSERT_NEAR(up[y * 2 * w + x], acc * 4 / 256, 1e-6) << x << "," << y;
      }
  }
}

TEST(Pyramid, RefusesEmptyRegionsAndNullBuffersWritingNothing) {
  std::vector<float> src(16, 1.0f), dst(64, -1.0f);
  std::vector<unsigned char> buf(256);
  int bytes = -1;
  EXPECT_EQ(imaging::pyrDownGauss5x5BufferSize(0, &bytes), imaging::errSize);
  EXPECT_EQ(imaging::pyrUpGauss5x5BufferSize(4, nullptr), imaging::errNullPtr);
  EXPECT_EQ(imaging::pyrDownGauss5x5(src.data(), 16, {4, 0}, dst.data(), 8, buf.data()), imaging::errSize);
  EXPECT_EQ(imaging::pyrUpGauss5x5(src.data(), 16, {4, 4}, dst.data(), 32, nullptr), imaging::errNullPtr);
  // Four source columns expand to eight floats, or 32 bytes, so a step of 16 is too short.
  EXPECT_EQ(imaging::pyrUpGauss5x5(src.data(), 16, {4, 4}, dst.data(), 16, buf.data()), imaging::errStep);
  for (float v : dst) ASSERT_EQ(v, -1.0f);
}

}  // namespace
