// Row and column filters against a direct convolution in 64-bit integers or double.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "imaging/filter.h"

namespace {

using imaging::Size;

// sum / divisor rounded to nearest, halves to even, by integer arithmetic alone.
long long divRoundHalfEven(long long sum, long long divisor) {
  // Moves the sign to the numerator so that the remainder tests below can assume a positive
  // divisor: 7 / -2 becomes -7 / 2.
  if (divisor < 0) sum = -sum, divisor = -divisor;
  long long q = sum / divisor, r = sum % divisor;
  // C++ division truncates toward zero. -7 / 2 gives q = -3 and r = -1, corrected here to q = -4
  // and r = 1.
  if (r < 0) q -= 1, r += divisor;  // floor division
  // Rounds up past the half, or on the half when q is odd. For -7 / 2, 2 * r equals the divisor
  // and q = -4 is even, so it stays: -3.5 becomes -4.
  if (2 * r > divisor || (2 * r == divisor && (q & 1))) ++q;
  return q;
}

// Clamps in 64 bits before the cast, since narrowing first would wrap large sums.
template <class T>
T saturateRef(long long v) {
  using L = std::numeric_limits<T>;
  return static_cast<T>(std::clamp<long long>(v, L::min(), L::max()));
}

// Image with a margin of pad samples on all four sides. at() counts from the region's corner and
// accepts coordinates from -pad up to w + pad - 1, or h + pad - 1 for y. origin() is the address
// of sample (0, 0), from which the filters can read neighbours outside the region.
template <class T>
struct Buf {
  int w, h, pad, stride;
  std::vector<T> v;
  Buf(int w_, int h_, int pad_, T fill = T{})
      : w(w_), h(h_), pad(pad_), stride(w_ + 2 * pad_), v(stride * (h_ + 2 * pad_), fill) {}
  T& at(int x, int y) { return v[(y + pad) * stride + x + pad]; }
  T* origin() { return v.data() + pad * stride + pad; }
  int step() const { return stride * static_cast<int>(sizeof(T)); }
};

// Fills the margin too, because samples there enter the results near the borders. Draws are made
// as int since std::uniform_int_distribution is not defined for character types.
template <class T>
void fillRandom(Buf<T>& b, std::mt19937& rng) {
  using L = std::numeric_limits<T>;
  std::uniform_int_distribution<int> d(L::min(), L::max());
  for (auto& x : b.v) x = static_cast<T>(d(rng));
}

// One integer filter setup. Tap i applies to the sample at offset anchor - i, and the weighted sum
// is divided by divisor.
struct IntCase {
  std::vector<int> kernel;
  int anchor, divisor;
};

template <class T>
class IntFilter : public ::testing::Test {};
using IntTypes = ::testing::Types<unsigned char, short, unsigned short>;
TYPED_TEST_SUITE(IntFilter, IntTypes);

// Asymmetric kernels with off-centre anchors pin the direction of the convolution; negative
// taps and small divisors drive both saturation limits; divisor 2 makes exact halves.
TYPED_TEST(IntFilter, RowsAndColumnsMatchDirectConvolution) {
  using T = TypeParam;
  // The nine taps add up to 1030, their divisor, so that filter has a gain of 1. The last case has
  // a negative divisor, which flips the sign of every result.
  const IntCase cases[] = {{{1, 2, 3, 4, 6}, 1, 16},
                           {{1, 1}, 0, 2},
                           {{1, 1}, 1, 2},
                           {{-3, 10, -3}, 1, 3},
                           {{5, 40, 120, 222, 256, 222, 120, 40, 5}, 4, 1030},
                           {{7}, 0, -2}};
  const Size sizes[] = {{1, 1}, {17, 2}, {1030, 2}};  // 1030 crosses the filters' 1024-sample chunk
  std::mt19937 rng(3);
  for (const IntCase& c : cases)
    for (Size sz : sizes) {
      const int n = static_cast<int>(c.kernel.size());
      // Offsets anchor - i stay within n - 1 on either side, so a margin of n covers every read in
      // both directions.
      Buf<T> src(sz.width, sz.height, n);
      fillRandom(src, rng);
      for (bool rows : {true, false}) {
        // A margin of one sample filled with 77 surrounds the destination; the loops below start
        // at -1 and check that ring as well.
        Buf<T> dst(sz.width, sz.height, 1, T{77});
        const imaging::Status st = rows ? imaging::filterRow(src.origin(), src.step(), dst.origin(), dst.step(), sz,
                                                             c.kernel.data(), n, c.anchor, c.divisor)
                                        : imaging::filterColumn(src.origin(), src.step(), dst.origin(), dst.step(), sz,
                                                                c.kernel.data(), n, c.anchor, c.divisor);
        ASSERT_EQ(st, imaging::ok);
        for (int y = -1; y <= sz.height; ++y)
          for (int x = -1; x <= sz.width; ++x) {
            if (x < 0 || y < 0 || x == sz.width || y == sz.height) {
              ASSERT_EQ(dst.at(x, y), T{77}) << "outside the region";
              continue;
            }
            long long sum = 0;
            for (int i = 0; i < n; ++i)
              sum += static_cast<long long>(c.kernel[i]) *
                     (rows ? src.at(x + c.anchor - i, y) : src.at(x, y + c.anchor - i));
            ASSERT_EQ(dst.at(x, y), saturateRef<T>(divRoundHalfEven(sum, c.divisor)))
                << (rows ? "row" : "column") << " kernel size " << n << " at " << x << "," << y;
          }
      }
    }
}

TEST(IntFilter, HalvesRoundToEven) {
  const unsigned char src[] = {0, 1, 2, 3, 4, 5, 6};  // pair sums 1, 3, 5, ... over divisor 2
  unsigned char dst[6];
  const int k[] = {1, 1};
  // With anchor 0 the second tap reads the sample to the left, so the input starts at src + 1. The
  // first output is (1 + 0) / 2 = 0.5, which rounds to 0.
  ASSERT_EQ(imaging::filterRow(src + 1, 7, dst, 6, {6, 1}, k, 2, 0, 2), imaging::ok);
  const unsigned char want[] = {0, 2, 2, 4, 4, 6};  // 0.5, 1.5, 2.5, 3.5, 4.5, 5.5
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], want[i]) << i;
}

TEST(FloatFilter, RowsAndColumnsMatchDirectConvolution) {
  const std::vector<float> kernel = {0.1f, -0.25f, 0.5f, 0.3f};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-100.0f, 100.0f);
  // Anchor 0 reads only backwards, anchor 3 only forwards, and anchor 2 in both directions. The
  // float form takes no divisor.
  for (Size sz : {Size{1, 1}, Size{33, 4}})
    for (int anchor : {0, 2, 3}) {
      Buf<float> src(sz.width, sz.height, 4);
      for (auto& x : src.v) x = d(rng);
      for (bool rows : {true, false}) {
        Buf<float> dst(sz.width, sz.height, 0);
        const imaging::Status st =
            rows ? imaging::filterRow(src.origin(), src.step(), dst.origin(), dst.step(), sz, kernel.data(), 4, anchor)
                 : imaging::filterColumn(src.origin(), src.step(), dst.origin(), dst.step(), sz, kernel.data(), 4,
                                         anchor);
        ASSERT_EQ(st, imaging::ok);
        for (int y = 0; y < sz.height; ++y)
          for (int x = 0; x < sz.width; ++x) {
            double want = 0.0;
            for (int i = 0; i < 4; ++i)
              want += kernel[i] * static_cast<double>(rows ? src.at(x + anchor - i, y) : src.at(x, y + anchor - i));
            // Single-precision sums of four products of magnitude up to 50.
            EXPECT_NEAR(dst.at(x, y), want, 1e-4) << x << "," << y;
          }
      }
    }
}

TEST(Filter, RefusedArgumentsWriteNothing) {
  std::vector<short> src(64, 1000), dst(64, 5);
  const int step = 8 * sizeof(short);
  // Points at row 1, column 1 of the 8 x 8 image, so that a centred 3-tap kernel finds its
  // neighbours inside the buffer.
  const short* in = src.data() + 9;
  const int k3[] = {1, 2, 1};
  const int huge[] = {40000, 40000, 40000};  // 32768 * 120000 does not fit in 32 bits
  const float kf[] = {0.5f, 0.5f};
  // The refusals in turn: a zero divisor, an anchor beyond the last tap, an empty kernel and taps
  // whose sum could overflow.
  EXPECT_EQ(imaging::filterRow(in, step, dst.data(), step, {4, 4}, k3, 3, 1, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::filterRow(in, step, dst.data(), step, {4, 4}, k3, 3, 3, 4), imaging::errBadArg);
  EXPECT_EQ(imaging::filterColumn(in, step, dst.data(), step, {4, 4}, k3, 0, 0, 4), imaging::errBadArg);
  EXPECT_EQ(imaging::filterColumn(in, step, dst.data(), step, {4, 4}, huge, 3, 1, 4), imaging::errBadArg);
  // The cast gives the null pointer the integer kernel type, since there are integer and float
  // forms of the filter.
  EXPECT_EQ(imaging::filterColumn(in, step, dst.data(), step, {4, 4}, static_cast<const int*>(nullptr), 3, 1, 4),
            imaging::errNullPtr);
  EXPECT_EQ(imaging::filterRow(in, step, dst.data(), step, {4, 0}, k3, 3, 1, 4), imaging::errSize);
  std::vector<float> fs(64, 1.0f), fd(64, 5.0f);
  EXPECT_EQ(imaging::filterRow(fs.data() + 9, 32, fd.data(), 32, {4, 4}, kf, 2, -1), imaging::errBadArg);
  // One check after all the calls is enough, as any write would have replaced a 5.
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](short v) { return v == 5; }));
  EXPECT_TRUE(std::all_of(fd.begin(), fd.end(), [](float v) { return v == 5.0f; }));
}

}  // namespace
