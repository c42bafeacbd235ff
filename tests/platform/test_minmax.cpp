// Rectangular minimum and maximum filters against a brute-force window scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/median.h"

namespace {

using imaging::Size;

// The source gets a border of half the mask on each side, just enough for the windows at the
// region's edge: a 3x7 mask on 33x4 needs 35 x 10 samples.
template <class T>
void checkAgainstScan(int w, int h, Size mask, std::mt19937& rng) {
  const int px = mask.width / 2, py = mask.height / 2, stride = w + 2 * px;
  std::vector<T> src(stride * (h + 2 * py));
  // Short keeps the negative values; unsigned char wraps modulo 256, so -300 becomes 212 and 300
  // becomes 44.
  std::uniform_int_distribution<int> d(-300, 300);
  for (auto& v : src) v = static_cast<T>(d(rng));
  const T* origin = src.data() + py * stride + px;
  std::vector<T> mn(w * h, 1), mx(w * h, 1);
  const int step = stride * sizeof(T), dstep = w * sizeof(T);
  ASSERT_EQ(imaging::filterMin(origin, step, mn.data(), dstep, {w, h}, mask), imaging::ok);
  ASSERT_EQ(imaging::filterMax(origin, step, mx.data(), dstep, {w, h}, mask), imaging::ok);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Starting from the centre sample is sound because it lies in every window, even a 1x1 one.
      T lo = origin[y * stride + x], hi = lo;
      for (int j = -py; j <= py; ++j)
        for (int i = -px; i <= px; ++i) {
          lo = std::min(lo, origin[(y + j) * stride + x + i]);
          hi = std::max(hi, origin[(y + j) * stride + x + i]);
        }
      ASSERT_EQ(mn[y * w + x], lo) << x << "," << y;
      ASSERT_EQ(mx[y * w + x], hi) << x << "," << y;
    }
}

TEST(FilterMinMax, MatchesWindowScan) {
  std::mt19937 rng(3);
  const struct {
    int w, h;
    Size mask;
  } cases[] = {{1, 1, {3, 3}}, {7, 5, {1, 1}}, {17, 9, {5, 3}}, {33, 4, {3, 7}}, {9, 12, {1, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mask " << c.mask.width << "x" << c.mask.height);
    // A failed ASSERT leaves only the helper, so later cases still run; the trace above tells
    // which case failed.
    checkAgainstScan<unsigned char>(c.w, c.h, c.mask, rng);
    checkAgainstScan<short>(c.w, c.h, c.mask, rng);
  }
}

TEST(FilterMinMax, RefusesBadMasksAndRegions) {
  std::vector<unsigned char> a(64, 5), b(64, 9);
  // An even width has no centre sample. The source pointer is the buffer's first sample, so a 3x3
  // window would read before it: these calls must be refused before any pixel is touched.
  EXPECT_EQ(imaging::filterMin(a.data(), 8, b.data(), 8, {4, 4}, {2, 3}), imaging::errBadArg);
  EXPECT_EQ(imaging::filterMax(a.data(), 8, b.data(), 8, {4, 4}, {3, 0}), imaging::errBadArg);
  EXPECT_EQ(imaging::filterMin(a.data(), 8, b.data(), 8, {0, 4}, {3, 3}), imaging::errSize);
  EXPECT_EQ(imaging::filterMax(a.data(), 8, static_cast<unsigned char*>(nullptr), 8, {4, 4}, {3, 3}),
            imaging::errNullPtr);
  EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](unsigned char v) { return v == 9; }));
}

}  // namespace
