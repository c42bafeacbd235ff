// Tests of nubrix (the serial twin).
// The serial twin of the shifted re-compression, with its edge restoration.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "jpeg/jpeg.h"
#include "ovutils/containers/overrors.h"
#include "photo.h"
#include "vxlib/jpeg/nubrix.h"

namespace {

// Passed as offset and upper limit, these values switch the edge restoration off, which leaves the
// plain average of the shifted passes.
const float kOff[3] = {0, 0, 0}, kUnit[3] = {1, 1, 1};

std::vector<unsigned char> photoCrop(int x0, int y0, int w, int h) {
  const Photo p = loadPhoto("coffee.png");
  std::vector<unsigned char> out(3 * w * h);
  if (p.width == 0) {
    // A missing photo is reported without a throw, and the black image returned has the full size,
    // so callers can go on indexing it.
    ADD_FAILURE() << "python3-skimage's coffee.png is missing";
    return out;
  }
  // The rectangle is not clipped: x0 + w and y0 + h must stay within the photo, or the read runs
  // off its rows.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) out[3 * y * w + i] = p.rgb[3 * ((y + y0) * p.width + x0) + i];
  return out;
}

// Mean absolute horizontal and vertical step.
double gradient(const std::vector<unsigned char>& img, int w, int h) {
  // The last row and column are left out so that both neighbours exist. The result is the mean
  // horizontal step plus the mean vertical one.
  double s = 0;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      for (int c = 0; c < 3; ++c)
        s += std::abs(img[3 * (y * w + x + 1) + c] - img[3 * (y * w + x) + c]) +
             std::abs(img[3 * ((y + 1) * w + x) + c] - img[3 * (y * w + x) + c]);
  return s / (3.0 * (w - 1) * (h - 1));
}

TEST(NubrixSerial, WithoutRestorationItEqualsTheParallelCore) {
  const int w = 96, h = 64;
  const std::vector<unsigned char> src = photoCrop(150, 120, w, h);
  // These steps give 64, 9 and 1 passes, so the two cores are compared with many shifts, with
  // offsets that do not divide 8, and with none.
  for (int step : {1, 3, 8}) {
    std::vector<unsigned char> a = src, b = src;
    EXPECT_EQ(nubrixSerial(0, a.data(), 3, 3 * w, w, h, 30, 0x02, step, kOff, kUnit),
              ov_nubrix(0, b.data(), 3, 3 * w, w, h, 30, 0x02, step));
    EXPECT_EQ(a, b) << "step " << step;
  }
  std::vector<unsigned short> a16(3 * w * h), b16;
  // The low seven bits are filled as well, so the samples lie off the 8-bit grid: 200 at index 5
  // becomes 25605. The largest possible value, 32767, still fits.
  for (std::size_t i = 0; i < a16.size(); ++i) a16[i] = static_cast<unsigned short>(src[i] * 128 + (i % 128));
  b16 = a16;
  EXPECT_EQ(nubrixSerial(1, a16.data(), 3, 3 * w, w, h, 50, 0x11, 4, kOff, kUnit), 4);
  EXPECT_EQ(ov_nubrix(1, b16.data(), 3, 3 * w, w, h, 50, 0x11, 4), 4);
  EXPECT_EQ(a16, b16);
}

TEST(NubrixSerial, RestorationSharpensWhatTheAverageSoftened) {
  const int w = 128, h = 96;
  const std::vector<unsigned char> src = photoCrop(200, 100, w, h);
  std::vector<unsigned char> plain = src, restored = src;
  ASSERT_EQ(ov_nubrix(0, plain.data(), 3, 3 * w, w, h, 25, 0x02, 2), 16);
  const float offset[3] = {2.0f, 2.0f, 2.0f}, upper[3] = {1.6f, 1.6f, 1.6f};
  ASSERT_EQ(nubrixSerial(0, restored.data(), 3, 3 * w, w, h, 25, 0x02, 2, offset, upper), 16);
  EXPECT_NE(restored, plain);
  // The restored image must be at least 5 % steeper than the plain average, while the check below
  // keeps the mean change under 6 levels.
  EXPECT_GT(gradient(restored, w, h), 1.05 * gradient(plain, w, h));
  double diff = 0;
  for (std::size_t i = 0; i < src.size(); ++i) diff += std::abs(restored[i] - plain[i]);
  EXPECT_LT(diff / src.size(), 6.0);
  // A small offset alone turns the stage on.
  const float small[3] = {0, 0, 0.06f};
  std::vector<unsigned char> c = src;
  nubrixSerial(0, c.data(), 3, 3 * w, w, h, 25, 0x02, 2, small, kUnit);
  EXPECT_NE(c, plain);
}

TEST(NubrixSerial, FailuresAndRefusalsLeaveTheImage) {
  const int w = 40, h = 30;
  const std::vector<unsigned char> src = photoCrop(10, 10, w, h);
  // These values turn the restoration on, so the allocation failures below can also strike inside
  // the edge pass.
  const float offset[3] = {1, 1, 1}, upper[3] = {2, 2, 2};
  std::vector<unsigned char> img = src;
  // Refused for step 0, then for zero width, then for a missing offset array.
  EXPECT_EQ(nubrixSerial(0, img.data(), 3, 3 * w, w, h, 25, 0, 0, offset, upper), 0);
  EXPECT_EQ(nubrixSerial(0, img.data(), 3, 3 * w, 0, h, 25, 0, 1, offset, upper), 0);
  EXPECT_EQ(nubrixSerial(0, img.data(), 3, 3 * w, w, h, 25, 0, 1, nullptr, upper), 0);
  EXPECT_EQ(img, src);
  // Working images, window, 16-bit image, channel plane, the edge pass's planes.
  for (int after : {0, 2, 3, 4, 5, 9}) {
    imaging::injectAllocFailures(-1, after);
    EXPECT_THROW(nubrixSerial(0, img.data(), 3, 3 * w, w, h, 25, 0, 4, offset, upper), MemoryException) << after;
    imaging::injectAllocFailures(0);
    EXPECT_EQ(img, src);
  }
  imaging::injectJpegFailures(imaging::JpegStage::decode, -1);
  // With all decodes failing and the restoration off, the average consists of unprocessed copies
  // and must equal the input exactly.
  EXPECT_EQ(nubrixSerial(0, img.data(), 3, 3 * w, w, h, 25, 0, 4, kOff, kUnit), 0);
  imaging::injectJpegFailures(imaging::JpegStage::decode, 0);
  EXPECT_EQ(img, src);
}

}  // namespace
