// Packed RGB buffers to and from three-plane records, and the placement of two-times phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "imaging/yuv.h"
#include "srfixtures.h"
#include "vxvideo/drivers/packedrgb.h"

namespace {

// Checks the conversions between packed buffers and three-plane records, and the interleaving of
// four phase records into an image of twice the size. The 8-bit path is compared with the
// interleaved converters of the imaging library, the 16-bit one with a formula written out in the
// test. Output buffers are prefilled or reused, so rows outside the requested height can be shown
// to stay as they were.
constexpr int kW = 7, kH = 5;

TEST(PackedRgb, EightBitFramesAgreeWithTheInterleavedConversion) {
  std::mt19937 rng(1);
  std::vector<unsigned char> rgb(3 * kW * kH + 3 * kW);  // one spare row past the record
  for (auto& b : rgb) b = static_cast<unsigned char>(rng());
  std::vector<unsigned char> ycc(rgb.size());
  imaging::rgbToYcbcr8u(rgb.data(), 3 * kW, ycc.data(), 3 * kW, {kW, kH}, 3, 0);
  OwnedPlanes3<unsigned char> planes(kW, kH);
  // One work record serves all three calls of this test and is released by freePlanes3 at the end.
  ImPlane3<unsigned char> work;  // sized by the call
  EXPECT_EQ(frameToYCbCr_8uP3(rgb.data(), 3 * kW, kW, kH, planes.p, work), 0);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(planes(c, x, y), ycc[(y * kW + x) * 3 + c]);

  // The 7s in the spare row reveal any write past row kH - 1.
  std::vector<unsigned char> back(rgb.size(), 7), want(rgb.size());
  imaging::ycbcrToRgb8u(ycc.data(), 3 * kW, want.data(), 3 * kW, {kW, kH}, 3, 0);
  ycbcrToFrame_8uP3(planes.p, back.data(), kW, kH, 1, work);  // pitch in pixels
  for (int i = 0; i < 3 * kW * kH; ++i) ASSERT_EQ(back[i], want[i]);
  for (int i = 3 * kW * kH; i < int(back.size()); ++i) ASSERT_EQ(back[i], 7);
  // Writes over the RGB of the previous call on purpose: the last row must still hold that RGB,
  // which the loop after next checks.
  ycbcrToFrame_8uP3(planes.p, back.data(), kW, kH - 1, 0, work);  // Y, Cb, Cr as they are, one row fewer
  for (int i = 0; i < 3 * kW * (kH - 1); ++i) ASSERT_EQ(back[i], ycc[i]);
  for (int i = 3 * kW * (kH - 1); i < 3 * kW * kH; ++i) ASSERT_EQ(back[i], want[i]);
  freePlanes3(&work);
}

// Phase (px, py) filled with 64 px + 128 py + plane; unconverted output shows the placement.
template <class T, class Put>
void checkPhases(Put put, int H2) {
  // Held by pointer so that growing the vector never moves a record.
  std::vector<std::unique_ptr<OwnedPlanes3<T>>> ph;
  for (int i = 0; i < 4; ++i) {
    ph.push_back(std::make_unique<OwnedPlanes3<T>>(kW, kH));
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) (*ph[i])(c, x, y) = static_cast<T>(10 * i + c + (y * kW + x) % 3 * 40);
  }
  // Rows from H2 on must still hold this 1 afterwards.
  std::vector<T> out(3 * 2 * kW * 2 * kH, T(1));
  put(ph[0]->p, ph[1]->p, ph[2]->p, ph[3]->p, out.data(), H2);
  for (int oy = 0; oy < 2 * kH; ++oy)
    for (int ox = 0; ox < 2 * kW; ++ox)
      for (int c = 0; c < 3; ++c) {
        // Output pixel (3, 2) belongs to phase 1 at (1, 1), where (7 + 1) % 3 = 2, so its planes
        // hold 10 + c + 80 = 90 + c. The largest value is 112, which fits both sample types.
        const int i = (ox % 2) + 2 * (oy % 2), x = ox / 2, y = oy / 2;
        const T got = out[(oy * 2 * kW + ox) * 3 + c];
        if (oy >= H2)
          ASSERT_EQ(got, T(1)) << "row " << oy << " beyond H2";
        else
          ASSERT_EQ(got, T(10 * i + c + (y * kW + x) % 3 * 40)) << ox << "," << oy;
      }
}

TEST(PackedRgb, PhasesFillEveryOtherPixelUpToH2) {
  // The odd height 9 ends on an even output row, so the lower phases lose their last row.
  for (int H2 : {2 * kH - 1, 2 * kH}) {
    ImPlane3<unsigned char> work;
    checkPhases<unsigned char>([&](auto& a, auto& b, auto& c, auto& d, unsigned char* out,
                                   int h2) { put2xPhasesYCbCr_8uC3(a, b, c, d, out, 6 * kW, 2 * kW, h2, 0, work); },
                               H2);
    freePlanes3(&work);
    // The row step of 6 * kW counts samples and not bytes, as the same figure serves shorts here.
    checkPhases<short>([&](auto& a, auto& b, auto& c, auto& d, short* out,
                           int h2) { put2xPhasesYUV_16sC3(a, b, c, d, out, 6 * kW, 2 * kW, h2, 0); },
                       H2);
  }
}

TEST(PackedRgb, SixteenBitNegativesEnterAsZeroAndRoundTripUnconverted) {
  std::mt19937 rng(3);
  std::vector<short> a(3 * kW * kH), b;
  // Non-negative and below 30000, so the planted -5 is the only negative sample.
  for (auto& s : a) s = static_cast<short>(rng() % 30000);
  a[4] = -5;
  b = a;
  b[4] = 0;
  OwnedPlanes3<short> pa(kW, kH), pb(kW, kH);
  frameToYUV_16sP3(a.data(), 3 * kW, kW - 1, kH, pa.p);
  // Both calls take the same arguments, so the records could differ only through the sample at
  // index 4.
  frameToYUV_16sP3(b.data(), 3 * kW, kW - 1, kH, pb.p);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(pa(c, x, y), pb(c, x, y));
  std::vector<short> out(3 * kW * kH, 9);
  yuvToFrame_16sP3(pa.p, out.data(), kW, kH, 0);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(out[(y * kW + x) * 3 + c], pa(c, x, y));
  yuvToFrame_16sP3(pa.p, out.data(), kW, kH, 1);  // the engine's YUV to RGB, float rounding aside
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double Y = pa(0, x, y), U = pa(1, x, y), V = pa(2, x, y);
      const double rgb[3] = {Y + 1.14 * V, Y - 0.394 * U - 0.581 * V, Y + 2.032 * U};
      // The result saturates to the range of short: Y = 28000 with V = 5000 gives 33700, stored as
      // 32767.
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(out[(y * kW + x) * 3 + c], std::clamp(rgb[c], -32768.0, 32767.0), 1.0) << x << "," << y;
    }
}

}  // namespace
