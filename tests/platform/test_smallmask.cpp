// Box means, integer Gaussians and the L1 norm of block differences against brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "imaging/box.h"
#include "imaging/gauss.h"
#include "imaging/norm.h"

namespace {

// A plane of w x h samples with a border of b on every side, random content.
template <class T>
struct Bordered {
  // The stride counts samples and includes both borders plus three spare samples, so a filter that
  // takes rows as adjacent reads wrong data.
  int w, h, b, stride;
  std::vector<T> v;
  // Equal lo and hi give a constant plane.
  Bordered(int w_, int h_, int b_, unsigned seed, int lo, int hi)
      : w(w_), h(h_), b(b_), stride(w_ + 2 * b_ + 3), v(static_cast<size_t>(stride) * (h_ + 2 * b_)) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& s : v) s = static_cast<T>(d(rng));
  }
  // Coordinates are relative to the inner region and may run from -b to w + b - 1, and likewise in
  // y.
  T at(int x, int y) const { return v[static_cast<size_t>(y + b) * stride + x + b]; }
  const T* origin() const { return v.data() + static_cast<size_t>(b) * stride + b; }
  int step() const { return stride * int(sizeof(T)); }
};

// Runs both filters on the same plane and recomputes each output from its full neighbourhood in
// 64-bit integers. The border of 2 equals the radius of the larger mask, so even a 1 x 1 region
// has all its neighbours.
template <class T>
void checkMasks(int lo, int hi) {
  // One axis sums to 16, so the 5 x 5 product mask sums to 256; the 3 x 3 mask from 1, 2, 1 sums
  // to 16. These are the divisors used for g.
  const int w2[] = {1, 4, 6, 4, 1};
  for (int size : {3, 5})
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {17, 4}, {33, 2}}) {
      for (int mode = 0; mode < 3; ++mode) {  // random, all lowest, all highest
        Bordered<T> src(w, h, 2, unsigned(w * 31 + size + mode), mode == 2 ? hi : lo, mode == 1 ? lo : hi);
        std::vector<T> box(w * h, T(7)), gauss(w * h, T(7));
        ASSERT_EQ(imaging::filterBox(src.origin(), src.step(), box.data(), w * int(sizeof(T)), {w, h}, size),
                  imaging::ok);
        ASSERT_EQ(imaging::filterGauss(src.origin(), src.step(), gauss.data(), w * int(sizeof(T)), {w, h}, size),
                  imaging::ok);
        const int r = size / 2;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            long long sum = 0, weighted = 0;
            for (int j = -r; j <= r; ++j)
              for (int i = -r; i <= r; ++i) {
                sum += src.at(x + i, y + j);
                const long long t = size == 3 ? (i == 0 ? 2 : 1) : w2[i + 2];
                const long long u = size == 3 ? (j == 0 ? 2 : 1) : w2[j + 2];
                weighted += t * u * src.at(x + i, y + j);
              }
            // The divisor 9 or 25 is odd, so a mean never falls on a half and floor(x + 0.5) is
            // plain rounding to nearest, also below zero: -14 / 9 = -1.56 gives -2.
            const double mean = std::floor(double(sum) / (size * size) + 0.5);
            // Here the divisor is a power of two and halves do occur; nearbyint sends them to the
            // even neighbour.
            const double g = std::nearbyint(double(weighted) / (size == 3 ? 16 : 256));
            ASSERT_EQ(box[y * w + x], T(mean)) << size << " " << x << "," << y;
            ASSERT_EQ(gauss[y * w + x], T(g)) << size << " " << x << "," << y;
          }
      }
    }
}

TEST(SmallMasks, BoxMeansAndGaussiansMatchDirectSums) {
  checkMasks<unsigned char>(0, 255);
  checkMasks<short>(-32768, 32767);
}

// Blocks whose samples differ by at most 1 give every sum from lo to hi once.
template <class T>
void everySum(long long lo, long long hi) {
  for (int size : {3, 5}) {
    const int n = size * size, r = size / 2;
    for (long long sum = lo * n; sum <= hi * n; ++sum) {
      std::vector<T> p(n);
      // Floor division keeps rem between 0 and n - 1 for negative sums too. For sum = -10 and n =
      // 9, q is -2 and rem is 8: eight samples of -1 and one of -2 add up to -10. At sum = hi * n,
      // rem is 0, so no sample exceeds hi.
      const long long q = sum >= 0 ? sum / n : -((-sum + n - 1) / n), rem = sum - q * n;
      for (int i = 0; i < n; ++i) p[i] = T(q + (i < rem ? 1 : 0));
      T out = 0;
      // The pointer addresses the centre of the block, whose size x size samples are exactly the
      // mask's neighbourhood.
      ASSERT_EQ(imaging::filterBox(p.data() + r * size + r, size * int(sizeof(T)), &out, 2, {1, 1}, size), imaging::ok);
      ASSERT_EQ(out, T(std::floor(double(sum) / n + 0.5))) << size << " " << sum;
    }
  }
}

TEST(SmallMasks, BoxMeanRoundsEveryPossibleSumToNearest) {
  everySum<unsigned char>(0, 255);
  // The 16-bit ranges cover both ends, where a sum is largest in magnitude, and the change of sign
  // around zero.
  everySum<short>(-32768, -32000);
  everySum<short>(-300, 300);
  everySum<short>(32000, 32767);
}

TEST(SmallMasks, GaussianHalvesGoToEvenAndBadArgumentsWriteNothing) {
  // One raised sample of 8 under the 3 x 3 corner weight 1: 8/16 = 0.5 rounds to 0; 24/16 = 1.5 to 2.
  for (auto [value, want] : {std::pair{8, 0}, {24, 2}, {40, 2}, {56, 4}}) {
    unsigned char p[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The other samples are 0, so the result is value / 16. 40 gives 2.5 and goes down to 2, while
    // 56 gives 3.5 and goes up to 4.
    p[0] = static_cast<unsigned char>(value);
    unsigned char out = 99;
    imaging::filterGauss(p + 4, 3, &out, 1, {1, 1}, 3);
    EXPECT_EQ(out, want) << value;
  }
  // Mask size 4, an empty region and a null destination must each be refused with their own
  // status, with out still at 99.
  unsigned char p[25] = {}, out = 99;
  EXPECT_EQ(imaging::filterGauss(p + 12, 5, &out, 1, {1, 1}, 4), imaging::errBadArg);
  EXPECT_EQ(imaging::filterBox(p + 12, 5, &out, 1, {0, 1}, 5), imaging::errSize);
  EXPECT_EQ(imaging::filterBox(p + 12, 5, nullptr, 1, {1, 1}, 5), imaging::errNullPtr);
  EXPECT_EQ(out, 99);
}

template <class T>
void checkNorm(int lo, int hi) {
  Bordered<T> a(33, 5, 0, 1, lo, hi), b(33, 5, 0, 2, lo, hi);
  for (auto [w, h] : {std::pair{1, 1}, {17, 3}, {33, 5}}) {
    // A norm cannot be negative, so -1 reveals a call that stored nothing.
    double v = -1;
    ASSERT_EQ(imaging::normDiffL1(a.origin(), a.step(), b.origin(), b.step(), {w, h}, &v), imaging::ok);
    // The differences are whole numbers and their sum stays far below 2^53, so double holds it
    // exactly and equality is the right check.
    double want = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) want += std::abs(double(a.at(x, y)) - double(b.at(x, y)));
    EXPECT_EQ(v, want);
  }
  // The largest differences over a long row do not overflow.
  std::vector<T> lowRow(70000, T(lo)), highRow(70000, T(hi));
  double v = 0;
  imaging::normDiffL1(lowRow.data(), 0, highRow.data(), 0, {70000, 1}, &v);
  EXPECT_EQ(v, 70000.0 * (double(hi) - lo));
  EXPECT_EQ(imaging::normDiffL1(lowRow.data(), 0, highRow.data(), 0, {0, 1}, &v), imaging::errSize);
}

TEST(NormDiffL1, SumsAbsoluteDifferencesExactly) {
  checkNorm<unsigned char>(0, 255);
  checkNorm<short>(-32768, 32767);
}

}  // namespace
