// Small plane operations against brute-force references and hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imagecheck.h"
#include "ovutils/filters/imageops.h"

namespace {

using imagecheck::fillRandom;

template <class T>
T& at(const ImPlane<T>& p, int x, int y) {
  return p.row(y)[x];
}

// A plane that allocates its block on construction and frees it at scope end. As it derives from
// ImPlane, it can be passed straight to the operations under test.
template <class T>
struct Owned : ImPlane<T> {
  Owned(int w, int h, int channels = 1) { allocPlane<T>(*this, w, h, channels); }
  ~Owned() { freePlane<T>(this); }
  // Packs the rows without padding, so a sample is found at y * w + x and whole planes compare as
  // vectors. It reads size.width samples a row, which suits single-channel planes.
  std::vector<T> values() const {
    std::vector<T> v;
    for (int y = 0; y < this->size.height; ++y)
      for (int x = 0; x < this->size.width; ++x) v.push_back(at<T>(*this, x, y));
    return v;
  }
};

// One-dimensional median of n samples along (dx, dy), by sorting.
template <class T>
T median1d(const std::vector<T>& v, int w, int x, int y, int n, int dx, int dy) {
  std::vector<T> s;
  // -n / 2 truncates toward zero, so n = 5 gives k = -2 .. 2, five samples centred on (x, y). n
  // must be odd for this to hold.
  for (int k = -n / 2; k <= n / 2; ++k) s.push_back(v[(y + k * dy) * w + x + k * dx]);
  std::nth_element(s.begin(), s.begin() + n / 2, s.end());
  return s[n / 2];
}

// b is the width of the untouched border, n1 and n2 are the lengths of the first and second pass,
// and vertFirst sets their directions. The operation leaves its result in plane and uses work as
// scratch.
template <class T>
void checkSepMedian(int (*op)(ImPlane<T>&, ImPlane<T>&), int b, int n1, bool vertFirst, int n2) {
  std::mt19937 rng(11);
  const int w = 13, h = 9;
  Owned<T> plane(w, h), work(w, h);
  fillRandom(plane, rng, -40, 200);
  const auto in = plane.values();
  // Reference: pass 1 over the inner region reading the original plane, pass 2 over the
  // same region reading pass 1 with the plane's own border band around it.
  auto mid = in;
  for (int y = b; y < h - b; ++y)
    for (int x = b; x < w - b; ++x)
      mid[y * w + x] = vertFirst ? median1d(in, w, x, y, n1, 0, 1) : median1d(in, w, x, y, n1, 1, 0);
  auto out = in;
  for (int y = b; y < h - b; ++y)
    for (int x = b; x < w - b; ++x)
      out[y * w + x] = vertFirst ? median1d(mid, w, x, y, n2, 1, 0) : median1d(mid, w, x, y, n2, 0, 1);
  ASSERT_EQ(op(plane, work), 1);
  EXPECT_EQ(plane.values(), out);
}

TEST(SepMedian, EveryMemberMatchesTwoSortedPassesAndKeepsTheBorder) {
  checkSepMedian<unsigned char>(sepMedian3_8u, 1, 3, true, 3);
  // The band follows the longer kernel, 5 / 2 = 2, and applies on all four sides, although the
  // vertical pass of 3 would need only 1.
  checkSepMedian<unsigned char>(sepMedian3x5_8u, 2, 3, true, 5);
  checkSepMedian<unsigned char>(sepMedian5_8u, 2, 5, true, 5);
  checkSepMedian<short>(sepMedian5hv_16s, 2, 5, false, 5);
  checkSepMedian<short>(sepMedian3x5_16s, 2, 3, true, 5);
  checkSepMedian<short>(sepMedian5_16s, 2, 5, true, 5);
}

TEST(SepMedian, RemovesASpikeAndRefusesPlanesWithoutAnInterior) {
  Owned<unsigned char> plane(5, 5), work(5, 5);
  setPlane<unsigned char>(10, plane);
  // The vertical median of 10, 250, 10 is already 10, so the spike is gone before the horizontal
  // pass.
  at<unsigned char>(plane, 2, 2) = 250;
  EXPECT_EQ(sepMedian3_8u(plane, work), 1);
  EXPECT_EQ(at<unsigned char>(plane, 2, 2), 10);
  Owned<short> tiny(4, 9), tinyWork(4, 9), other(5, 9);
  setPlane<short>(3, tiny);
  EXPECT_EQ(sepMedian5_16s(tiny, tinyWork), 0);  // no column beyond a 2-pixel band on each side
  Owned<short> big(9, 9);
  EXPECT_EQ(sepMedian5_16s(big, other), 0);  // work of another size
  EXPECT_EQ(tiny.values(), std::vector<short>(36, 3));
}

// Window minimum or maximum of the plane around (x, y).
unsigned char windowExtreme(const std::vector<unsigned char>& v, int w, int x, int y, int rx, int ry, bool max) {
  // Nothing here checks bounds: callers keep x at least rx and y at least ry away from the edges.
  unsigned char r = v[y * w + x];
  for (int j = -ry; j <= ry; ++j)
    for (int i = -rx; i <= rx; ++i) r = max ? std::max(r, v[(y + j) * w + x + i]) : std::min(r, v[(y + j) * w + x + i]);
  return r;
}

TEST(ToggleMinMax, HandCasesAndBruteForce) {
  // With a radius of 1 a 3 x 3 plane has one inner pixel, so work planes of 1 x 1 are enough.
  Owned<unsigned char> mn(1, 1), mx(1, 1), mask(1, 1);
  for (const auto& [centre, expected] : {std::pair{100, 100}, std::pair{50, 0}}) {
    Owned<unsigned char> p(3, 3);
    setPlane<unsigned char>(0, p);
    at<unsigned char>(p, 1, 1) = static_cast<unsigned char>(centre);
    if (centre == 50) at<unsigned char>(p, 0, 0) = 100;  // min 0, max 100, mid 50: 50 goes to the minimum
    ASSERT_EQ(toggleMinMax_8u(p, 1, 1, mn, mx, mask), 1);
    EXPECT_EQ(at<unsigned char>(p, 1, 1), expected);
  }

  std::mt19937 rng(5);
  const int w = 11, h = 8, rx = 2, ry = 1;
  Owned<unsigned char> p(w, h), a(w, h), b(w, h), c(w, h);
  fillRandom(p, rng, 0, 255);
  const auto in = p.values();
  ASSERT_EQ(toggleMinMax_8u(p, rx, ry, a, b, c), 1);
  auto expect = in;
  for (int y = ry; y < h - ry; ++y)
    for (int x = rx; x < w - rx; ++x) {
      const int lo = windowExtreme(in, w, x, y, rx, ry, false), hi = windowExtreme(in, w, x, y, rx, ry, true);
      // nearbyint rounds halves to even by default: lo + hi = 5 gives 2 and 7 gives 4. The
      // rounding matters because a pixel equal to mid goes to the minimum.
      const int mid = static_cast<int>(std::nearbyint((lo + hi) / 2.0));
      expect[y * w + x] = static_cast<unsigned char>(in[y * w + x] > mid ? hi : lo);
    }
  EXPECT_EQ(p.values(), expect);
  // Radius 1 leaves an inner region of 9 x 6 here, which 1 x 1 work planes cannot hold; p must
  // stay as it was.
  EXPECT_EQ(toggleMinMax_8u(p, 1, 1, mn, mx, mask), 0);  // work planes too small for the inner region
  EXPECT_EQ(p.values(), expect);
}

TEST(RectMinMax, ErodeDilateAndCloseMatchWindowScans) {
  std::mt19937 rng(9);
  const int w = 10, h = 7, rx = 1, ry = 2;
  Owned<unsigned char> p(w, h), work(w, h);
  fillRandom(p, rng, 0, 255);
  const auto in = p.values();
  for (bool dilate : {false, true}) {
    // These return 0 on success, while the median and toggle operations return 1.
    ASSERT_EQ(dilate ? dilateRect_8u(p, work, rx, ry) : erodeRect_8u(p, work, rx, ry), 0);
    // Starting from the input demands that the plane's border band is copied into work too, not
    // just the inner region.
    auto expect = in;
    for (int y = ry; y < h - ry; ++y)
      for (int x = rx; x < w - rx; ++x) expect[y * w + x] = windowExtreme(in, w, x, y, rx, ry, dilate);
    EXPECT_EQ(work.values(), expect) << dilate;
  }
  // Close: work keeps its border band (the plane's, from the dilate above), then the
  // minimum of the dilated inner region lands at (0, 1).
  ASSERT_EQ(closeMinMax_8u(p, work, rx, ry, 0, 1), 0);
  const auto dil = work.values();
  auto expect = in;
  // The inner region is 8 x 3, and its first pixel, (1, 2) in work, lands at (0, 1) in the plane.
  // Plane pixels outside the target keep their input values.
  for (int y = 0; y < h - 2 * ry; ++y)
    for (int x = 0; x < w - 2 * rx; ++x) expect[(y + 1) * w + x] = windowExtreme(dil, w, x + rx, y + ry, rx, ry, false);
  EXPECT_EQ(p.values(), expect);
  // A target region past the plane's edge is refused before anything is written.
  EXPECT_NE(closeMinMax_8u(p, work, rx, ry, 3, 0), 0);
  EXPECT_EQ(p.values(), expect);
}

TEST(TaperMargins, TableFactorsAndCorners) {
  Owned<float> p(128, 128);
  setPlane(1.0f, p);
  taperMargins_32f(p.data, p.step, p.size, ImRect(16, 16, 96, 96), 16);
  EXPECT_FLOAT_EQ(at<float>(p, 64, 15), 0.9961f);
  EXPECT_EQ(at<float>(p, 64, 0), 0.0f);
  EXPECT_EQ(at<float>(p, 0, 0), 0.0f);
  // Outside a corner both distances count, so the row and column factors multiply.
  EXPECT_FLOAT_EQ(at<float>(p, 15, 15), 0.9961f * 0.9961f);
  // The table index is the distance less one: the last kept column is 111, so column 120 uses
  // entry 8.
  EXPECT_FLOAT_EQ(at<float>(p, 120, 64), kTaper[120 - 112]);  // distance 9 on the right
  EXPECT_FLOAT_EQ(at<float>(p, 64, 112), 0.9961f);            // first row below
  for (int y = 16; y < 112; ++y)
    for (int x = 16; x < 112; ++x) ASSERT_EQ(at<float>(p, x, y), 1.0f);
  // A shorter taper zeroes beyond n; n above the table's length acts as 16.
  Owned<float> q(8, 1);
  setPlane(1.0f, q);
  // Columns 3 and 2 are 1 and 2 away from the kept part and take the first two table factors;
  // columns 1 and 0 lie beyond n = 2 and become 0.
  taperMargins_32f(q.data, q.step, q.size, ImRect(4, 0, 4, 1), 2);
  EXPECT_EQ(q.values(), (std::vector<float>{0, 0, 0.9844f, 0.9961f, 1, 1, 1, 1}));
  setPlane(1.0f, q);
  taperMargins_32f(q.data, q.step, q.size, ImRect(0, 0, 4, 1), 40);
  EXPECT_EQ(q.values(), (std::vector<float>{1, 1, 1, 1, 0.9961f, 0.9844f, 0.9648f, 0.9375f}));
}

TEST(TaperMargins, LinearRampOnComplexValues) {
  Owned<Complex32f> p(10, 3);
  setPlane(Complex32f(2.0f, -4.0f), p);
  // The factor is 1 - 0.25 * distance, held at 0: distance 1 gives 0.75, distance 4 gives 0, and
  // distances 5 and 6 would be negative.
  taperMarginsLinear_32fc(p.data, p.step, p.size, ImRect(6, 0, 4, 3), 0.25f);
  const float expect[] = {0, 0, 0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1};  // distances 6..1 on the left
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(at(p, x, y), Complex32f(2 * expect[x], -4 * expect[x])) << x;
}

TEST(FloatToHist256, ScalesTruncatesSaturatesAndAdds) {
  Owned<float> p(5, 1);
  Owned<unsigned char> scratch(5, 1);
  // Scaled by 16 these become 15.99, -8, 255, 1600 and NaN, which cover truncation, both ends of
  // the range and a value with no order.
  const float v[] = {15.99f / 16, -0.5f, 255.0f / 16, 100.0f, NAN};
  for (int x = 0; x < 5; ++x) at<float>(p, x, 0) = v[x];
  int hist[256] = {};
  // A count already present must survive, so bin 15 ends at 7 + 1.
  hist[15] = 7;
  floatToHist256(p.data, p.step, p.size, 16.0f, hist, scratch.data, scratch.step);
  EXPECT_EQ(hist[15], 8);
  EXPECT_EQ(hist[0], 2);  // the negative value and NaN
  EXPECT_EQ(hist[255], 2);
  EXPECT_FLOAT_EQ(at<float>(p, 0, 0), 15.99f);  // scaled in place
  EXPECT_EQ(scratch.values(), (std::vector<unsigned char>{15, 0, 255, 255, 0}));
}

TEST(ComplexPlanes, PartsProductsAndWidening) {
  Owned<float> re(3, 2), a(3, 2), out(3, 2);
  Owned<Complex32f> c(3, 2), d(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      at<float>(re, x, y) = float(x + 3 * y);
      at<float>(a, x, y) = float(y - x);
    }
  realToComplex_32f(re.data, re.step, c.data, c.step, c.size);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) at<Complex32f>(c, x, y) += Complex32f(0, 1.5f);
  // Must come before the in-place product, which overwrites c, the input of both.
  mulComplexByReal_32fc(a.data, a.step, c.data, c.step, d.data, d.step, d.size);
  mulComplexByRealI_32fc(a.data, a.step, c.data, c.step, c.size);
  EXPECT_EQ(c.values(), d.values());
  realPart_32fc(d.data, d.step, out.data, out.step, out.size);
  // At x = 2, y = 0 the value 2 + 1.5i times -2 gives -4 here and -3 in the imaginary plane. All
  // products are exact in float.
  EXPECT_EQ(out.values(), (std::vector<float>{0, -1, -4, 3, 0, -5}));
  imagPart_32fc(d.data, d.step, out.data, out.step, out.size);
  EXPECT_EQ(out.values(), (std::vector<float>{0, -1.5f, -3, 1.5f, 0, -1.5f}));
}

TEST(PowersOfTwo, Table) {
  // Columns are the input, nextPow2 and ceilLog2. Inputs of 0 or less act like 1. Above 1 << 30
  // the next power does not fit an int, so nextPow2 stays at 1 << 30 while ceilLog2 still reports
  // 31.
  const int cases[][3] = {{-3, 1, 0},
                          {0, 1, 0},
                          {1, 1, 0},
                          {2, 2, 1},
                          {5, 8, 3},
                          {128, 128, 7},
                          {129, 256, 8},
                          {1 << 30, 1 << 30, 30},
                          {(1 << 30) + 1, 1 << 30, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(ceilLog2(c[0]), c[2]) << c[0];
    EXPECT_EQ(nextPow2(c[0]), c[1]) << c[0];
  }
}

TEST(PixelLayouts, SwapChromaGainAndYuvInPlace) {
  unsigned char px[] = {1, 2, 3, 4, 9, 8, 7, 6};
  EXPECT_EQ(swapRB_8uC4(px, 8, 2, 1), 1);
  EXPECT_EQ(std::vector<unsigned char>(px, px + 8), (std::vector<unsigned char>{3, 2, 1, 4, 7, 8, 9, 6}));
  // A width of 0 counts as success, not as an error.
  EXPECT_EQ(swapRB_8uC4(px, 8, 0, 1), 1);

  // Neutral chroma stays 128 for any gain; a gain of 1.5 moves 160 to 176 and 0 to 0
  // (128 - 192 saturated); the second channel's gain of 0.5 moves 100 to 114.
  unsigned char yuv[] = {77, 128, 128, 200, 160, 100, 5, 0, 255};
  // In the last pixel 255 moves to 128 + 127 * 0.5 = 191.5 and is stored as 192. The first channel
  // passes through.
  EXPECT_EQ(chromaGain_8uC3(yuv, 9, 3, 1, 1.5f, 0.5f), 1);
  EXPECT_EQ(std::vector<unsigned char>(yuv, yuv + 9),
            (std::vector<unsigned char>{77, 128, 128, 200, 176, 114, 5, 0, 192}));

  unsigned char img[] = {100, 100, 200, 255, 255, 255};
  // Luma of the first pixel is 0.299 * 100 + 0.587 * 100 + 0.114 * 200 = 111.4, stored as 111.
  // White has neutral chroma, 128.
  EXPECT_EQ(rgbToYuvInPlace_8u(img, 6, 2, 1), 1);
  EXPECT_EQ(std::vector<unsigned char>(img, img + 6), (std::vector<unsigned char>{111, 172, 118, 255, 128, 128}));
  EXPECT_EQ(yuvToRgbInPlace_8u(img, 6, 2, 1), 1);
  // Green returns as 99 because the YUV values were rounded to bytes in between; white survives
  // exactly.
  EXPECT_EQ(std::vector<unsigned char>(img, img + 6), (std::vector<unsigned char>{100, 99, 200, 255, 255, 255}));
}

}  // namespace
