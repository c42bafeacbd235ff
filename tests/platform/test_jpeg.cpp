/*
 * Encodes synthetic RGB images to JPEG in memory, decodes them again and checks both the pixels
 * and the stream's own headers. A small marker walker reads the sampling factors and colour
 * coding, and helpers from the support header read the quantisation tables. Since the codec is
 * lossy, pixels are compared by mean difference, while padding and refused calls are compared byte
 * for byte. Injected failures are a setting outside the calls they affect, so the test that uses
 * them also uses them up or resets them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "jpeg/jpeg.h"
#include "support/jpegstream.h"

namespace {

using imaging::JpegBuffer;
using imaging::JpegOptions;
using imaging::JpegSampling;
using imaging::JpegStage;

// R, G, B rows of `step` bytes; padding bytes hold 0xA5 so that stray writes show.
struct Rgb {
  int w, h, step;
  std::vector<unsigned char> px;
  // The step is declared before the pixel vector because the vector is sized from it.
  Rgb(int width, int height, int pad = 5) : w(width), h(height), step(3 * width + pad), px(step * height, 0xA5) {}
  unsigned char* row(int y) { return px.data() + y * step; }
};

// The gradients stay clear of clipping: red runs from 40 to below 190, green from 200 to above 80
// and blue between 30 and 150. Red is never zero, which the half-decoded image test relies on.
Rgb smoothImage(int w, int h) {
  Rgb img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      img.row(y)[3 * x] = static_cast<unsigned char>(40 + 150 * x / w);
      img.row(y)[3 * x + 1] = static_cast<unsigned char>(200 - 120 * y / h);
      img.row(y)[3 * x + 2] = static_cast<unsigned char>(90 + 60 * std::sin(0.2 * x + 0.1 * y));
    }
  return img;
}

// Only the 3 * w colour bytes of each row count, so the padding does not dilute the mean. Both
// images must have the same size.
double meanAbsDiff(Rgb& a, Rgb& b) {
  double s = 0;
  for (int y = 0; y < a.h; ++y)
    for (int i = 0; i < 3 * a.w; ++i) s += std::abs(a.row(y)[i] - b.row(y)[i]);
  return s / (3.0 * a.w * a.h);
}

// Sampling factors (h, v) of the three components from the stream's baseline frame header,
// and whether an Adobe marker declares untransformed (RGB) components.
struct StreamInfo {
  // Factors left at zero mean that no baseline frame header was found.
  int h[3] = {}, v[3] = {};
  bool rgbCoded = false;
};

StreamInfo inspect(const JpegBuffer& b) {
  StreamInfo info;
  const unsigned char* p = b.data();
  std::size_t i = 2;  // after SOI
  // Four bytes are needed for a marker and its length; the walk ends at the first position that
  // does not hold a marker.
  while (i + 4 <= b.size() && p[i] == 0xFF) {
    const int marker = p[i + 1];
    // The big-endian length includes its own two bytes but not the marker, so the next segment
    // starts 2 + len further on.
    const std::size_t len = (p[i + 2] << 8) | p[i + 3];
    const unsigned char* seg = p + i + 4;
    // Byte 11 of the Adobe segment is the colour transform, and 0 there means none was applied.
    if (marker == 0xEE && len >= 12 && std::equal(seg, seg + 5, "Adobe")) info.rgbCoded = seg[11] == 0;
    if (marker == 0xC0) {
      // The component entries start at byte 6 and take three bytes each, with the factors in the
      // second: a byte of 0x21 means h = 2 and v = 1.
      for (int c = 0; c < 3; ++c) {
        info.h[c] = seg[7 + 3 * c] >> 4;
        info.v[c] = seg[7 + 3 * c] & 15;
      }
      // The walk stops at the frame header, so an Adobe marker counts only if it comes earlier in
      // the stream.
      break;
    }
    i += 2 + len;
  }
  return info;
}

TEST(Jpeg, RoundTripHonoursSamplingAndColourCoding) {
  struct Case {
    JpegSampling sampling;
    int h0, v0;
  };
  // The expected factors are those of the first component. The s411 setting is expected to give 2
  // and 2, which halves the other two components in both directions.
  for (Case c : {Case{JpegSampling::none, 1, 1}, Case{JpegSampling::s422, 2, 1}, Case{JpegSampling::s411, 2, 2}})
    for (bool ycbcr : {true, false}) {
      SCOPED_TRACE(testing::Message() << "h0 " << c.h0 << " v0 " << c.v0 << " ycbcr " << ycbcr);
      // Neither 37 nor 23 is a multiple of 8, so the right and bottom blocks are only partly
      // covered by the image.
      Rgb src = smoothImage(37, 23);
      JpegBuffer buf;
      ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {37, 23}, {95, c.sampling, ycbcr}, buf), 0);
      const StreamInfo info = inspect(buf);
      EXPECT_EQ(info.h[0], c.h0);
      EXPECT_EQ(info.v[0], c.v0);
      // Both factors are tested in one number: 1 and 1 give 11, and for example 2 and 1 would give
      // 21.
      for (int k = 1; k < 3; ++k) EXPECT_EQ(info.h[k] * 10 + info.v[k], 11);
      EXPECT_EQ(info.rgbCoded, !ycbcr);

      Rgb out(37, 23);
      ASSERT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size(), out.px.data(), out.step, {37, 23}), 0);
      EXPECT_LT(meanAbsDiff(src, out), 2.5);
      for (int y = 0; y < out.h; ++y)
        for (int i = 3 * out.w; i < out.step; ++i) ASSERT_EQ(out.row(y)[i], 0xA5);
    }
}

TEST(Jpeg, LowerQualityGivesSmallerStreamAndLargerError) {
  Rgb src = smoothImage(64, 48);
  double err[2];
  std::size_t bytes[2];
  // Index 0 is the low quality and index 1 the high one, which fixes the direction of the
  // comparisons after the loop.
  const int qualities[2] = {10, 90};
  for (int k = 0; k < 2; ++k) {
    JpegBuffer buf;
    ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {64, 48}, {qualities[k], JpegSampling::none, true}, buf),
              0);
    Rgb out(64, 48);
    ASSERT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size(), out.px.data(), out.step, {64, 48}), 0);
    err[k] = meanAbsDiff(src, out);
    bytes[k] = buf.size();
  }
  EXPECT_LT(bytes[0], bytes[1]);
  EXPECT_GT(err[0], err[1]);
  // The byte range of the caller's scale is accepted; the codec clamps it to 1..100.
  for (int q : {0, 255}) {
    JpegBuffer buf;
    EXPECT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {64, 48}, {q, JpegSampling::none, true}, buf), 0);
  }
}

TEST(Jpeg, QualityScalesTheStandardTablesOfEachColourCoding) {
  // The caller's quality reaches the codec unchanged: the standard's example tables scaled to
  // it (the byte range clamped to 1..100), the luma table for Y and the chroma table for Cb
  // and Cr, or the luma table for all three colours when they are coded as RGB.
  struct Case {
    int quality;
    bool ycbcr;
  };
  // The values 49, 50 and 51 surround the point where the customary quality scaling changes its
  // formula, and 0 and 255 lie outside the range the codec works in.
  const Case cases[] = {{1, true},  {10, true},  {49, true}, {50, true},  {51, true},
                        {95, true}, {100, true}, {0, true},  {255, true}, {80, false}};
  Rgb src = smoothImage(40, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << c.quality << " ycbcr " << c.ycbcr);
    JpegBuffer buf;
    ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {40, 24}, {c.quality, JpegSampling::s411, c.ycbcr}, buf),
              0);
    const JpegHeaders headers = readJpegHeaders(buf.data(), buf.size());
    // The count is asserted first because the loop below indexes the components.
    ASSERT_EQ(headers.components.size(), 3u);
    EXPECT_EQ(headers.tables[0], scaledTable(kLumaTable, c.quality));
    for (int k = 1; k < 3; ++k) {
      // Each component names the table it uses: 1 is the chroma table, and 0 the luma table shared
      // by all three RGB components.
      EXPECT_EQ(headers.components[k].table, c.ycbcr ? 1 : 0) << "component " << k;
    }
    if (c.ycbcr) {
      EXPECT_EQ(headers.tables[1], scaledTable(kChromaTable, c.quality));
    }
  }
}

TEST(Jpeg, DestinationGrowsOutOfAnAdoptedBufferWithoutTouchingIt) {
  Rgb src = smoothImage(50, 40);
  JpegBuffer roomy;
  // A megabyte is far more than the 6000 bytes of raw pixels, so this encoding serves as the
  // reference made without any need to grow.
  ASSERT_TRUE(roomy.reserve(1 << 20));
  ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {50, 40}, {80, JpegSampling::s422, true}, roomy), 0);

  std::vector<unsigned char> mine(64, 0x3C);
  JpegBuffer small;
  // Only 16 of the 64 bytes are lent, too few for a JPEG stream, so the encoder has to move to
  // other storage.
  small.adopt(mine.data(), 16);
  ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {50, 40}, {80, JpegSampling::s422, true}, small), 0);
  EXPECT_NE(small.data(), mine.data());
  ASSERT_EQ(small.size(), roomy.size());
  // Source and options are the same, so the stream must not depend on how the destination got its
  // memory.
  EXPECT_TRUE(std::equal(small.data(), small.data() + small.size(), roomy.data()));
  // The check begins after the lent part: these bytes were never offered to the encoder.
  for (int i = 16; i < 64; ++i) ASSERT_EQ(mine[i], 0x3C);
}

TEST(Jpeg, BadArgumentsAndDamagedStreamsAreRefused) {
  Rgb src = smoothImage(16, 16);
  JpegBuffer buf;
  const JpegOptions opt{75, JpegSampling::none, true};
  EXPECT_EQ(imaging::encodeJpegRgb(nullptr, src.step, {16, 16}, opt, buf), imaging::errNullPtr);
  EXPECT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {0, 16}, opt, buf), imaging::errSize);
  // A row of 16 pixels takes 48 bytes, so a step of 47 is one short.
  EXPECT_EQ(imaging::encodeJpegRgb(src.px.data(), 47, {16, 16}, opt, buf), imaging::errStep);
  ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {16, 16}, opt, buf), 0);

  Rgb out(16, 16);
  // The snapshot includes the padding, so the comparison below covers the whole buffer.
  const std::vector<unsigned char> untouched = out.px;
  // Another size, an empty stream, garbage: refused before a pixel is written.
  EXPECT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size(), out.px.data(), out.step, {15, 16}), imaging::errJpegCodec);
  EXPECT_EQ(imaging::decodeJpegRgb(buf.data(), 0, out.px.data(), out.step, {16, 16}), imaging::errJpegCodec);
  std::vector<unsigned char> garbage(300, 0x17);
  EXPECT_EQ(imaging::decodeJpegRgb(garbage.data(), garbage.size(), out.px.data(), out.step, {16, 16}),
            imaging::errJpegCodec);
  EXPECT_EQ(imaging::decodeJpegRgb(nullptr, 10, out.px.data(), out.step, {16, 16}), imaging::errNullPtr);
  EXPECT_EQ(out.px, untouched);
  // A truncated stream is a failure, not a grey-filled success.
  EXPECT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size() - 40, out.px.data(), out.step, {16, 16}),
            imaging::errJpegCodec);
}

TEST(Jpeg, InjectedFailuresStopHalfWayAndRunOut) {
  Rgb src = smoothImage(24, 20);
  const JpegOptions opt{75, JpegSampling::none, true};
  JpegBuffer buf;
  // A single failure is queued, so the second encode into the same buffer must succeed.
  imaging::injectJpegFailures(JpegStage::encode, 1);
  EXPECT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {24, 20}, opt, buf), imaging::errJpegCodec);
  ASSERT_EQ(imaging::encodeJpegRgb(src.px.data(), src.step, {24, 20}, opt, buf), 0);

  Rgb out(24, 20);
  // The rows are cleared to zero so that a decoded row can be told from one never reached.
  for (int y = 0; y < out.h; ++y) std::fill_n(out.row(y), 3 * out.w, 0);
  // A negative count keeps failing until it is reset, which is why two decodes in a row are
  // expected to fail.
  imaging::injectJpegFailures(JpegStage::decode, -1);
  for (int k = 0; k < 2; ++k)
    EXPECT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size(), out.px.data(), out.step, {24, 20}), imaging::errJpegCodec);
  imaging::injectJpegFailures(JpegStage::decode, 0);
  int decodedRows = 0;
  // Red in column 5 is 40 + 150 * 5 / 24 = 71 in the source, so a non-zero byte there marks a row
  // that was written before the failure.
  for (int y = 0; y < out.h; ++y) decodedRows += out.row(y)[3 * 5] != 0;
  EXPECT_GT(decodedRows, 0);
  EXPECT_LT(decodedRows, out.h);
  EXPECT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size(), out.px.data(), out.step, {24, 20}), 0);
}

}  // namespace
