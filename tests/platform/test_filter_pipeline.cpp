// Row and column pipeline filters against a direct correlation with the border rule applied
// sample by sample, for every border mode, odd and even kernels and kernels longer than the
// row.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/filter.h"

namespace {

using imaging::BorderMode;
using imaging::Size;

// Source sample x of a row of n under a border mode, by the rule spelt out case by case.
template <class T>
T borderSample(const std::vector<T>& row, long long x, BorderMode mode, T value) {
  // The length is made signed because x can be negative; compared with an unsigned size it would
  // turn into a huge positive number.
  const long long n = static_cast<long long>(row.size());
  if (x >= 0 && x < n) return row[x];
  switch (mode) {
    case BorderMode::constant:
      return value;
    case BorderMode::replicate:
      return row[x < 0 ? 0 : n - 1];
    // One reflection is not enough when the kernel is longer than the row, hence the loop. With n
    // = 3, x = -4 goes to 3 and then to 2; with n = 1, x = 2 goes to -1 and then to 0.
    case BorderMode::mirror:
      while (x < 0 || x >= n) x = x < 0 ? -x - 1 : 2 * n - 1 - x;  // edge sample repeated
      return row[x];
    case BorderMode::wrap:
      // The remainder of a negative number is negative or zero in C++, so n is added before the
      // second remainder: for n = 3 and x = -4 the steps give -1, 2, 2.
      return row[((x % n) + n) % n];
  }
  return value;
}

constexpr BorderMode kModes[] = {BorderMode::constant, BorderMode::replicate, BorderMode::mirror, BorderMode::wrap};

TEST(FilterRowBorderPipeline, FloatMatchesDirectCorrelationForEveryBorderMode) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The anchors cover the first tap, the middle and the last tap. Width 3 with 9 taps and anchor 4
  // reads positions -4 to 6, so both borders are crossed by more than a row length.
  struct Case {
    int width, size, anchor;
  } cases[] = {{1, 3, 1}, {7, 4, 1}, {17, 5, 2}, {3, 9, 4}, {33, 2, 0}, {5, 6, 5}};
  for (const Case& c : cases)
    for (BorderMode mode : kModes) {
      const int h = 3;
      std::vector<float> src(static_cast<std::size_t>(c.width) * h), kernel(c.size), out(src.size());
      for (float& x : src) x = u(rng);
      for (float& k : kernel) k = u(rng);
      std::vector<float*> rows;
      // Output row 0 is the last row in memory, so an implementation that took the first pointer
      // and stepped forward from it would fail.
      for (int y = 0; y < h; ++y) rows.push_back(out.data() + (h - 1 - y) * c.width);  // rows placed in reverse
      int bytes = 0;
      // The work buffer's size depends on region and kernel length, so it is asked for before the
      // buffer is created.
      ASSERT_EQ(imaging::filterRowBorderPipelineBufferSize({c.width, h}, c.size, &bytes), imaging::ok);
      std::vector<unsigned char> buffer(bytes);
      ASSERT_EQ(imaging::filterRowBorderPipeline(src.data(), c.width * 4, rows.data(), {c.width, h}, kernel.data(),
                                                 c.size, c.anchor, mode, 0.75f, buffer.data()),
                imaging::ok);
      for (int y = 0; y < h; ++y) {
        // The row is copied out so that the border rule sees its two ends and cannot pick up
        // samples of a neighbouring row.
        std::vector<float> row(src.begin() + y * c.width, src.begin() + (y + 1) * c.width);
        for (int x = 0; x < c.width; ++x) {
          double want = 0;
          // This is a correlation, so the taps are not flipped: tap i weighs the sample at x + i -
          // anchor, and the anchor tap falls on x itself.
          for (int i = 0; i < c.size; ++i)
            want += static_cast<double>(kernel[i]) * borderSample(row, x + i - c.anchor, mode, 0.75f);
          EXPECT_NEAR(rows[y][x], want, 1e-5) << c.width << " " << c.size << " mode " << static_cast<int>(mode);
        }
      }
    }
}

// saturate(roundHalfEven(sum / divisor)) for 16-bit outputs.
short roundDiv(long long sum, int divisor) {
  // In the default rounding mode nearbyint sends halves to the even neighbour: 5 / 2 = 2.5 gives
  // 2, and 7 / 2 = 3.5 gives 4.
  const double q = std::nearbyint(static_cast<double>(sum) / divisor);
  // The clamp comes before the cast because converting a double outside the range of short is
  // undefined.
  return static_cast<short>(std::clamp(q, -32768.0, 32767.0));
}

TEST(FilterRowBorderPipeline, SixteenBitRoundsHalvesToEvenAndSaturates) {
  // Taps 1, 1 with divisor 2 put exact halves everywhere; a large kernel saturates.
  const std::vector<short> src = {1, 2, 3, 4, 5, -32768, 32767, 6};
  const int w = static_cast<int>(src.size());
  for (BorderMode mode : kModes)
    for (const std::vector<int>& kernel : {std::vector<int>{1, 1}, std::vector<int>{3, 5, 7}}) {
      // With taps 3, 5, 7 the gain is 15 / 2 = 7.5, which pushes the extreme samples far out of
      // range. With taps 1, 1 the samples 2 and 3 sum to 5, giving 2.5 and so 2.
      const int n = static_cast<int>(kernel.size()), divisor = 2;
      std::vector<short> out(w);
      short* row = out.data();
      std::vector<unsigned char> buffer(4 * (w + n));
      // The anchor is the last tap, so each window ends at x and only the left border is ever
      // consulted.
      ASSERT_EQ(imaging::filterRowBorderPipeline(src.data(), 2 * w, &row, {w, 1}, kernel.data(), n, n - 1, mode,
                                                 short{-9}, divisor, buffer.data()),
                imaging::ok);
      for (int x = 0; x < w; ++x) {
        long long sum = 0;
        for (int i = 0; i < n; ++i)
          sum += kernel[i] * static_cast<long long>(borderSample(src, x + i - (n - 1), mode, short{-9}));
        EXPECT_EQ(out[x], roundDiv(sum, divisor)) << x << " mode " << static_cast<int>(mode);
      }
    }
}

TEST(FilterColumnPipeline, ReadsItsRowsThroughThePointerArray) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(-300, 300);
  const int w = 9, h = 4, n = 3;
  // The column filter has no border rule: h output rows need h + n - 1 input rows, here 6 for 4.
  std::vector<short> rows(static_cast<std::size_t>(w) * (h + n - 1));
  for (short& x : rows) x = static_cast<short>(u(rng));
  std::vector<const short*> ptr;
  // Since 5 and 6 share no factor, the order is a permutation: rows 0, 5, 4, 3, 2, 1. Each row is
  // used once and the addresses do not rise steadily.
  for (int j = 0; j < h + n - 1; ++j) ptr.push_back(rows.data() + ((j * 5) % (h + n - 1)) * w);  // any order
  const int kernel[n] = {2, -3, 7};
  std::vector<short> out(static_cast<std::size_t>(w) * h);
  ASSERT_EQ(imaging::filterColumnPipeline(ptr.data(), out.data(), 2 * w, {w, h}, kernel, n, 4), imaging::ok);
  std::vector<float> fr(rows.begin(), rows.end()), fout(out.size());
  std::vector<const float*> fptr;
  // The element offset of each 16-bit row is carried over to the float copy, so both versions see
  // the same shuffled order.
  for (const short* p : ptr) fptr.push_back(fr.data() + (p - rows.data()));
  const float fk[n] = {2.0f, -3.0f, 7.0f};
  ASSERT_EQ(imaging::filterColumnPipeline(fptr.data(), fout.data(), 4 * w, {w, h}, fk, n), imaging::ok);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Output row y combines the pointers y to y + n - 1, with tap 0 on the first of them.
      long long sum = 0;
      for (int i = 0; i < n; ++i) sum += kernel[i] * static_cast<long long>(ptr[y + i][x]);
      EXPECT_EQ(out[y * w + x], roundDiv(sum, 4)) << x << "," << y;
      // Exact equality holds for floats too: the taps' magnitudes add up to 12, so no sum exceeds
      // 3600 and each partial result is a whole number that float represents exactly.
      EXPECT_EQ(fout[y * w + x], static_cast<float>(sum)) << x << "," << y;
    }
}

TEST(FilterPipelines, RefuseBadArgumentsWithoutWriting) {
  float src[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  float* row = out;
  const float k[3] = {1, 1, 1};
  unsigned char buffer[64];
  int bytes = 0;
  EXPECT_EQ(imaging::filterRowBorderPipelineBufferSize({4, 1}, 0, &bytes), imaging::errBadArg);
  EXPECT_EQ(imaging::filterRowBorderPipeline(src, 16, &row, {4, 1}, k, 3, 1, static_cast<BorderMode>(4), 0.0f, buffer),
            imaging::errBadArg);
  // The anchor equals the tap count, one past the last valid index.
  EXPECT_EQ(imaging::filterRowBorderPipeline(src, 16, &row, {4, 1}, k, 3, 3, BorderMode::wrap, 0.0f, buffer),
            imaging::errBadArg);
  EXPECT_EQ(imaging::filterRowBorderPipeline(src, 16, &row, {4, 1}, k, 3, 1, BorderMode::wrap, 0.0f, nullptr),
            imaging::errNullPtr);
  // The pointer array itself is valid and only its middle entry is null, so every needed row
  // pointer has to be checked before output starts.
  const float* rows[3] = {src, nullptr, src};
  EXPECT_EQ(imaging::filterColumnPipeline(rows, out, 16, {4, 1}, k, 3), imaging::errNullPtr);
  for (float x : out) EXPECT_EQ(x, 9.0f);
}

}  // namespace
