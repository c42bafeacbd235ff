/*
 * Checks the conversions between exchange samples and display pixels, the rectangle copies, the
 * row size used for rendering and the sampled read from an image object. The inputs are tiny, so
 * each expected value can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "editor_fixtures.h"
#include "imagedata.h"
#include "pixelconvert.h"

TEST(PixelConversionTest, ExchangeSamplesToDisplayPixelsAndBack) {
  const unsigned char rgb8[3] = {10, 20, 30};
  const uint16_t rgb16[6] = {32768, 16384, 0, 32640, 32639, 128};
  QImage a(1, 1, QImage::Format_ARGB32);
  rgb8ToQImage(1, 1, rgb8, 4, a.bits(), static_cast<int>(a.bytesPerLine()));
  EXPECT_EQ(a.pixel(0, 0), 0xFF0A141Eu);
  QImage b(2, 1, QImage::Format_ARGB32);
  rgb16ToQImage(2, 1, reinterpret_cast<const unsigned char*>(rgb16), 12, b.bits(), static_cast<int>(b.bytesPerLine()));
  // 32768 >> 7 is 256, one too many for a byte, and is held at 255.
  EXPECT_EQ(b.pixel(0, 0), 0xFFFF8000u);
  EXPECT_EQ(b.pixel(1, 0), 0xFFFFFE01u);  // 32640 >> 7 = 255, 32639 >> 7 = 254, 128 >> 7 = 1
  uint16_t back[6];
  argb32QImageToRgb16(2, 1, b.constBits(), static_cast<int>(b.bytesPerLine()), reinterpret_cast<unsigned char*>(back),
                      12);
  // The way back shifts left by 7, so the low bits are lost: 32768 returns as 255 << 7 = 32640,
  // and 32639 as 254 << 7 = 32512.
  const uint16_t expected[6] = {32640, 16384, 0, 32640, 32512, 128};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], expected[i]) << i;
}

TEST(PixelConversionTest, RectangleCopyAndPaste) {
  QImage src(8, 6, QImage::Format_ARGB32);
  src.fill(0xFF112233u);
  QImage dst(8, 6, QImage::Format_ARGB32);
  dst.fill(0xFF000000u);
  // A QRect made from two points includes both, so columns 2 to 4 and rows 1 to 3 are copied.
  copyQImage32Rect(src, dst, QRect(QPoint(2, 1), QPoint(4, 3)));
  EXPECT_EQ(dst.pixel(2, 1), 0xFF112233u);
  EXPECT_EQ(dst.pixel(4, 3), 0xFF112233u);
  EXPECT_EQ(dst.pixel(5, 3), 0xFF000000u);
  EXPECT_EQ(dst.pixel(2, 4), 0xFF000000u);
  QImage patch(3, 2, QImage::Format_ARGB32);
  patch.fill(0xFFABCDEFu);
  copyQImage32ToQImage32Rect(patch, dst, QRect(6, 5, 3, 2));  // runs past the edge: clipped
  EXPECT_EQ(dst.pixel(7, 5), 0xFFABCDEFu);
  EXPECT_EQ(dst.pixel(5, 5), 0xFF000000u);
}

TEST(PixelConversionTest, RenderRowBytesAndSampledCopy) {
  EXPECT_EQ(renderRowBytes(333, OV_PIX_RGB8), 1008);
  EXPECT_EQ(renderRowBytes(333, OV_PIX_RGB16), 2000);
  EXPECT_EQ(renderRowBytes(16, OV_PIX_RGB8), 64);  // always above w * 3, also at a multiple of 16
  ensureApplication();
  TestImage image(10, 7, kDepth8);
  OvImageData data(nullptr);
  data.setup(10, 7, image.display.bits(), static_cast<int>(image.display.bytesPerLine()), image.pixels.data(),
             image.rowBytes, OV_PIX_RGB8);
  std::vector<unsigned char> out(3 * 16, 0xEE);
  data.getInRectData(QRect(1, 1, 8, 6), 3, out.data(), 16);  // 2 columns, 2 rows
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 3; ++k) {
        // Output pixel (1, 1) comes from source pixel (4, 4): a step picks one pixel and does not
        // average.
        EXPECT_EQ(out[i * 16 + j * 3 + k], image.pixels[(1 + 3 * i) * image.rowBytes + (1 + 3 * j) * 3 + k]);
      }
    }
  }
  EXPECT_EQ(out[6], 0xEE);  // nothing beyond the whole steps
}
