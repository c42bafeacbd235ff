// Colour conversions between interleaved images and float planes, against per-pixel formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"

namespace {

using Px = std::array<double, 3>;

// Reference formula in double precision for samples that run from 0 to span. The offsets scale
// with the span: 16 and 128 for 255, about 2056.03 and 16448.25 for 32768. The first row's weights
// sum to 0.859, so white at 255 gives 219.045 + 16, stored as 235; the other two rows sum to 0, so
// any grey lands on the 128/255 offset.
Px studioForward(Px c, double span) {
  return {0.257 * c[0] + 0.504 * c[1] + 0.098 * c[2] + 16.0 / 255 * span,
          -0.148 * c[0] - 0.291 * c[1] + 0.439 * c[2] + 128.0 / 255 * span,
          0.439 * c[0] - 0.368 * c[1] - 0.071 * c[2] + 128.0 / 255 * span};
}

// Takes the offsets off first, then scales; 1.164 is about 1 / 0.859, the inverse of the forward
// weight sum. With both colour differences at their offset the three results are equal. Nothing is
// clamped here, so callers that compare integer samples clamp the result themselves.
Px studioInverse(Px c, double span) {
  const double y = 1.164 * (c[0] - 16.0 / 255 * span), cb = c[1] - 128.0 / 255 * span, cr = c[2] - 128.0 / 255 * span;
  return {y + 1.596 * cr, y - 0.813 * cr - 0.392 * cb, y + 2.017 * cb};
}

// No offsets in this pair: the first row sums to 1 and the other two to 0, so white (1, 1, 1)
// becomes (1, 0, 0), and the second and third results can be negative. That is why the 16-bit
// planes are signed.
Px analogForward(Px c) {
  return {0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2], -0.147 * c[0] - 0.289 * c[1] + 0.436 * c[2],
          0.615 * c[0] - 0.515 * c[1] - 0.100 * c[2]};
}

// The constants are rounded to a few decimals, so a round trip through analogForward comes back
// close to the input but not equal to it.
Px analogInverse(Px c) { return {c[0] + 1.14 * c[2], c[0] - 0.394 * c[1] - 0.581 * c[2], c[0] + 2.032 * c[1]}; }

// The step is in bytes, so the row is reached through a char pointer and only then indexed in
// samples. Widening y first keeps the product out of int arithmetic. The reference lets tests
// write through it as well as read.
template <class T>
T& at3(const ImPlane3<T>& p, int i, int x, int y) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(p.plane(i)) + static_cast<std::ptrdiff_t>(y) * p.step)[x];
}

// Here x counts pixels of three interleaved samples, so the record must have been allocated with 3
// channels. No bounds are checked.
template <class T>
T* pix(const ImPlane<T>& p, int x, int y) {
  return p.row(y) + 3 * x;
}

// Four-sample 16-bit pixels with a padded row step.
struct Xrgb16 {
  int w, h, stride;  // stride in samples
  std::vector<unsigned short> v;
  // Members are initialised in declaration order, so stride has to stay declared before v, whose
  // length is computed from it. For a width of 3 the stride is 15 samples: 12 of pixels and 3 of
  // padding holding 0xBEEF.
  Xrgb16(int w_, int h_) : w(w_), h(h_), stride(w_ * 4 + 3), v(stride * h_, 0xBEEF) {}
  unsigned short* px(int x, int y) { return &v[y * stride + x * 4]; }
  // The conversions take the row step in bytes, two for each sample.
  int step() const { return stride * 2; }
};

TEST(StudioRange16, StatedPixelsClampsAndSampleZero) {
  Xrgb16 img(3, 1);
  // Sample 0 is different in each pixel, so a conversion that wrote to it or moved it would show.
  const unsigned short in[3][4] = {{7, 0, 0, 0}, {9, 0, 0, 0}, {11, 0, 0, 0}};
  for (int x = 0; x < 3; ++x) std::copy_n(in[x], 4, img.px(x, 0));
  ASSERT_EQ(rgb2ycbcr_16uC4I(img.v.data(), img.step(), 3, 1), 1);
  // 16/255 and 128/255 of 32768, rounded.
  const unsigned short black[4] = {7, 2056, 16448, 16448};
  EXPECT_TRUE(std::equal(black, black + 4, img.px(0, 0)));

  // Black comes back to 0; results past the range are stored at its ends (grey 32768 gives
  // R and B above it and G inside).
  const unsigned short back[3][4] = {{5, 2056, 16448, 16448}, {6, 32768, 32768, 32768}, {8, 0, 16448, 16448}};
  for (int x = 0; x < 3; ++x) std::copy_n(back[x], 4, img.px(x, 0));
  ASSERT_EQ(ycbcr2rgb_16uC4I(img.v.data(), img.step(), 3, 1), 1);
  // For the grey pixel the scaled luma is 1.164 * (32768 - 2056.03), about 35748.7, and both
  // colour differences are 16319.75. G is 35748.7 - 1.205 * 16319.75, about 16083.4, while R and B
  // pass 61000 and stop at 32768. The third pixel has luma 0, which gives about -2393 in each
  // channel and is stored as 0.
  const unsigned short rgb[3][4] = {{5, 0, 0, 0}, {6, 32768, 16083, 32768}, {8, 0, 0, 0}};
  for (int x = 0; x < 3; ++x) EXPECT_TRUE(std::equal(rgb[x], rgb[x] + 4, img.px(x, 0))) << x;
  // Samples 12 to 14 are the row padding, which must survive the conversion.
  for (int p = 12; p < img.stride; ++p) EXPECT_EQ(img.v[p], 0xBEEF);
}

TEST(StudioRange16, RandomPixelsMatchTheFormula) {
  for (bool toRgb : {false, true}) {
    Xrgb16 img(17, 3);
    std::mt19937 rng(toRgb);
    // The remainder by 32769 gives 0 to 32768 with both ends included, the full range of these
    // samples.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 17; ++x)
        for (int s = 0; s < 4; ++s) img.px(x, y)[s] = static_cast<unsigned short>(rng() % 32769);
    // The conversion works in place, so the expected values have to come from a copy taken
    // beforehand.
    const Xrgb16 before = img;
    ASSERT_EQ((toRgb ? ycbcr2rgb_16uC4I : rgb2ycbcr_16uC4I)(img.v.data(), img.step(), 17, 3), 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 17; ++x) {
        // px() is not a const member; the cast is only for reading.
        const unsigned short* s = const_cast<Xrgb16&>(before).px(x, y);
        const Px c{double(s[1]), double(s[2]), double(s[3])};
        const Px want = toRgb ? studioInverse(c, 32768) : studioForward(c, 32768);
        EXPECT_EQ(img.px(x, y)[0], s[0]);
        // Single-precision plane arithmetic: within one level of the double formula.
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(img.px(x, y)[k + 1], std::clamp(std::nearbyint(want[k]), 0.0, 32768.0), 1.0)
              << toRgb << " at " << x << "," << y << " sample " << k + 1;
      }
  }
}

TEST(StudioRangeXrgb, TypesAndTheEightBitLayout) {
  std::vector<unsigned char> img = {1, 0, 0, 0, 2, 255, 255, 255, 3, 10, 200, 90, 4, 5};  // 3 pixels, 2 spare
  const std::vector<unsigned char> orig = img;
  ASSERT_EQ(rgb2ycbcrXrgb(0, img.data(), 12, 3, 1), 1);
  const unsigned char want[12] = {1, 16, 128, 128, 2, 235, 128, 128, 3, 0, 0, 0};
  // The zeros that end want are placeholders and are not compared. The third pixel is checked
  // against the formula instead: (10, 200, 90) gives 128.19, 107.83 and 52.4, stored as 128, 108
  // and 52.
  Px c = studioForward({10, 200, 90}, 255);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img[i], want[i]) << i;
  EXPECT_EQ(img[8], 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(img[9 + k], std::nearbyint(c[k]));
  EXPECT_EQ(img[12], 4);
  EXPECT_EQ(img[13], 5);
  ASSERT_EQ(ycbcr2rgbXrgb(0, img.data(), 12, 3, 1), 1);
  // Black and white return exactly: 1.164 * (235 - 16) is 254.9, which rounds to 255. The third
  // pixel can lose a level to rounding, as its red does: 1.164 * 112 - 1.596 * 76 is 9.07, so 10
  // comes back as 9.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(img[i], orig[i]) << i;
  for (int i = 8; i < 12; ++i) EXPECT_NEAR(img[i], orig[i], 1) << i;

  // Type 2 does nothing; other types and bad buffers are refused untouched.
  const std::vector<unsigned char> kept = img;
  EXPECT_EQ(ycbcr2rgbXrgb(2, img.data(), 12, 3, 1), 1);
  EXPECT_EQ(ycbcr2rgbXrgb(3, img.data(), 12, 3, 1), 0);
  EXPECT_EQ(rgb2ycbcrXrgb(-1, img.data(), 12, 3, 1), 0);
  // Three pixels of four bytes need a step of at least 12.
  EXPECT_EQ(rgb2ycbcrXrgb(0, img.data(), 8, 3, 2), 0);    // step shorter than a row
  EXPECT_EQ(rgb2ycbcrXrgb(0, img.data(), 12, -3, 1), 0);  // negative width
  EXPECT_EQ(rgb2ycbcrXrgb(1, nullptr, 24, 3, 1), 0);      // null data
  EXPECT_EQ(rgb2ycbcrXrgb(0, img.data(), 12, 0, 1), 1);   // nothing to convert
  EXPECT_EQ(img, kept);

  // Type 1 is the 16-bit form.
  unsigned short a[4] = {7, 0, 0, 0}, b[4] = {7, 0, 0, 0};
  // One pixel of four 16-bit samples makes a step of 8 bytes.
  ASSERT_EQ(rgb2ycbcrXrgb(1, a, 8, 1, 1), 1);
  ASSERT_EQ(rgb2ycbcr_16uC4I(b, 8, 1, 1), 1);
  EXPECT_TRUE(std::equal(a, a + 4, b));
}

TEST(StudioRangePlanes, OffsetsFollowTheSpanOnly) {
  for (bool toRgb : {false, true}) {
    ImPlane3<float> p;
    PlaneRelease<ImPlane3<float>> r(p);
    allocPlanes3(p, 9, 4);
    std::mt19937 rng(7);
    // The inputs reach below lo, and the results are compared with an unclamped formula, so the
    // float form must not clip to lo and hi.
    std::uniform_real_distribution<float> u(-0.5f, 2.5f);
    for (int i = 0; i < 3; ++i)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) at3(p, i, x, y) = u(rng);
    ImPlane3<float> before;
    PlaneRelease<ImPlane3<float>> rb(before);
    // copyPlane allocates the empty record and keeps the input, which the conversion overwrites.
    copyPlane(p, before);
    // lo 0.5, hi 2.5: the offsets are those of the span 2, with no added lo.
    ASSERT_EQ((toRgb ? ycbcr2rgb_32fP3 : rgb2ycbcr_32fP3)(p, 0.5f, 2.5f), 1);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) {
        const Px c{at3(before, 0, x, y), at3(before, 1, x, y), at3(before, 2, x, y)};
        // With a span of 2 the offsets are about 0.1255 and 1.0039. Adding lo as well would shift
        // them by 0.5, far outside the tolerance.
        const Px want = toRgb ? studioInverse(c, 2.0) : studioForward(c, 2.0);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(at3(p, k, x, y), want[k], 2e-6 * 8) << toRgb << " " << k;
      }
  }
}

// An interleaved float image and planes larger than the region, the region placed inside.
TEST(AnalogYuv, RegionsMatchTheFormulaBothWays) {
  ImPlane<float> img;
  ImPlane3<float> planes;
  PlaneRelease<ImPlane<float>> ri(img);
  PlaneRelease<ImPlane3<float>> rp(planes);
  // Image and planes differ in size and step, so using the geometry of one record for the other
  // would be caught.
  allocPlane(img, 20, 9, 3);
  allocPlanes3(planes, 21, 10);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 2.0f);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 60; ++x) img.row(y)[x] = u(rng);
  pix(img, 3, 2)[0] = pix(img, 3, 2)[1] = pix(img, 3, 2)[2] = 1.0f;  // white
  setPlanes3(-7.0f, planes);
  // Covers columns 3 to 19 and rows 2 to 8: up to the last column and row of the image, but short
  // of column 20 and row 9 of the planes. The same offset applies in the source and in the
  // destination.
  const ImRect region(3, 2, 17, 7);
  ASSERT_EQ(rgb2yuv_32fC3P3(img, planes, region), 1);
  EXPECT_FLOAT_EQ(at3(planes, 0, 3, 2), 1.0f);
  EXPECT_NEAR(at3(planes, 1, 3, 2), 0.0f, 1e-6);
  EXPECT_NEAR(at3(planes, 2, 3, 2), 0.0f, 1e-6);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 21; ++x) {
      const bool inside = x >= 3 && x < 20 && y >= 2 && y < 9;
      for (int k = 0; k < 3; ++k) {
        if (!inside) {
          ASSERT_EQ(at3(planes, k, x, y), -7.0f) << "outside the region at " << x << "," << y;
          continue;
        }
        const float* s = pix(img, x, y);
        ASSERT_NEAR(at3(planes, k, x, y), analogForward({s[0], s[1], s[2]})[k], 1e-5) << k << " at " << x << "," << y;
      }
    }

  ImPlane<float> out;
  PlaneRelease<ImPlane<float>> ro(out);
  allocPlane(out, 20, 9, 3);
  imaging::set(5.0f, out.data, out.step, {20, 9}, 3);
  ASSERT_EQ(yuv2rgb_32fP3C3(planes, out, region), 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 20; ++x)
      for (int k = 0; k < 3; ++k) {
        // The region ends at the right and bottom edges of out, so only the strips to its left and
        // above it must still hold the fill value.
        if (x < 3 || y < 2) {
          ASSERT_EQ(pix(out, x, y)[k], 5.0f);
          continue;
        }
        const Px want = analogInverse({at3(planes, 0, x, y), at3(planes, 1, x, y), at3(planes, 2, x, y)});
        ASSERT_NEAR(pix(out, x, y)[k], want[k], 1e-5) << k << " at " << x << "," << y;
        // The two conversions are inverses to the precision of their constants.
        ASSERT_NEAR(pix(out, x, y)[k], pix(img, x, y)[k], 2e-3);
      }
}

TEST(AnalogYuv, RegionsOutsideEitherRecordConvertNothing) {
  ImPlane<float> img;
  ImPlane3<float> planes;
  PlaneRelease<ImPlane<float>> ri(img);
  PlaneRelease<ImPlane3<float>> rp(planes);
  allocPlane(img, 8, 4, 3);
  allocPlanes3(planes, 9, 4);
  imaging::set(1.0f, img.data, img.step, {8, 4}, 3);
  setPlanes3(2.0f, planes);
  // The first region is 9 wide, which fits the planes but not the image of 8. The next two have a
  // fitting size but pass an edge once the origin is added: 1 + 8 columns, 1 + 4 rows. Negative
  // origins and negative sizes are refused. An empty region counts as success, even at the far
  // corner (8, 4).
  const struct {
    ImRect r;
    int want;
  } cases[] = {{{0, 0, 9, 4}, 0},  {{1, 0, 8, 4}, 0}, {{0, 1, 8, 4}, 0}, {{-1, 0, 2, 2}, 0},
               {{0, 0, 2, -1}, 0}, {{8, 4, 0, 0}, 1}, {{3, 1, 0, 2}, 1}};
  for (auto c : cases) {
    EXPECT_EQ(rgb2yuv_32fC3P3(img, planes, c.r), c.want) << c.r.x << "," << c.r.y << " " << c.r.width;
    EXPECT_EQ(yuv2rgb_32fP3C3(planes, img, c.r), c.want) << c.r.x << "," << c.r.y << " " << c.r.width;
  }
  // Each case ran in both directions, so both records have been a destination and both must still
  // hold their fill.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 24; ++x) ASSERT_EQ(img.row(y)[x], 1.0f);
    for (int k = 0; k < 3; ++k)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(at3(planes, k, x, y), 2.0f);
  }
}

TEST(AnalogYuv16, RgbToSignedPlanesRoundsAndResizes) {
  ImPlane<unsigned short> img;
  ImPlane3<short> planes;
  PlaneRelease<ImPlane<unsigned short>> ri(img);
  PlaneRelease<ImPlane3<short>> rp(planes);
  allocPlane(img, 7, 3, 3);
  std::mt19937 rng(13);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x) img.row(y)[x] = static_cast<unsigned short>(rng() % 65536);
  // Starts at the wrong size, so the conversion has to resize the planes to the image's 7 x 3.
  allocPlanes3(planes, 2, 2);
  ASSERT_EQ(rgb2yuv_16uC3_16sP3(img, planes, ImRect(0, 0, 7, 3)), 1);
  ASSERT_EQ(planes.size, ImSize(7, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) {
      const unsigned short* s = pix(img, x, y);
      // Inputs go up to 65535, so the first plane can exceed what a short holds and is expected to
      // stop at 32767.
      const Px want = analogForward({double(s[0]), double(s[1]), double(s[2])});
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(at3(planes, k, x, y), std::clamp(std::nearbyint(want[k]), -32768.0, 32767.0), 1.0) << k;
    }

  // A smaller region leaves 0 around it; one that does not fit is refused untouched.
  ASSERT_EQ(rgb2yuv_16uC3_16sP3(img, planes, ImRect(1, 1, 6, 2)), 1);
  // Both pixels held results of the full-size call before. Reading 0 now shows that the
  // surroundings are cleared, and that the planes keep the size of the image and not that of the
  // region.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(at3(planes, k, 0, 2), 0);
    EXPECT_EQ(at3(planes, k, 6, 0), 0);
  }
  const short kept = at3(planes, 1, 4, 2);
  ImPlane3<short> other;
  PlaneRelease<ImPlane3<short>> ro(other);
  allocPlanes3(other, 2, 2);
  // 1 + 7 columns is one more than the image has. The second call has a negative row; its
  // destination keeps its 2 x 2 size, so the check comes before the resize.
  EXPECT_EQ(rgb2yuv_16uC3_16sP3(img, planes, ImRect(1, 1, 7, 2)), 0);
  EXPECT_EQ(rgb2yuv_16uC3_16sP3(img, other, ImRect(0, -1, 2, 2)), 0);
  EXPECT_EQ(at3(planes, 1, 4, 2), kept);
  EXPECT_EQ(other.size, ImSize(2, 2));
}

// Pixels that drive each channel past both ends, then random ones.
TEST(AnalogYuv16, PlanesToRgbClampAboveAt32767) {
  // The first pixel gives R = 32000 + 1.14 * 10000 = 43400, above the range. The second gives B =
  // -30000 - 2.032 * 10000 = -50320, below it. The third sends R to -22700 and B to 40740.
  const short extremes[][3] = {{32000, 0, 10000}, {-30000, -10000, 0}, {100, 20000, -20000}, {0, 0, 0}};
  ImPlane3<short> planes;
  PlaneRelease<ImPlane3<short>> rp(planes);
  allocPlanes3(planes, 9, 2);
  std::mt19937 rng(17);
  // rng() is unsigned, so the subtraction wraps for remainders under 20000; the cast to short
  // brings the value back into -20000 to 19999.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x)
      for (int k = 0; k < 3; ++k)
        at3(planes, k, x, y) = y == 0 && x < 4 ? extremes[x][k] : static_cast<short>(rng() % 40000 - 20000);
  ImPlane<short> s16;
  ImPlane<unsigned short> u16;
  PlaneRelease<ImPlane<short>> rs(s16);
  PlaneRelease<ImPlane<unsigned short>> ru(u16);
  ASSERT_EQ(yuv2rgb_16sP3C3(planes, s16, ImRect(0, 0, 9, 2)), 1);
  ASSERT_EQ(yuv2rgb_16sP3_16uC3(planes, u16, ImRect(0, 0, 9, 2)), 1);
  ASSERT_EQ(s16.size, ImSize(9, 2));
  ASSERT_EQ(u16.size, ImSize(9, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      const Px want =
          analogInverse({double(at3(planes, 0, x, y)), double(at3(planes, 1, x, y)), double(at3(planes, 2, x, y))});
      for (int k = 0; k < 3; ++k) {
        // Both outputs share the upper end 32767, although unsigned short could hold more; only
        // the lower end differs, -32768 against 0.
        const double v = std::min(std::nearbyint(want[k]), 32767.0);
        ASSERT_NEAR(pix(s16, x, y)[k], std::max(v, -32768.0), 1.0) << k << " at " << x << "," << y;
        ASSERT_NEAR(pix(u16, x, y)[k], std::max(v, 0.0), 1.0) << k << " at " << x << "," << y;
      }
    }
  EXPECT_EQ(pix(s16, 0, 0)[0], 32767);
  EXPECT_EQ(pix(u16, 0, 0)[0], 32767);
  EXPECT_EQ(pix(s16, 1, 0)[2], -32768);
  EXPECT_EQ(pix(u16, 1, 0)[2], 0);

  unsigned short* block = u16.data;
  // Ten columns do not fit planes 9 wide. The refusal must come before the destination is
  // reallocated, so its block stays the same.
  EXPECT_EQ(yuv2rgb_16sP3_16uC3(planes, u16, ImRect(0, 0, 10, 2)), 0);
  EXPECT_EQ(u16.data, block);
}

TEST(AnalogYuv16, InPlaceInterleavedSaturates) {
  // 17 samples per row, of which 15 are pixels and 2 are padding.
  const int w = 5, h = 2, stride = w * 3 + 2;
  std::vector<short> img(stride * h, 1234);
  const short extremes[2][3] = {{32000, 0, 10000}, {-30000, -10000, 0}};
  std::mt19937 rng(19);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i)
      img[y * stride + i] = y == 0 && i < 6 ? extremes[i / 3][i % 3] : static_cast<short>(rng() % 40000 - 20000);
  const std::vector<short> before = img;
  ASSERT_EQ(yuv2rgb_16sC3I(img.data(), stride * 2, w, h), 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const short* s = &before[y * stride + 3 * x];
      const Px want = analogInverse({double(s[0]), double(s[1]), double(s[2])});
      for (int k = 0; k < 3; ++k)
        ASSERT_NEAR(img[y * stride + 3 * x + k], std::clamp(std::nearbyint(want[k]), -32768.0, 32767.0), 1.0)
            << k << " at " << x << "," << y;
    }
    // Sample 15 is the first one after the five pixels.
    EXPECT_EQ(img[y * stride + 15], 1234);
  }
  // Red of the first pixel, where the formula gives 43400; the next line is blue of the second,
  // where it gives -50320.
  EXPECT_EQ(img[0], 32767);
  EXPECT_EQ(img[5], -32768);
  EXPECT_EQ(yuv2rgb_16sC3I(img.data(), 10, w, h), 0);  // step shorter than a row
}

// Every scratch allocation in turn: the caller's data is left as it was.
TEST(ColourScratch, AllocationFailuresLoseNothing) {
  Xrgb16 img(4, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) std::fill_n(img.px(x, y), 4, static_cast<unsigned short>(1000 * x + y));
  const Xrgb16 before = img;
  // The second argument lets that many allocations succeed before the failure, so the loop fails
  // the first, second and third in turn. An exception is expected each time, so the conversion
  // must make at least three allocations.
  for (int after = 0; after < 3; ++after) {
    imaging::injectAllocFailures(1, after);
    EXPECT_THROW(rgb2ycbcr_16uC4I(img.v.data(), img.step(), 4, 2), MemoryException) << after;
    imaging::injectAllocFailures(0);
    // Compares the whole buffer, padding included: the result may be written back only once
    // nothing more can fail.
    ASSERT_EQ(img.v, before.v) << after;
  }
  ImPlane3<float> p;
  PlaneRelease<ImPlane3<float>> r(p);
  allocPlanes3(p, 4, 2);
  setPlanes3(0.25f, p);
  imaging::injectAllocFailures(1);
  EXPECT_THROW(ycbcr2rgb_32fP3(p, 0.0f, 1.0f), MemoryException);
  imaging::injectAllocFailures(0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(at3(p, k, 3, 1), 0.25f);
}

}  // namespace
