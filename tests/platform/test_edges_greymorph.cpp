// Sobel derivatives and non-flat grey morphology against direct sums over clamped indices;
// the Canny detector on shapes whose edges are known; the 8-bit blend, product and maximum.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/edges.h"
#include "imaging/greymorph.h"
#include "imaging/stats.h"

namespace {

using imaging::Size;

// Keeps the low 8 bits of each draw; the same seed gives the same bytes.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& s : v) s = static_cast<unsigned char>(rng());
  return v;
}

// Maps an index outside 0..n-1 to the nearest valid one, which repeats the border pixels. n must
// be at least 1, otherwise the limits passed to std::clamp are reversed.
int clampi(int i, int n) { return std::clamp(i, 0, n - 1); }

TEST(Sobel, MatchesDirectSumWithReplicatedBorders) {
  // Row 0 holds the 3-tap masks padded with zeros to five taps, row 1 the 5-tap ones, so one 5 x 5
  // loop computes the reference for both sizes.
  const int derivative[2][5] = {{0, -1, 0, 1, 0}, {-1, -2, 0, 2, 1}};
  const int smooth[2][5] = {{0, 1, 2, 1, 0}, {1, 4, 6, 4, 1}};
  // Several regions are narrower or lower than the mask, so one window is clamped at both borders
  // at once.
  for (Size roi : {Size{1, 1}, Size{7, 3}, Size{17, 9}, Size{2, 33}}) {
    const auto src = randomBytes(static_cast<std::size_t>(roi.width) * roi.height, roi.width * 31 + roi.height);
    for (int mask : {3, 5}) {
      const int k = mask == 3 ? 0 : 1;
      std::size_t bytes = 0;
      // The work buffer depends on the region and the mask, so its size is asked for anew each
      // time. Both derivative calls then share it in turn.
      ASSERT_EQ(imaging::sobelBufferSize(roi, mask, &bytes), imaging::ok);
      std::vector<unsigned char> buffer(bytes);
      std::vector<short> gx(src.size()), gy(src.size());
      const int step = roi.width * 2;
      ASSERT_EQ(imaging::sobelX(src.data(), roi.width, gx.data(), step, roi, mask, buffer.data()), imaging::ok);
      ASSERT_EQ(imaging::sobelY(src.data(), roi.width, gy.data(), step, roi, mask, buffer.data()), imaging::ok);
      for (int y = 0; y < roi.height; ++y)
        for (int x = 0; x < roi.width; ++x) {
          int ex = 0, ey = 0;
          for (int i = -2; i <= 2; ++i)
            for (int j = -2; j <= 2; ++j) {
              const int s = src[clampi(y + i, roi.height) * roi.width + clampi(x + j, roi.width)];
              // The x derivative differentiates across columns and smooths down rows; the y
              // derivative swaps the roles. The largest magnitude is 16 * 3 * 255 = 12240 for the
              // 5-tap mask, so the results fit in a short.
              ex += smooth[k][i + 2] * derivative[k][j + 2] * s;
              ey += derivative[k][i + 2] * smooth[k][j + 2] * s;
            }
          ASSERT_EQ(gx[y * roi.width + x], ex) << mask << " " << x << "," << y;
          ASSERT_EQ(gy[y * roi.width + x], ey) << mask << " " << x << "," << y;
        }
    }
  }
  std::size_t bytes;
  EXPECT_EQ(imaging::sobelBufferSize({4, 4}, 7, &bytes), imaging::errBadArg);
}

// Result of one runCanny call: the edge map, its dimensions and the status of the canny call
// itself.
struct CannyCase {
  std::vector<unsigned char> edges;
  int w, h;
  imaging::Status status;
};

// Canny on the 3 x 3 Sobel derivatives of an image.
CannyCase runCanny(const std::vector<unsigned char>& img, int w, int h, float low, float high) {
  const Size roi{w, h};
  std::size_t sb = 0, cb = 0;
  imaging::sobelBufferSize(roi, 3, &sb);
  imaging::cannyBufferSize(roi, &cb);
  // The stages run one after another and hand over their results in gx and gy, so one buffer of
  // the larger size serves them all.
  std::vector<unsigned char> buffer(std::max(sb, cb));
  std::vector<short> gx(img.size()), gy(img.size());
  imaging::sobelX(img.data(), w, gx.data(), w * 2, roi, 3, buffer.data());
  imaging::sobelY(img.data(), w, gy.data(), w * 2, roi, 3, buffer.data());
  // The map starts at 7, which is neither of the output values 0 and 255, so a pixel that canny
  // leaves unwritten fails the checks.
  CannyCase c{std::vector<unsigned char>(img.size(), 7), w, h, imaging::ok};
  c.status = imaging::canny(gx.data(), w * 2, gy.data(), w * 2, c.edges.data(), w, roi, low, high, buffer.data());
  return c;
}

TEST(Canny, StepEdgeGivesOneThinLine) {
  const int w = 12, h = 8;
  std::vector<unsigned char> img(w * h, 10);
  for (int y = 0; y < h; ++y)
    for (int x = 6; x < w; ++x) img[y * w + x] = 110;  // step between columns 5 and 6
  // The smoothing weights 1 + 2 + 1 turn the step of 100 into a gradient of 400, well above both
  // thresholds.
  const CannyCase c = runCanny(img, w, h, 40, 80);
  ASSERT_EQ(c.status, imaging::ok);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(c.edges[y * w + x], x == 5 ? 255 : 0) << x << "," << y;
  // Columns 5 and 6 share the magnitude 400: the tie keeps the first along the gradient.
  // None is above a high threshold of 400.
  EXPECT_EQ(std::count(c.edges.begin(), c.edges.end(), 255), h);
  const CannyCase none = runCanny(img, w, h, 200, 400);
  EXPECT_EQ(std::count(none.edges.begin(), none.edges.end(), 0), w * h);
}

TEST(Canny, HysteresisFollowsWeakEdgesFromStrongOnesOnly) {
  // Two separate vertical steps: a strong one (100) and a weak one (30); a weak step continuing
  // a strong one in the same column is kept.
  const int w = 16, h = 10;
  std::vector<unsigned char> img(w * h, 0);
  for (int y = 0; y < h; ++y) {
    // The left step drops from 100 to 30 halfway down, so the edge in column 3 is strong in the
    // upper rows and weak in the lower ones.
    for (int x = 4; x < 8; ++x) img[y * w + x] = y < 5 ? 100 : 30;
    for (int x = 12; x < w; ++x) img[y * w + x] = 30;
  }
  const CannyCase c = runCanny(img, w, h, 60, 200);  // weak magnitude 120, strong 400
  // Counts the edge pixels in one column.
  auto column = [&](int x) {
    int n = 0;
    for (int y = 0; y < h; ++y) n += c.edges[y * w + x] == 255;
    return n;
  };
  for (int y : {0, 2, 7, 9}) EXPECT_EQ(c.edges[y * w + 3], 255) << y;  // strong rows and weak ones joined to them
  EXPECT_EQ(column(11), 0);  // weak everywhere, never joined to a strong pixel
  // A low threshold above the high one is refused.
  EXPECT_EQ(runCanny(img, w, h, 5, 4).status, imaging::errBadArg);
}

TEST(GreyMorph, MatchesDirectExtremumOfShiftedSums) {
  const Size roi{11, 7};
  const auto src = randomBytes(77, 5);
  std::mt19937 rng(9);
  for (Size fs : {Size{1, 1}, Size{3, 3}, Size{5, 3}}) {
    std::vector<std::int32_t> func(static_cast<std::size_t>(fs.width) * fs.height);
    // Values from -150 to 50, so that sums and differences also leave the 0..255 range and
    // exercise the clamping.
    for (auto& b : func) b = static_cast<int>(rng() % 201) - 150;
    // In the erosion it is subtracted and gives a huge sum, so it cannot win there either while
    // other entries exist. In the 1 x 1 case it is the only entry, and the results clamp to 0 and
    // 255.
    func[0] = INT_MIN;  // beyond any sample: never the extremum of a dilation
    // The anchor sits in the bottom row of the function, so an implementation that assumed a
    // centred anchor would fail.
    const int ax = fs.width / 2, ay = fs.height - 1;
    std::vector<unsigned char> dil(77), ero(77);
    ASSERT_EQ(imaging::dilateGrey(src.data(), 11, dil.data(), 11, roi, func.data(), fs, ax, ay), imaging::ok);
    ASSERT_EQ(imaging::erodeGrey(src.data(), 11, ero.data(), 11, roi, func.data(), fs, ax, ay), imaging::ok);
    for (int y = 0; y < roi.height; ++y)
      for (int x = 0; x < roi.width; ++x) {
        // 64 bits are needed because subtracting INT_MIN from a sample does not fit in 32.
        long long hi = LLONG_MIN, lo = LLONG_MAX;
        for (int i = 0; i < fs.height; ++i)
          for (int j = 0; j < fs.width; ++j) {
            // Dilation and erosion read the same neighbour for a given function entry; the
            // function is not mirrored between them.
            const long long s = src[clampi(y + i - ay, roi.height) * 11 + clampi(x + j - ax, roi.width)];
            hi = std::max(hi, s + func[i * fs.width + j]);
            lo = std::min(lo, s - func[i * fs.width + j]);
          }
        ASSERT_EQ(dil[y * 11 + x], std::clamp<long long>(hi, 0, 255)) << x << "," << y;
        ASSERT_EQ(ero[y * 11 + x], std::clamp<long long>(lo, 0, 255)) << x << "," << y;
      }
  }
  std::vector<std::int32_t> func(9, 0);
  std::vector<unsigned char> dst(77, 1);
  // The anchor column must lie in 0..2 for a function 3 wide, so 3 is refused, and the destination
  // keeps its 1s.
  EXPECT_EQ(imaging::dilateGrey(src.data(), 11, dst.data(), 11, roi, func.data(), {3, 3}, 3, 0), imaging::errBadArg);
  EXPECT_EQ(dst, std::vector<unsigned char>(77, 1));
}

TEST(Bytes, BlendProductAndMaximum) {
  const Size roi{256, 1};
  std::vector<unsigned char> a(256), b(256), d(256);
  for (int i = 0; i < 256; ++i) {
    a[i] = static_cast<unsigned char>(i);
    b[i] = static_cast<unsigned char>(255 - i);
  }
  for (int alpha : {0, 127, 255}) {
    // The two weights add up to 255, which is also the divisor of the exact formula.
    ASSERT_EQ(imaging::alphaBlendC(a.data(), 256, 255 - alpha, b.data(), 256, alpha, d.data(), 256, roi), imaging::ok);
    for (int i = 0; i < 256; ++i) {
      const double exact = (a[i] * (255.0 - alpha) + b[i] * alpha) / 255.0;
      // lround sends halves away from zero, but the choice never matters: an integer divided by
      // the odd number 255 cannot end in exactly one half.
      ASSERT_EQ(d[i], static_cast<int>(std::lround(exact))) << alpha << " " << i;
    }
  }
  EXPECT_EQ(imaging::alphaBlendC(a.data(), 256, 256, b.data(), 256, 0, d.data(), 256, roi), imaging::errBadArg);

  // x * y / 256, halves to even: 128 * 1 / 256 = 0.5 -> 0, 128 * 3 / 256 = 1.5 -> 2.
  const unsigned char x[4] = {128, 128, 255, 200}, y[4] = {1, 3, 255, 0};
  unsigned char p[4];
  ASSERT_EQ(imaging::mulScaled(x, 4, y, 4, p, 4, {4, 1}, 8), imaging::ok);
  EXPECT_EQ(std::vector<unsigned char>(p, p + 4), (std::vector<unsigned char>{0, 2, 254, 0}));

  unsigned char top = 0;
  // Reads the 256 ramp values as a 16 x 16 image, which puts the maximum in the very last sample.
  ASSERT_EQ(imaging::maxValue(a.data(), 16, {16, 16}, &top), imaging::ok);
  EXPECT_EQ(top, 255);
  // All values are negative, so a search that started from 0 would return the wrong maximum.
  const float f[3] = {-3.0f, -1.5f, -2.0f};
  float ftop = 0;
  ASSERT_EQ(imaging::maxValue(f, 12, {3, 1}, &ftop), imaging::ok);
  EXPECT_EQ(ftop, -1.5f);
}

}  // namespace
