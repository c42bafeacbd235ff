// The shifted re-compression on three float planes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imaging/alloc.h"
#include "jpeg/jpeg.h"
#include "ovenhlib/denoise/NubrixRGB.h"
#include "photo.h"
#include "vxlib/jpeg/nubrix.h"

namespace {

// Three planes of one size with the pointer array that Proc takes; p owns them, and Proc changes
// them in place.
struct Planes {
  std::unique_ptr<GIMG<float>> p[3];
  GIMG<float>* ptrs[3];
  Planes(int w, int h) {
    for (int k = 0; k < 3; ++k) {
      p[k] = std::make_unique<GIMG<float>>(w, h);
      ptrs[k] = p[k].get();
    }
  }
  // Access goes through the region of interest, here and in values(), so a shifted plane has to be
  // reset before its samples are compared with an earlier copy.
  float& at(int k, int x, int y) { return p[k]->roiRow(y)[x]; }
  std::vector<float> values() const {
    std::vector<float> v;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < p[k]->roiHeight; ++y) v.insert(v.end(), p[k]->roiRow(y), p[k]->roiRow(y) + p[k]->roiWidth);
    return v;
  }
};

// The same crop goes through Proc as float planes and through ov_nubrix as interleaved bytes, with
// quality 30 and shift step 3 on both sides.
TEST(NubrixRGB, AgreesWithTheInterleavedCoreOnAPhotograph) {
  const Photo photo = loadPhoto("coffee.png");
  ASSERT_GT(photo.width, 0);
  const int w = 200, h = 150;  // a crop
  Planes planes(w, h);
  std::vector<unsigned char> rgb(3 * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        const unsigned char v = photo.rgb[((y + 100) * photo.width + x + 200) * 3 + k];
        rgb[(y * w + x) * 3 + k] = v;
        // Scaled by 255.5 this gives v + 0.25, which truncates to v; the quarter keeps float
        // rounding from slipping below v.
        planes.at(k, x, y) = (v + 0.25f) / 255.5f;  // enters the encoder as v
      }
  NubrixRGB unit;
  unit.subsampling = 2;
  unit.ycbcr = 0;
  unit.quality = 30;
  unit.shiftStep = 3;
  EXPECT_EQ(unit.Proc(planes.ptrs), 9);
  EXPECT_EQ(ov_nubrix(0, rgb.data(), 3, 3 * w, w, h, 30, 0x12, 3), 9);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        // The planes keep the fraction that the byte result drops, so the scaled value lies from
        // core up to, but not including, core + 1, with 1e-3 of slack for float error.
        const float scaled = planes.at(k, x, y) * 255.5f;
        const int core = rgb[(y * w + x) * 3 + k];
        ASSERT_GE(scaled + 1e-3f, core) << x << "," << y << "," << k;
        ASSERT_LT(scaled, core + 1 + 1e-3f) << x << "," << y << "," << k;
      }
}

TEST(NubrixRGB, ValuesEnterTruncatedAndAFailedEncoderKeepsThem) {
  Planes planes(12, 10);
  const float in[] = {1.0f, 0.999f, 0.5f, 0.0f, -0.2f, 1.3f};
  // Scaling by 255.5 and truncating turns 0.999 into 255 (from 255.24) and 0.5 into 127 (from
  // 127.75); -0.2 and 1.3 are clamped to 0 and 255.
  const float want[] = {255 / 255.5f, 255 / 255.5f, 127 / 255.5f, 0.0f, 0.0f, 255 / 255.5f};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) planes.at(k, x, y) = in[(x + y + k) % 6];
  NubrixRGB unit;
  unit.shiftStep = 8;
  imaging::injectJpegFailures(imaging::JpegStage::encode, -1);
  // A failed encoder is no exception: Proc returns 0, and the planes hold the truncated input, no
  // longer the original floats.
  EXPECT_EQ(unit.Proc(planes.ptrs), 0);
  imaging::injectJpegFailures(imaging::JpegStage::encode, 0);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_FLOAT_EQ(planes.at(k, x, y), want[(x + y + k) % 6]);
  unit.shiftStep = 9;
  EXPECT_EQ(unit.Proc(planes.ptrs), 1);
}

TEST(NubrixRGB, FailuresLeaveThePlanesAsTheyWere) {
  Planes planes(20, 16);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) planes.at(k, x, y) = 0.1f + 0.03f * ((x * 7 + y * 3 + k) % 25);
  const std::vector<float> before = planes.values();
  NubrixRGB unit;
  // The first working image, the accumulator, then a window inside the parallel rows.
  for (int after : {0, 1, 2}) {
    // The second argument lets that many allocations pass first, so the loop fails the first,
    // second and third in turn. Unlike an encoder failure, these throw an int and must leave the
    // planes exactly as they were.
    imaging::injectAllocFailures(-1, after);
    EXPECT_THROW(unit.Proc(planes.ptrs), int) << after;
    imaging::injectAllocFailures(0);
    EXPECT_EQ(planes.values(), before) << after;
  }
  // Refused arguments.
  unit.shiftStep = 0;
  EXPECT_EQ(unit.Proc(planes.ptrs), 0);
  unit.shiftStep = 1;
  // One plane's region no longer matches the other two, which is refused with 0.
  planes.p[2]->shiftRoi(1, 0);
  EXPECT_EQ(unit.Proc(planes.ptrs), 0);
  planes.p[2]->resetRoi();
  GIMG<float>* missing[3] = {planes.ptrs[0], nullptr, planes.ptrs[2]};
  EXPECT_EQ(unit.Proc(missing), 0);
  EXPECT_EQ(planes.values(), before);
}

TEST(NubrixRGB, MemberRoundTripReportsSuccessAsBool) {
  std::vector<unsigned char> img(3 * 16 * 16, 90);
  NubrixRGB unit;
  EXPECT_TRUE(unit.jpegRoundTrip(img.data(), 48, 16, 16, nullptr, 0, 1, 0, 80));
  // A height of 0 is reported as false.
  EXPECT_FALSE(unit.jpegRoundTrip(img.data(), 48, 16, 0, nullptr, 0, 1, 0, 80));
}

}  // namespace
