// Supersampling and Lanczos resizing against direct two-dimensional sums in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "imaging/resize.h"

namespace {

// Per-axis weights of one destination position, written from the header's definitions.
using Weights = std::vector<std::pair<int, double>>;

// Destination cell i covers the source interval from i / f to (i + 1) / f, and each source sample
// weighs as much as its overlap with it. For 17 samples reduced to 5, cell 0 covers [0, 3.4) and
// gets the weights 1, 1, 1 and 0.4.
Weights areaAxis(int i, int srcLen, double f) {
  // An inexact factor can leave a cell edge a hair beside a whole number. Without the snap, the
  // neighbouring sample would enter with a tiny weight.
  auto snap = [](double v) { return std::abs(v - std::round(v)) < 1e-9 ? std::round(v) : v; };
  const double lo = snap(i / f), hi = snap((i + 1) / f);
  Weights w;
  for (int j = static_cast<int>(std::floor(lo)); j < hi; ++j) {
    const double o = std::min(hi, j + 1.0) - std::max(lo, double(j));
    // The clamp folds an index past the end onto the last sample.
    if (o > 0) w.push_back({std::clamp(j, 0, srcLen - 1), o});
  }
  return w;
}

// Maps the centre of destination sample i to source position s and weighs the six samples around
// it by sinc(d) * sinc(d / 3). The kernel is not widened for reductions, so it takes six taps at
// any factor.
Weights lanczosAxis(int i, int srcLen, double f) {
  const double s = (i + 0.5) / f - 0.5, pi = 3.141592653589793;
  Weights w;
  // The distance d stays within -3 to 3 here, which is the whole support of the kernel.
  for (int j = int(std::floor(s)) - 2; j <= int(std::floor(s)) + 3; ++j) {
    const double d = s - j;
    // At d = 0 the quotient would be 0 / 0; its limit is 1.
    const double k = d == 0 ? 1.0 : std::sin(pi * d) * std::sin(pi * d / 3) / (pi * pi * d * d / 3);
    // Clamping replicates the edge, so one index can appear several times. With i = 0 and f = 2, s
    // is -0.25 and the taps -3 to 2 become 0, 0, 0, 0, 1, 2.
    w.push_back({std::clamp(j, 0, srcLen - 1), k});
  }
  return w;
}

// Sums over the full product of both axes' weights for channel c of one destination pixel. The
// source is tightly packed with n interleaved channels.
template <class T>
double reference(const std::vector<T>& src, int sw, int sh, int n, int x, int y, int c, double fx, double fy,
                 Weights (*axis)(int, int, double)) {
  double acc = 0, tot = 0;
  for (auto [j, wy] : axis(y, sh, fy))
    for (auto [i, wx] : axis(x, sw, fx)) {
      acc += wx * wy * src[(j * sw + i) * n + c];
      tot += wx * wy;
    }
  // The raw weights do not sum to one: area weights add up to about 1 / f per axis, and truncated
  // Lanczos weights only come near 1.
  return acc / tot;
}

template <class T>
using Resizer = imaging::Status (*)(const T*, int, imaging::Size, T*, int, imaging::Size, double, double);

// Runs one resizer on random data with a padded destination and checks every sample against
// the direct sum, rounded: a tie the two summation orders break differently may differ by 1.
template <class T, int N>
void checkAgainstReference(Resizer<T> fn, Weights (*axis)(int, int, double), int maxValue) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // In order: reduction by exactly 3, a fractional reduction in x with y unchanged, enlargement, a
  // single source sample that has to fill the whole output, and reduction in x together with
  // enlargement in y.
  for (Case k : {Case{12, 9, 4, 3}, {17, 7, 5, 7}, {7, 5, 15, 11}, {1, 1, 3, 2}, {33, 20, 9, 30}}) {
    std::vector<T> src(static_cast<std::size_t>(k.sw) * k.sh * N);
    std::mt19937 rng(k.sw * 31 + k.dw);
    for (auto& v : src) v = static_cast<T>(rng() % (maxValue + 1));
    const double fx = double(k.dw) / k.sw, fy = double(k.dh) / k.sh;
    // Counted in samples, with three spare ones per row that must keep the value 7; the resizers
    // take their steps in bytes, hence the sizeof factors.
    const int dstride = k.dw * N + 3;
    std::vector<T> dst(static_cast<std::size_t>(dstride) * k.dh, 7);
    ASSERT_EQ(fn(src.data(), k.sw * N * int(sizeof(T)), {k.sw, k.sh}, dst.data(), dstride * int(sizeof(T)),
                 {k.dw, k.dh}, fx, fy),
              imaging::ok);
    for (int y = 0; y < k.dh; ++y) {
      for (int x = 0; x < k.dw; ++x)
        for (int c = 0; c < N; ++c) {
          // Negative Lanczos lobes can push the sum below 0 or above maxValue, so the expected
          // value saturates before the comparison.
          const double want =
              std::clamp(std::nearbyint(reference(src, k.sw, k.sh, N, x, y, c, fx, fy, axis)), 0.0, double(maxValue));
          ASSERT_NEAR(dst[y * dstride + x * N + c], want, 1.0) << k.sw << "x" << k.sh << " at " << x << "," << y;
        }
      for (int p = k.dw * N; p < dstride; ++p) ASSERT_EQ(dst[y * dstride + p], 7) << "padding";
    }
  }
}

TEST(ResizeSuper, MatchesDirectAreaAverage) {
  checkAgainstReference<unsigned char, 4>(imaging::resizeSuper8uC4, areaAxis, 255);
  checkAgainstReference<unsigned char, 1>(imaging::resizeSuper8uC1, areaAxis, 255);
  checkAgainstReference<unsigned short, 1>(imaging::resizeSuper16uC1, areaAxis, 65535);
}

TEST(ResizeLanczos, MatchesDirectSixTapSum) {
  checkAgainstReference<unsigned char, 4>(imaging::resizeLanczos8uC4, lanczosAxis, 255);
  checkAgainstReference<unsigned char, 1>(imaging::resizeLanczos8uC1, lanczosAxis, 255);
  checkAgainstReference<unsigned short, 1>(imaging::resizeLanczos16uC1, lanczosAxis, 65535);
}

// Integer reductions average whole blocks: the mean rounded half to even, exactly, also for
// a factor (1/3, 1/6) that double cannot hold.
TEST(ResizeSuper, IntegerRatioIsTheExactBlockMean) {
  std::mt19937 rng(5);
  for (int s : {2, 3, 4, 6}) {
    // The source size is derived from the destination, so every block is complete and no edge
    // handling enters the result.
    const int dw = 5, dh = 4, sw = dw * s, sh = dh * s;
    std::vector<unsigned char> src(sw * sh * 4), dst(dw * dh * 4);
    for (auto& v : src) v = static_cast<unsigned char>(rng());
    // Block (0, 0), channel 0 sums to a mean of exactly 100.5, which rounds to 100.
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) src[(j * sw + i) * 4] = (i + j * s) < s * s / 2 ? 100 : 101;
    ASSERT_EQ(imaging::resizeSuper8uC4(src.data(), sw * 4, {sw, sh}, dst.data(), dw * 4, {dw, dh}, 1.0 / s, 1.0 / s),
              imaging::ok);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < 4; ++c) {
          long sum = 0;
          for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) sum += src[((y * s + j) * sw + x * s + i) * 4 + c];
          // A mean that ends in .5 is exact in double, so nearbyint sees the true tie and the
          // comparison needs no tolerance.
          ASSERT_EQ(dst[(y * dw + x) * 4 + c], std::nearbyint(double(sum) / (s * s))) << s << " at " << x << "," << y;
        }
    // An odd block has no such tie: for s = 3 it holds four values of 100 and five of 101, a mean
    // of about 100.56.
    if (s % 2 == 0) {
      EXPECT_EQ(dst[0], 100) << s;
    }
  }
}

TEST(ResizeWeighted, ConstantStaysAndRampStaysWithinOne) {
  for (auto fn : {imaging::resizeSuper16uC1, imaging::resizeLanczos16uC1}) {
    // At the top of the range, weights that add up to slightly less than one would show as 65534.
    // The sizes enlarge x and reduce y in the same call.
    std::vector<unsigned short> src(23 * 17, 65535), dst(41 * 9, 1);
    ASSERT_EQ(fn(src.data(), 46, {23, 17}, dst.data(), 82, {41, 9}, 41 / 23.0, 9 / 17.0), imaging::ok);
    for (auto v : dst) ASSERT_EQ(v, 65535);
  }
  for (auto fn : {imaging::resizeSuper8uC1, imaging::resizeLanczos8uC1}) {
    std::vector<unsigned char> src(30 * 12, 77), dst(70 * 5, 1);
    ASSERT_EQ(fn(src.data(), 30, {30, 12}, dst.data(), 70, {70, 5}, 70 / 30.0, 5 / 12.0), imaging::ok);
    for (auto v : dst) ASSERT_EQ(v, 77);
  }
  // A ramp v = 3x + 20 across 60 columns, enlarged 2.5 times: away from the replicated edges
  // the result follows the ramp at the mapped position.
  const int sw = 60, sh = 4, dw = 150;
  // The ramp ends at 3 * 59 + 20 = 197, so it never wraps in a byte.
  std::vector<unsigned char> src(sw * sh), dst(dw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[y * sw + x] = static_cast<unsigned char>(3 * x + 20);
  for (auto fn : {imaging::resizeSuper8uC1, imaging::resizeLanczos8uC1}) {
    ASSERT_EQ(fn(src.data(), sw, {sw, sh}, dst.data(), dw, {dw, sh}, 2.5, 1.0), imaging::ok);
    // Position x = 10 maps to 10.5 / 2.5 - 0.5 = 3.7, a ramp value of 31.1. By the area definition
    // its cell [4, 4.4) lies inside sample 4, which holds 32, so the tolerance of 1 is nearly used
    // up. Ten columns at each end are skipped because replicated samples bend the ramp there.
    for (int x = 10; x < dw - 10; ++x) ASSERT_NEAR(dst[x], 3 * ((x + 0.5) / 2.5 - 0.5) + 20, 1.0) << x;
  }
}

TEST(ResizeWeighted, BadArgumentsWriteNothing) {
  std::vector<unsigned char> src(8 * 8 * 4, 9), dst(4 * 4 * 4, 1);
  for (auto fn : {imaging::resizeSuper8uC4, imaging::resizeLanczos8uC4}) {
    EXPECT_EQ(fn(src.data(), 32, {8, 8}, dst.data(), 16, {4, 4}, 0.0, 0.5), imaging::errBadArg);
    EXPECT_EQ(fn(src.data(), 32, {8, 8}, dst.data(), 16, {4, 4}, 0.5, NAN), imaging::errBadArg);
    EXPECT_EQ(fn(src.data(), 32, {0, 8}, dst.data(), 16, {4, 4}, 0.5, 0.5), imaging::errSize);
    // A row needs 8 pixels * 4 channels = 32 bytes, so a step of 31 is one too short.
    EXPECT_EQ(fn(src.data(), 31, {8, 8}, dst.data(), 16, {4, 4}, 0.5, 0.5), imaging::errStep);
    EXPECT_EQ(fn(nullptr, 32, {8, 8}, dst.data(), 16, {4, 4}, 0.5, 0.5), imaging::errNullPtr);
  }
  for (auto v : dst) EXPECT_EQ(v, 1);
}

}  // namespace
