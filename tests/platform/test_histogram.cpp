// Range histograms against counting by a linear search of the levels.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/histogram.h"

namespace {

template <class T>
std::vector<int> countByHand(const std::vector<T>& v, int stride, imaging::Size roi, const std::vector<int>& levels) {
  std::vector<int> h(levels.size() - 1, 0);
  for (int y = 0; y < roi.height; ++y)
    for (int x = 0; x < roi.width; ++x)
      for (std::size_t k = 0; k + 1 < levels.size(); ++k)
        if (levels[k] <= v[y * stride + x] && v[y * stride + x] < levels[k + 1]) ++h[k];
  return h;
}

TEST(HistogramRange, CountsHalfOpenBinsOf16BitSamples) {
  const imaging::Size sizes[] = {{1, 1}, {17, 3}, {64, 40}};
  for (imaging::Size sz : sizes) {
    const int stride = sz.width + 3;
    std::vector<short> v(static_cast<std::size_t>(stride) * sz.height, 0);
    std::mt19937 rng(sz.width);
    std::uniform_int_distribution<int> u(-200, 3000);
    for (auto& s : v) s = static_cast<short>(u(rng));
    // The levels of the noise estimator: an excluded-pixel bin at 0, equal bins from 1, a
    // last bin that reaches 32766, and the extremes of the type as samples.
    std::vector<int> levels{0};
    for (int k = 1; k < 110; ++k) levels.push_back((k - 1) * 23 + 1);
    levels.push_back(32767);
    v[0] = 32767;
    if (v.size() > 2) v[1] = -32768, v[2] = 2508;  // 2508 = 109 * 23 + 1: the last bin
    std::vector<int> hist(levels.size() - 1, -1);
    ASSERT_EQ(
        imaging::histogramRange(v.data(), stride * 2, sz, hist.data(), levels.data(), static_cast<int>(levels.size())),
        imaging::ok);
    EXPECT_EQ(hist, countByHand(v, stride, sz, levels));
  }
}

TEST(HistogramRange, EightBitSamplesAndLevelsBeyondTheType) {
  const unsigned char v[] = {0, 1, 2, 127, 128, 254, 255, 9};
  const int levels[] = {-1000, 1, 128, 255, 5000};
  int hist[4];
  ASSERT_EQ(imaging::histogramRange(v, 8, {7, 1}, hist, levels, 5), imaging::ok);  // 9 lies outside the region
  EXPECT_EQ(hist[0], 1);
  EXPECT_EQ(hist[1], 3);
  EXPECT_EQ(hist[2], 2);
  EXPECT_EQ(hist[3], 1);
}

TEST(HistogramRange, RefusesLevelsThatDoNotRise) {
  const short v[] = {1, 2};
  int hist[2] = {7, 7};
  const int flat[] = {0, 5, 5};
  EXPECT_EQ(imaging::histogramRange(v, 4, {2, 1}, hist, flat, 3), imaging::errBadArg);
  EXPECT_EQ(imaging::histogramRange(v, 4, {2, 1}, hist, flat, 1), imaging::errBadArg);
  const int good[] = {0, 1, 3};
  EXPECT_EQ(imaging::histogramRange(v, 4, {0, 1}, hist, good, 3), imaging::errSize);
  EXPECT_EQ(hist[0], 7);
}

// Samples 0..2 of four-sample pixels, 256 bins of width 1, against counting each channel by
// hand; sample 3 and the row padding are never counted.
TEST(HistogramRange, ThreeSamplesOfFourSamplePixels) {
  const int w = 13, h = 5, stride = w * 4 + 8;
  std::vector<unsigned char> v(stride * h, 200);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 4; ++x) v[y * stride + x] = x % 4 == 3 ? 200 : static_cast<unsigned char>(rng() % 50);
  std::vector<int> levels;
  for (int k = 0; k <= 256; ++k) levels.push_back(k);
  std::vector<int> h0(256), h1(256), h2(256);
  int* const hist[3] = {h0.data(), h1.data(), h2.data()};
  ASSERT_EQ(imaging::histogramRangeAC4(v.data(), stride, {w, h}, hist, levels.data(), 257), imaging::ok);
  for (int c = 0; c < 3; ++c) {
    std::vector<unsigned char> plane;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) plane.push_back(v[y * stride + x * 4 + c]);
    EXPECT_EQ(std::vector<int>(hist[c], hist[c] + 256), countByHand(plane, w, {w, h}, levels)) << c;
    EXPECT_EQ(hist[c][200], 0);
  }
}

}  // namespace
