// Median filters against a median by sorting, over every mask shape the engine uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "imaging/median.h"

namespace {

using imaging::Size;

// A source plane with a border of `pad` samples on every side around a w x h region.
template <class T>
struct Padded {
  int w, h, pad, stride;
  std::vector<T> v;
  // v is sized from stride, so stride must stay declared before it. For w 7, h 3 and pad 5, stride
  // is 17 and v holds 17 * 13 = 221 samples.
  Padded(int w_, int h_, int pad_) : w(w_), h(h_), pad(pad_), stride(w_ + 2 * pad_), v(stride * (h_ + 2 * pad_)) {}
  T& at(int x, int y) { return v[(y + pad) * stride + x + pad]; }  // x, y may reach into the border
  const T* origin() const { return v.data() + pad * stride + pad; }
  // The filters take steps in bytes, while the indexing in at() counts samples.
  int step() const { return stride * static_cast<int>(sizeof(T)); }
};

// Values are drawn as int because the standard distribution does not accept character types. With
// levels at 4, the samples are the type's minimum plus 0, 7, 14 or 21.
template <class T>
void fillRandom(Padded<T>& p, std::mt19937& rng, int levels) {
  using L = std::numeric_limits<T>;
  std::uniform_int_distribution<int> full(L::min(), L::max()), few(0, levels - 1);
  for (auto& x : p.v) x = static_cast<T>(levels > 0 ? L::min() + few(rng) * 7 : full(rng));
}

struct Mask {
  bool cross;
  int w, h;  // a cross uses w only
};

// The sample count is odd for the odd masks used here, so the middle of the sorted list is a real
// sample: a 5-wide cross gives 9 samples and index 4.
template <class T>
T bruteMedian(Padded<T>& src, int x, int y, Mask m) {
  std::vector<T> s;
  if (m.cross) {
    const int r = m.w / 2;
    // The column brings in the centre, and the row loop below skips it; counting it twice would
    // make the count even and shift the median.
    for (int d = -r; d <= r; ++d) s.push_back(src.at(x, y + d));
    for (int d = -r; d <= r; ++d)
      if (d != 0) s.push_back(src.at(x + d, y));
  } else {
    for (int dy = -(m.h / 2); dy <= m.h / 2; ++dy)
      for (int dx = -(m.w / 2); dx <= m.w / 2; ++dx) s.push_back(src.at(x + dx, y + dy));
  }
  std::sort(s.begin(), s.end());
  return s[s.size() / 2];
}

template <class T>
class Median : public ::testing::Test {};
using SampleTypes = ::testing::Types<unsigned char, short, unsigned short>;
TYPED_TEST_SUITE(Median, SampleTypes);

TYPED_TEST(Median, EveryMaskMatchesSortingOnRandomPlanes) {
  using T = TypeParam;
  // The 1x5, 5x1 and 3x7 masks would expose swapped axes, and 1x1 must copy the source.
  const Mask masks[] = {{true, 3, 0},  {true, 5, 0},  {false, 3, 3}, {false, 5, 5}, {false, 7, 7},
                        {false, 9, 9}, {false, 1, 5}, {false, 5, 1}, {false, 3, 7}, {false, 1, 1}};
  // Widths around the filters' chunk of 128 pixels, and a 1x1 region.
  const Size sizes[] = {{1, 1}, {7, 3}, {33, 4}, {128, 2}, {131, 3}, {300, 2}};
  std::mt19937 rng(7);
  for (const Mask& m : masks)
    for (Size sz : sizes)
      for (int levels : {0, 4}) {  // full range, and few levels so that ties are everywhere
        // The widest mask, 9x9, reaches 4 samples out, so a border of 5 keeps every window inside
        // the buffer.
        Padded<T> src(sz.width, sz.height, 5);
        fillRandom(src, rng, levels);
        // Three extra samples per row keep the value 42 unless a filter writes past the region's
        // width.
        const int dstStride = sz.width + 3;
        std::vector<T> dst(static_cast<std::size_t>(dstStride) * sz.height, T{42});
        const int step = dstStride * static_cast<int>(sizeof(T));
        const imaging::Status st =
            m.cross ? imaging::filterMedianCross(src.origin(), src.step(), dst.data(), step, sz, m.w)
                    : imaging::filterMedian(src.origin(), src.step(), dst.data(), step, sz, {m.w, m.h});
        ASSERT_EQ(st, imaging::ok);
        for (int y = 0; y < sz.height; ++y) {
          for (int x = 0; x < sz.width; ++x)
            ASSERT_EQ(dst[y * dstStride + x], bruteMedian(src, x, y, m))
                << (m.cross ? "cross " : "rect ") << m.w << "x" << m.h << " size " << sz.width << "x" << sz.height
                << " at " << x << "," << y;
          for (int x = sz.width; x < dstStride; ++x) ASSERT_EQ(dst[y * dstStride + x], T{42}) << "row padding written";
        }
      }
}

TEST(Median, RefusedArgumentsWriteNothing) {
  std::vector<short> src(100, 1), dst(100, 9);
  const int step = 10 * sizeof(short);
  // Sample 33 is row 3, column 3 of a 10x10 plane. A 17x17 window would leave the buffer from
  // here, so that mask must be refused before any read.
  const short* in = src.data() + 33;
  EXPECT_EQ(imaging::filterMedian(in, step, dst.data(), step, {3, 3}, {4, 3}), imaging::errBadArg);
  EXPECT_EQ(imaging::filterMedian(in, step, dst.data(), step, {3, 3}, {17, 17}), imaging::errBadArg);
  EXPECT_EQ(imaging::filterMedianCross(in, step, dst.data(), step, {3, 3}, 2), imaging::errBadArg);
  EXPECT_EQ(imaging::filterMedian(in, step, dst.data(), step, {0, 3}, {3, 3}), imaging::errSize);
  EXPECT_EQ(imaging::filterMedian(in, step, static_cast<short*>(nullptr), step, {3, 3}, {3, 3}), imaging::errNullPtr);
  // A step of 4 bytes holds two shorts, fewer than the three in a row.
  EXPECT_EQ(imaging::filterMedianCross(in, 4, dst.data(), step, {3, 3}, 3), imaging::errStep);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](short v) { return v == 9; }));
}

}  // namespace
