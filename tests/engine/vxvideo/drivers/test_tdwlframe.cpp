// Frame-level wavelet drivers: window geometry, the round trips through the work planes, the
// chroma gain, fields, and the filters' results against direct calls on the same window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ovutils/containers/implane.h"
#include "ovutils/containers/implaneops.h"
#include "videoframes.h"
#include "videoscene.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_denoise.h"
#include "vxvideo/drivers/tdwlframe.h"

namespace {

const float kSigmas[2] = {1.0f, 1.0f};
const float kFlatChroma[2] = {0.3f, 0.3f};  // no accent smoothing: the accent leaves planes as they are

// Interleaved 8-bit RGB: the YUV round trips and the filters see varied colour.
std::vector<unsigned char> rgbFrame(int w, int h, unsigned seed) {
  std::vector<unsigned char> f(3 * static_cast<std::size_t>(w) * h);
  std::mt19937 rng(seed);
  for (auto& v : f) v = static_cast<unsigned char>(40 + rng() % 176);
  return f;
}

int fieldC3(int is16, void* data, int w, int h, int x, int y, int rw, int rh, int flags, float chromaGain = 1.0f,
            int interlaced = 0, const float* chroma = kFlatChroma) {
  return tdwlFrame_C3(is16, data, w, h, x, y, rw, rh, 2, kSigmas, 4.0f, 1.0f, 1.0f, 0, 4, flags, chroma, 1.0f, 1.0f,
                      0.0f, chromaGain, 1.0f, interlaced, 0, nullptr);
}

TEST(TdwlFrame, WindowsTouchingTheEdgeAreRefused) {
  const int w = 48, h = 40;
  auto f = rgbFrame(w, h, 1);
  const auto before = f;
  const int noise[4] = {10, 10, 10, 10};
  const float params[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, q[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  // Margin 8: x 7, y 7, one column or row too many on the right or bottom.
  EXPECT_EQ(fieldC3(0, f.data(), w, h, 7, 8, 10, 10, 4), 0);
  EXPECT_EQ(fieldC3(0, f.data(), w, h, 8, 7, 10, 10, 4), 0);
  EXPECT_EQ(fieldC3(0, f.data(), w, h, 8, 8, 33, 10, 4), 0);
  EXPECT_EQ(fieldC3(0, f.data(), w, h, 8, 8, 10, 25, 4), 0);
  EXPECT_EQ(tdwlEdgeFrame_16s(0, f.data(), 3 * w, h, 7, 8, 10, 10, 2, kSigmas, 4, 1, 1, 0, 4, 1, 0, nullptr), 0);
  // Margin 12.
  EXPECT_EQ(tdwlDenoiseFrame_P3(0, f.data(), w, h, 11, 12, 10, 10, 2, params, q, noise, 0, 4, 4), 0);
  EXPECT_EQ(tdwlDenoiseFrame_P3(0, f.data(), w, h, 12, 12, 25, 10, 2, params, q, noise, 0, 4, 4), 0);
  EXPECT_EQ(tdwlDenoiseFrame_16s(0, f.data(), 3 * w, h, 12, 11, 10, 10, 2, params, q, noise, 0, 4, 4), 0);
  EXPECT_EQ(f, before);
  // Just fitting: the pass-through runs.
  EXPECT_EQ(fieldC3(0, f.data(), w, h, 8, 8, 32, 24, 0), 0);
  EXPECT_EQ(f, before);
}

TEST(TdwlFrame, SixteenBitRgbPassesThroughClampedToFifteenBits) {
  const int w = 40, h = 36, x = 10, y = 9, rw = 20, rh = 16;
  std::vector<short> f(3 * w * h);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<short>(static_cast<int>(i * 2731 % 65536) - 32768);
  auto expect = f;
  for (int r = y - 8; r < y + rh + 8; ++r)
    for (int c = 3 * (x - 8); c < 3 * (x + rw + 8); ++c)
      expect[r * 3 * w + c] = std::max<short>(0, expect[r * 3 * w + c]);
  EXPECT_EQ(fieldC3(1, f.data(), w, h, x, y, rw, rh, 0), 0);
  EXPECT_EQ(f, expect);
}

TEST(TdwlFrame, SixteenBitYuvOutputCentresChromaOnQuarterRange) {
  const int w = 30, h = 30;
  std::vector<short> f(3 * w * h, 1000);
  EXPECT_EQ(fieldC3(1, f.data(), w, h, 10, 10, 10, 10, 1 | 2), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(f[(15 * w + 15) * 3 + c], c == 0 ? 1000 : 0x4000);
  EXPECT_EQ(f[(1 * w + 1) * 3 + 1], 1000);  // outside the window
  // Converted back to RGB, a grey comes back as it was.
  std::fill(f.begin(), f.end(), short{1000});
  fieldC3(1, f.data(), w, h, 10, 10, 10, 10, 1);
  EXPECT_EQ(f, std::vector<short>(3 * w * h, 1000));
}

TEST(TdwlFrame, ChromaGainMultipliesInQuarters) {
  const int w = 40, h = 40, x = 12, y = 12;
  const auto src = rgbFrame(w, h, 5);
  // Y, U, V of the source, unrounded luma, as the 8-bit work planes hold them.
  auto analog = [&](int px, int py, int k) {
    const unsigned char* p = &src[(py * w + px) * 3];
    const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    const double v = k == 0 ? l : k == 1 ? 0.492 * (p[2] - l) + 128 : 0.877 * (p[0] - l) + 128;
    return static_cast<int>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
  };
  struct Case {
    float gain;
    int num, den;
  };
  for (const Case c : {Case{1.3f, 5, 4}, Case{1.0004f, 1, 1}, Case{0.6f, 2, 4}}) {
    auto f = src;
    ASSERT_EQ(fieldC3(0, f.data(), w, h, x, y, 16, 16, 1 | 2 | 4, c.gain), 1);
    for (int py = y; py < y + 16; py += 5)
      for (int px = x; px < x + 16; px += 3)
        for (int k = 1; k < 3; ++k) {
          const int centred = analog(px, py, k) - 128;
          const int expect =
              std::clamp(128 + static_cast<int>(std::nearbyint(centred * c.num / double(c.den))), 0, 255);
          ASSERT_EQ(f[(py * w + px) * 3 + k], expect)
              << "gain " << c.gain << " at " << px << "," << py << " plane " << k;
        }
  }
}

TEST(TdwlFrame, InterlacedFramesRunEachFieldWithHalvedRows) {
  // Negative 16-bit samples come back as 0 wherever a field window passed.
  const int w = 40, x = 12, rw = 16;
  for (int h : {65, 63}) {
    std::vector<short> f(3 * w * h, -1);
    const int result = fieldC3(1, f.data(), w, h, x, 17, rw, 33, 0, 1.0f, 1);
    if (h == 63) {
      // Fields of 31 lines: the halved window (8, 16) needs 32.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(f, std::vector<short>(3 * w * h, -1));
      continue;
    }
    EXPECT_EQ(result, 1);
    for (int line = 0; line < h; ++line)
      for (int px = 0; px < w; ++px) {
        const bool inWindow = line < 64 && px >= x - 8 && px < x + rw + 8;
        ASSERT_EQ(f[(line * w + px) * 3], inWindow ? 0 : -1) << "line " << line << " column " << px;
      }
  }
}

TEST(TdwlFrame, FieldCopiesTakeAlternateLines) {
  const int w = 2, h = 5;
  std::vector<unsigned char> f(3 * w * h), buf(3 * w * 2);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<unsigned char>(i);
  fieldSplit_8uC3(1, f.data(), w, h, buf.data());
  EXPECT_EQ(buf[0], 6);   // line 1
  EXPECT_EQ(buf[6], 18);  // line 3
  std::fill(buf.begin(), buf.end(), 0);
  fieldMerge_8uC3(0, f.data(), w, h, buf.data());
  EXPECT_EQ(f[0], 0);
  EXPECT_EQ(f[12], 0);   // line 2
  EXPECT_EQ(f[24], 24);  // line 4 of an odd height is in neither field
  EXPECT_EQ(f[6], 6);
}

// The drivers' filters against direct calls on the same window: the frame origin is offset
// by the margin, and 8-bit data runs at 64 times its scale.
TEST(TdwlFrame, OneChannelDriversMatchTheirFilterOnTheWindow) {
  const int w = 70, h = 60, x = 20, y = 14, rw = 30, rh = 24, m = 12;
  std::vector<unsigned char> f8(w * h);
  std::mt19937 rng(9);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px)
      f8[py * w + px] = static_cast<unsigned char>(
          std::clamp<int>(128 + 60 * std::sin(0.3 * px + 0.2 * py) + rng() % 21 - 10, 0, 255));
  const float noise[4] = {6, 4, 3, 2}, divisor[4] = {2, 2, 2, 2};
  const int upper[4] = {1, 1, 1, 1};
  ImPlane<short> ref;
  allocPlane(ref, rw + 2 * m, rh + 2 * m);
  for (int r = 0; r < ref.size.height; ++r)
    for (int c = 0; c < ref.size.width; ++c) ref.row(r)[c] = static_cast<short>(64 * f8[(y - m + r) * w + x - m + c]);
  const float noise64[4] = {6 * 64.f, 4 * 64.f, 3 * 64.f, 2 * 64.f}, upperF[4] = {1, 1, 1, 1};
  ASSERT_EQ(tdwldnEdge_16s_C1(ref, 2, noise64, divisor, upperF, 0.0f, 4, 4), 1);
  auto out = f8;
  ASSERT_EQ(tdwlDenoiseFrame_16s(0, out.data(), w, h, x, y, rw, rh, 2, noise, divisor, upper, 0, 4, 4), 1);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      const bool in = py >= y - m && py < y + rh + m && px >= x - m && px < x + rw + m;
      const int expect =
          in ? std::clamp(static_cast<int>(std::nearbyint(ref.row(py - y + m)[px - x + m] / 64.0)), 0, 255)
             : f8[py * w + px];
      ASSERT_EQ(out[py * w + px], expect) << px << "," << py;
    }
  freePlane(&ref);

  // The edge driver on 16-bit samples, margin 8, against the serial edge filter.
  std::vector<short> f16(w * h);
  for (int i = 0; i < w * h; ++i) f16[i] = static_cast<short>(100 * f8[i]);
  ImPlane<short> edge;
  allocPlane(edge, rw + 16, rh + 16);
  for (int r = 0; r < edge.size.height; ++r)
    for (int c = 0; c < edge.size.width; ++c) edge.row(r)[c] = f16[(y - 8 + r) * w + x - 8 + c];
  ASSERT_EQ(tdwledgeSerial_16s_C1IR(edge, kSigmas, 2, 400.0f, 3.0f, 1.5f, 0.0f, 4), 1);
  ASSERT_EQ(
      tdwlEdgeFrame_16s(1, f16.data(), w, h, x, y, rw, rh, 2, kSigmas, 400.0f, 1.5f, 1.0f, 0, 4, 1.0f, 0, nullptr), 1);
  for (int r = 0; r < edge.size.height; ++r)
    for (int c = 0; c < edge.size.width; ++c)
      ASSERT_EQ(f16[(y - 8 + r) * w + x - 8 + c], edge.row(r)[c]) << c << "," << r;
  EXPECT_EQ(f16[0], 100 * f8[0]);
  freePlane(&edge);
}

TEST(TdwlFrame, BlockCopiesReplicateOutsideTheFrameAndCapSixteenBits) {
  const int w = 30, h = 26;
  std::vector<unsigned char> frame(4 * w * h);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px)
      for (int c = 0; c < 4; ++c) frame[(py * w + px) * 4 + c] = static_cast<unsigned char>(c * 50 + px + 2 * py);
  ImPlane3<float> planes(50, 50);
  ImPlane<unsigned char> cache;
  ASSERT_EQ(getBlockXrgbToP3_8u(frame.data(), 4 * w, w, h, -20, -20, &planes, &cache), 1);
  auto at = [&](int k, int px, int py) { return imaging::rowAt(planes.plane(k), planes.step, py)[px]; };
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(at(k, 0, 0), (k + 1) * 50);              // the corner repeats frame pixel (0, 0)
    EXPECT_EQ(at(k, 25, 3), (k + 1) * 50 + 5);         // rows above repeat row 0
    EXPECT_EQ(at(k, 2, 30), (k + 1) * 50 + 20);        // columns left repeat column 0
    EXPECT_EQ(at(k, 49, 49), (k + 1) * 50 + 29 + 50);  // beyond the right and bottom edges
    EXPECT_EQ(at(k, 27, 24), (k + 1) * 50 + 7 + 8);
  }
  freePlane(&cache);
  EXPECT_EQ(getBlockXrgbToP3_8u(nullptr, 4 * w, w, h, 0, 0, &planes, &cache), 0);

  // 16-bit write-back: capped at 32768, negatives 0, halves to even; sample 0 and the
  // pixels outside the clipped block untouched.
  const float values[4] = {40000.f, -3.f, 2.5f, 32767.6f};
  for (int k = 0; k < 3; ++k)
    for (int py = 0; py < 50; ++py)
      for (int px = 0; px < 50; ++px) imaging::rowAt(planes.plane(k), planes.step, py)[px] = values[(px + k) % 4];
  std::vector<unsigned short> out(4 * 8 * 6, 7);
  ImPlane<unsigned short> cache16;
  EXPECT_EQ(putBlockP3ToXrgb_16u(&planes, 20, 20, out.data(), 8 * 8, 8, 6, 8, 0, 4, 4, &cache16), 0);
  ASSERT_EQ(putBlockP3ToXrgb_16u(&planes, 20, 20, out.data(), 8 * 8, 8, 6, 5, 4, 10, 10, &cache16), 1);
  const int rounded[4] = {32768, 0, 2, 32768};
  for (int py = 0; py < 6; ++py)
    for (int px = 0; px < 8; ++px)
      for (int c = 0; c < 4; ++c) {
        const bool in = c > 0 && px >= 5 && py >= 4;
        ASSERT_EQ(out[(py * 8 + px) * 4 + c], in ? rounded[(20 + px - 5 + c - 1) % 4] : 7)
            << px << "," << py << "," << c;
      }
  freePlane(&cache16);
  freePlanes3(&planes);
}

TEST(TdwlFrame, BlockDenoiseKeepsAFlatFrameAndSampleZero) {
  const int w = 40, h = 30;
  std::vector<unsigned char> src(4 * w * h), dst(4 * w * h, 9);
  for (int i = 0; i < w * h; ++i) {
    src[4 * i] = 3;
    src[4 * i + 1] = 100;
    src[4 * i + 2] = 150;
    src[4 * i + 3] = 200;
  }
  const float noise[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, divisor[12] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  const int upper[4] = {1, 1, 1, 1};
  EXPECT_EQ(
      tdwlDenoiseFrame_8u(2, src.data(), 4 * w, w, h, 0, 0, 16, 16, dst.data(), 4 * w, noise, divisor, upper, 0, 4, 4),
      0);
  EXPECT_EQ(
      tdwlDenoiseFrame_8u(0, src.data(), 4 * w, w, h, 41, 0, 16, 16, dst.data(), 4 * w, noise, divisor, upper, 0, 4, 4),
      0);
  ASSERT_EQ(tdwlDenoiseFrame_8u(0, src.data(), 4 * w, w, h, 30, 20, 16, 16, dst.data(), 4 * w, noise, divisor, upper, 0,
                                4, 4),
            1);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px)
      for (int c = 0; c < 4; ++c) {
        const bool in = c > 0 && px >= 30 && py >= 20;
        ASSERT_EQ(dst[(py * w + px) * 4 + c], in ? src[c] : 9) << px << "," << py << "," << c;
      }
}

// A crop of a photograph under noise of sigma 8, denoised in a rectangle away from the frame's
// edges by every three-channel driver: the rectangle must come out clearly closer to the clean
// photograph than the noisy one was, which a window read or written back off its place, or a
// colour conversion the wrong way, would not give. The bars sit a few tenths of a dB below what
// the drivers give.
TEST(TdwlFrame, NoisyPhotographComesOutCloserInTheRectangle) {
  const int W = 128, H = 112, x = 24, y = 20, rw = 80, rh = 72;
  const scene::Image clean = scene::photoSource("astronaut.png", 150, 40, W, H);
  ASSERT_GT(clean.width(), 0) << "python3-skimage's photographs are missing";
  scene::Image noisy = clean;
  scene::addNoise(noisy, 8, 5);
  const scene::Image truth = scene::crop(clean, x, y, rw, rh);
  auto psnr = [&](const std::vector<unsigned char>& f, int bytes, int colourByte) {
    return frames::lumaPsnr(f.data() + (static_cast<size_t>(y) * W + x) * bytes, W * bytes, bytes, colourByte, truth,
                            rw, rh, 0);
  };
  const double before = psnr(frames::pixels(noisy, 3), 3, 0);
  const float chroma[2] = {0.3f, 0.3f};
  for (int flags : {4, 5}) {  // R, G, B or YUV
    for (int interlaced : {0, 1}) {
      auto f = frames::pixels(noisy, 3);
      tdwlFrame_C3(0, f.data(), W, H, x, y, rw, rh, 0, kSigmas, 4.0f, 1.0f, 1.0f, 0, 4, flags, chroma, 1.0f, 1.0f, 0.0f,
                   1.0f, 1.0f, interlaced, 0, nullptr);
      EXPECT_GT(psnr(f, 3, 0), before + (interlaced ? 2.0 : 3.4)) << flags << " " << interlaced;
    }
  }
  // The four-scale denoise at unit gain bounds: the four-byte block driver and the RGB driver.
  const std::vector<float> noise(12, 1.0f), divisor(12, 1.0f);
  const int upper[4] = {1, 1, 1, 1};
  auto src = frames::pixels(noisy, 4, 1);
  std::vector<unsigned char> block(src.size(), 0);
  ASSERT_EQ(tdwlDenoiseFrame_8u(0, src.data(), 4 * W, W, H, x, y, rw, rh, block.data(), 4 * W, noise.data(),
                                divisor.data(), upper, 0, 4, 4),
            1);
  EXPECT_GT(psnr(block, 4, 1), before + 1.2);
  auto rgb = frames::pixels(noisy, 3);
  ASSERT_EQ(tdwlDenoiseFrame_P3(0, rgb.data(), W, H, x, y, rw, rh, 0, noise.data(), divisor.data(), upper, 0, 4, 4), 1);
  EXPECT_GT(psnr(rgb, 3, 0), before + 1.2);
}

}  // namespace
