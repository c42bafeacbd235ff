// Tests of lumeno_if (the display export).
// The display conversion, called through the shared library as the editor does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ovilumeno40.h"

namespace {

using DisplayFn = decltype(&PSImage2QImage);

class DisplayExport : public ::testing::Test {
 protected:
  // The library is opened once for the suite and stays open; the tests share the handle and the
  // function pointer. A failed ASSERT returns from here at once, so dlsym is not reached with a
  // null handle.
  static void SetUpTestSuite() {
    lib_ = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    fn_ = reinterpret_cast<DisplayFn>(dlsym(lib_, "PSImage2QImage"));
    ASSERT_NE(fn_, nullptr);
  }
  static void* lib_;
  static DisplayFn fn_;
};
void* DisplayExport::lib_ = nullptr;
DisplayFn DisplayExport::fn_ = nullptr;

TEST_F(DisplayExport, PixelOrderAndSixteenBitNarrowing) {
  unsigned char rgb8[3] = {10, 20, 30};
  PSImageDesc d8{1, rgb8, 3, 1, 1};
  unsigned char out[4] = {};
  EXPECT_EQ(fn_(&d8, out, 4, 1, 1, 1.0f), 1);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{30, 20, 10, 255}));

  // Full scale is 32768. A sample becomes its value over 128, rounded down and capped at 255: 127
  // gives 0, 128 gives 1, 16384 gives 128, and 32768 would give 256 but is held at 255.
  unsigned short rgb16[6] = {32768, 16384, 127, 32640, 32767, 128};
  PSImageDesc d16{3, reinterpret_cast<unsigned char*>(rgb16), 12, 2, 1};
  unsigned char out2[8] = {};
  EXPECT_EQ(fn_(&d16, out2, 8, 2, 1, 1.0f), 1);
  EXPECT_EQ(std::vector<unsigned char>(out2, out2 + 8),
            (std::vector<unsigned char>{0, 128, 255, 255, 1, 255, 255, 255}));
}

TEST_F(DisplayExport, ScalesWithinTheWindowAreOneAndWriteOnlyTheOverlap) {
  const int sw = 200, sh = 100, dw = 300, dh = 50;
  std::vector<unsigned char> src(sw * 3 * sh);
  // The same sample of neighbouring pixels differs by 21 (modulo 256), so a shifted or blended row
  // would not pass the exact comparison below.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7);
  PSImageDesc d{1, src.data(), sw * 3, sw, sh};
  for (float scale : {1.005f, 0.99f, 1.01f}) {
    // The display is wider but lower than the source: the overlap is 200 x 50, and columns 200 to
    // 299 must keep the 0xEE fill.
    std::vector<unsigned char> dst(dw * 4 * dh, 0xEE);
    ASSERT_EQ(fn_(&d, dst.data(), dw * 4, dw, dh, scale), 1) << scale;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const unsigned char* p = &dst[(y * dw + x) * 4];
        if (x < sw) {
          ASSERT_EQ(p[0], src[y * sw * 3 + x * 3 + 2]);
          ASSERT_EQ(p[3], 255);
        } else {
          ASSERT_EQ(p[0], 0xEE) << "beyond the source width at scale " << scale;
        }
      }
  }
}

TEST_F(DisplayExport, ScaledConversionFillsTheDisplay) {
  const int sw = 100, sh = 80;
  // 16384 / 128 is 128, and a flat image must keep that value through the resize.
  std::vector<unsigned short> src(sw * 3 * sh, 16384);
  PSImageDesc d{3, reinterpret_cast<unsigned char*>(src.data()), sw * 6, sw, sh};
  std::vector<unsigned char> dst(200 * 4 * 160, 0);
  ASSERT_EQ(fn_(&d, dst.data(), 200 * 4, 200, 160, 2.0f), 1);
  for (std::size_t i = 0; i < dst.size(); i += 4) {
    ASSERT_EQ(dst[i], 128);
    ASSERT_EQ(dst[i + 3], 255);
  }
  // A half-size view of a gradient keeps its ends.
  std::vector<unsigned char> grad(64 * 3 * 2);
  // The samples run from 0 to 252 in steps of 4. Averaging pairs would give 2 at the left end and
  // 250 at the right, inside the limits of 8 and 245.
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 2; ++y)
      for (int c = 0; c < 3; ++c) grad[(y * 64 + x) * 3 + c] = static_cast<unsigned char>(x * 4);
  PSImageDesc g{1, grad.data(), 64 * 3, 64, 2};
  std::vector<unsigned char> half(32 * 4);
  ASSERT_EQ(fn_(&g, half.data(), 32 * 4, 32, 1, 0.5f), 1);
  EXPECT_LT(half[0], 8);
  EXPECT_GT(half[31 * 4], 245);
}

TEST_F(DisplayExport, NonColourSourcesAreRefusedWithNothingWritten) {
  unsigned char px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char out[16];
  for (int type : {7, 8, 2, 0, 99}) {
    std::memset(out, 0x11, sizeof(out));
    PSImageDesc d{type, px, 8, 2, 1};
    EXPECT_EQ(fn_(&d, out, 8, 2, 1, 1.0f), -3) << type;
    for (unsigned char b : out) EXPECT_EQ(b, 0x11);
  }
}

TEST_F(DisplayExport, FourSampleSourcesShowSamplesOneToThree) {
  // The leading 99 must not show up in the result: the display's fourth byte is a constant 255,
  // not the source's extra sample.
  unsigned char px[4] = {99, 10, 20, 30};
  PSImageDesc d{5, px, 4, 1, 1};
  unsigned char out[4] = {};
  EXPECT_EQ(fn_(&d, out, 4, 1, 1, 1.0f), 1);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{30, 20, 10, 255}));
}

TEST_F(DisplayExport, OnlyTheExportsAreVisible) {
  EXPECT_NE(dlsym(lib_, "ovSetupLib"), nullptr);
  EXPECT_NE(dlsym(lib_, "setDebugTrace"), nullptr);
  // Both the plain and the mangled C++ name are looked up, since the absence of one would not
  // prove that the function is hidden.
  EXPECT_EQ(dlsym(lib_, "progressKick"), nullptr);
  EXPECT_EQ(dlsym(lib_, "_Z12progressKickv"), nullptr);
}

}  // namespace
