// Absolute difference and palette look-up of 8-bit planes, against per-sample references.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/lut.h"

namespace {

using imaging::Size;

TEST(ByteWeights, AbsoluteDifferenceAndPalette) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> u(0, 255);
  unsigned char table[256];
  // Entries run from 255 down to 128, so no looked-up value can be mistaken for the filler 77.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(255 - i / 2);
  for (Size roi : {Size{1, 1}, Size{7, 3}, Size{33, 2}}) {
    const int stride = roi.width + 3;  // padding that must stay untouched
    // Both outputs start at 77, and the last three bytes of each row must still hold it
    // afterwards.
    std::vector<unsigned char> a(stride * roi.height), b(a.size()), d(a.size(), 77), p(a.size(), 77);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = u(rng), b[i] = u(rng);
    a[0] = 0, b[0] = 255;  // the extreme differences both ways
    // In the 1 x 1 region index 1 falls in the padding, so this pair is compared only in the wider
    // regions.
    if (a.size() > 1) a[1] = 255, b[1] = 0;
    ASSERT_EQ(imaging::absDiff(a.data(), stride, b.data(), stride, d.data(), stride, roi), imaging::ok);
    ASSERT_EQ(imaging::lutPalette(a.data(), stride, p.data(), stride, roi, table), imaging::ok);
    for (int y = 0; y < roi.height; ++y)
      for (int x = 0; x < stride; ++x) {
        const int i = y * stride + x;
        const bool in = x < roi.width;
        // The operands promote to int before the subtraction, so 0 - 255 is -255 and not a wrapped
        // byte.
        EXPECT_EQ(d[i], in ? std::abs(a[i] - b[i]) : 77) << roi.width << " " << x << "," << y;
        EXPECT_EQ(p[i], in ? table[a[i]] : 77);
      }
    // In place.
    std::vector<unsigned char> q = a;
    imaging::lutPalette(q.data(), stride, q.data(), stride, roi, table);
    // The first sample is 0, so it must become 255; an in-place look-up may read each index only
    // before replacing it.
    EXPECT_EQ(q[0], table[a[0]]);
  }
  std::vector<float> f = {0.25f, -1.5f}, g = {1.0f, 2.0f}, h(2);
  ASSERT_EQ(imaging::absDiff(f.data(), 8, g.data(), 8, h.data(), 8, {2, 1}), imaging::ok);
  // Both differences, 0.25 - 1 and -1.5 - 2, are exact in binary, so the vectors can be compared
  // for equality.
  EXPECT_EQ(h, (std::vector<float>{0.75f, 3.5f}));
}

TEST(ByteWeights, RefusedRegionsWriteNothing) {
  unsigned char a[4] = {1, 2, 3, 4}, d[4] = {9, 9, 9, 9}, table[256] = {};
  // The cast gives the null pointer a sample type, which a plain nullptr would not offer to
  // template deduction.
  EXPECT_EQ(imaging::absDiff(a, 4, static_cast<const unsigned char*>(nullptr), 4, d, 4, {4, 1}), imaging::errNullPtr);
  EXPECT_EQ(imaging::absDiff(a, 4, a, 4, d, 4, {0, 1}), imaging::errSize);
  EXPECT_EQ(imaging::lutPalette(a, 4, d, 4, {4, 1}, nullptr), imaging::errNullPtr);
  // Rows of four bytes do not fit a step of two, so the second row would overlap the first.
  EXPECT_EQ(imaging::lutPalette(a, 2, d, 2, {4, 2}, table), imaging::errStep);
  for (unsigned char v : d) EXPECT_EQ(v, 9);
}

}  // namespace
