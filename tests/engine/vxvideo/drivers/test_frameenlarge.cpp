// Whole-frame enlargement drivers: the half-sample plane doubling against a direct reference,
// the window tile driver's chroma phases, refusals and missing neighbours, the packed-image
// drivers' coverage and branches, and independence from what fresh allocations hold.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/yuv.h"
#include "srfixtures.h"
#include "videoframes.h"
#include "videoscene.h"
#include "vxvideo/drivers/frameenlarge.h"

namespace {

int avg(int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); }  // halves to even

TEST(EnlargePlane, HalfSampleDoublingMatchesItsDefinition) {
  constexpr int w = 9, h = 7, stride = 3;
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> d(0, 255);
  std::vector<unsigned char> src(static_cast<size_t>(stride) * w * h);
  for (auto& s : src) s = static_cast<unsigned char>(d(rng));
  auto s = [&](int col, int r) {
    return int(src[(static_cast<size_t>(std::min(r, h - 1)) * w + std::min(col, w - 1)) * stride]);
  };
  for (int fx : {1, 2}) {
    const int dw = fx * w, dh = 2 * h, rowStride = stride * dw + 5;
    std::vector<unsigned char> dst(static_cast<size_t>(rowStride) * dh, 7);
    ASSERT_EQ(enlargePlane12_8u(src.data(), stride, stride * w, w, h, dst.data(), rowStride, fx, 2), 1);
    for (int r = 0; r < dh; ++r)
      for (int col = 0; col < dw; ++col) {
        const int i = r / 2, j = fx == 1 ? col : col / 2;
        const bool oddR = r % 2, oddC = fx == 2 && col % 2;
        const int top = oddC ? avg(s(j, i), s(j + 1, i)) : s(j, i);
        const int next = oddC ? avg(s(j, i + 1), s(j + 1, i + 1)) : s(j, i + 1);
        const int expected = !oddR ? top : oddC ? avg(top, next) : avg(s(j, i), s(j, i + 1));
        ASSERT_EQ(dst[static_cast<size_t>(r) * rowStride + col * stride], expected) << fx << ": " << col << "," << r;
        ASSERT_EQ(dst[static_cast<size_t>(r) * rowStride + col * stride + 1], 7);  // other bytes untouched
      }
  }
  std::vector<unsigned char> dst(static_cast<size_t>(stride) * 4 * w * h, 7);
  for (auto [fx, fy] : {std::pair{2, 1}, {1, 1}, {3, 2}, {2, 0}})
    EXPECT_EQ(enlargePlane12_8u(src.data(), stride, stride * w, w, h, dst.data(), stride * 2 * w, fx, fy), 0);
  for (unsigned char b : dst) ASSERT_EQ(b, 7);
}

constexpr int kW = 64, kH = 56;

struct FourByteWindow {
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char*> ptrs;
  std::vector<int> steps;
  explicit FourByteWindow(const std::vector<scene::Image>& imgs) {
    for (const auto& im : imgs) {
      std::vector<unsigned char> f(static_cast<size_t>(4) * kW * kH, 0x5A);
      for (size_t i = 0; i < im.p[0].v.size(); ++i)
        for (int c = 0; c < 3; ++c) f[4 * i + 1 + c] = im.p[c].v[i];  // scene planes read as R, G, B
      frames.push_back(std::move(f));
    }
    for (auto& f : frames) ptrs.push_back(f.data());
    steps.assign(frames.size(), 4 * kW);
  }
};

const float kSpread[4] = {6, 6, 6, 6}, kRefW[4] = {0.5f, 0.5f, 0.5f, 0.5f};
const int kBands[2] = {3, 4};

std::vector<unsigned char> enlargeWindow(FourByteWindow& win, float sharpen, float* share, int diagnostic,
                                         int expected = 1) {
  std::vector<unsigned char> out(static_cast<size_t>(16) * kW * kH, 0xC3);
  for (int y = 0; y < kH; y += 32)
    for (int x = 0; x < kW; x += 40)
      EXPECT_EQ(sr_2X_7Frame_8uC4(win.ptrs.data(), 1, win.steps.data(), kW, kH, 7, x, y, 40, 32, out.data(), 8 * kW,
                                  kSpread, sharpen, kRefW, kBands, share, diagnostic),
                expected);
  return out;
}

TEST(WindowTileEnlargement, ChromaPhasesAreMeansOfTheMiddleFramesNeighbours) {
  auto imgs = scene::window(scene::textureSource(200, 200, 8), 7, kW, kH, 1, 40, 40, 1, 0);
  FourByteWindow win(imgs);
  float share[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const auto out = enlargeWindow(win, 2.0f, share, 1);  // unconverted: Y, Cb, Cr
  // The middle frame's own YCbCr, by the studio-range conversion.
  std::vector<unsigned char> ycc(static_cast<size_t>(4) * kW * kH);
  imaging::rgbToYcbcr8u(win.frames[3].data(), 4 * kW, ycc.data(), 4 * kW, {kW, kH}, 4, 1);
  auto K = [&](int c, int x, int y) {
    return int(ycc[(static_cast<size_t>(std::min(y, kH - 1)) * kW + std::min(x, kW - 1)) * 4 + 1 + c]);
  };
  for (int y = 0; y < kH - 1; ++y)
    for (int x = 0; x < kW - 1; ++x)
      for (int c = 1; c < 3; ++c) {
        auto o = [&](int px, int py) { return int(out[((2 * y + py) * 2 * kW + 2 * x + px) * 4 + 1 + c]); };
        const int right = avg(K(c, x, y), K(c, x + 1, y)), below = avg(K(c, x, y), K(c, x, y + 1));
        ASSERT_EQ(o(0, 0), K(c, x, y)) << x << "," << y;
        ASSERT_EQ(o(1, 0), right);
        ASSERT_EQ(o(0, 1), below);
        ASSERT_EQ(o(1, 1), avg(right, below));
      }
}

TEST(WindowTileEnlargement, RefusalsMissingNeighboursConstantsAndFreshAllocations) {
  auto imgs = scene::window(scene::textureSource(200, 200, 8), 7, kW, kH, 1, 40, 40, 1, 1);
  float share[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (float sharpen : {1.0f, 2.0f})
    underBothFillBytes([&] {
      FourByteWindow win(imgs);
      return enlargeWindow(win, sharpen, share, 0);
    });

  FourByteWindow win(imgs);
  win.ptrs[0] = nullptr;  // spatial only; the caller's array stays as it was
  const auto spatial = enlargeWindow(win, 1.0f, share, 0);
  for (float s : share) EXPECT_EQ(s, 0.5f);
  float none[4] = {0, 0, 0, 0};
  FourByteWindow full(imgs);
  EXPECT_EQ(spatial, enlargeWindow(full, 1.0f, none, 0));

  win.ptrs[3] = nullptr;
  for (unsigned char b : enlargeWindow(win, 1.0f, share, 0, 0)) ASSERT_EQ(b, 0xC3);
  std::vector<unsigned char> out(static_cast<size_t>(16) * kW * kH, 0xC3);
  EXPECT_EQ(sr_2X_7Frame_8uC4(full.ptrs.data(), 1, full.steps.data(), kW, kH, 5, 0, 0, 40, 32, out.data(), 8 * kW,
                              kSpread, 1.0f, kRefW, kBands, share, 0),
            0);
  for (unsigned char b : out) ASSERT_EQ(b, 0xC3);

  std::vector<scene::Image> grey(7, scene::Image(kW, kH));
  for (auto& im : grey)
    for (auto& p : im.p) std::fill(p.v.begin(), p.v.end(), 128);
  // Grey 128 comes back as 127 everywhere: the luma of the tiles is the integer grey (125 for
  // 128), the chroma that of the float conversion.
  FourByteWindow flat(grey);
  const auto g = enlargeWindow(flat, 2.0f, share, 0);
  for (int y = 0; y < 2 * kH - 1; ++y)
    for (int x = 0; x < 2 * kW - 1; ++x)
      for (int c = 1; c < 4; ++c) ASSERT_EQ(g[((y * 2 * kW) + x) * 4 + c], 127) << x << "," << y;
}

// A packed RGB buffer of W2 x H2 with the scene's (W2 / 2) x (H2 / 2) source at its top left and
// `fill` elsewhere.
template <class T>
std::vector<T> packedSource(const scene::Image& im, int W2, int H2, int scale, T fill) {
  std::vector<T> buf(static_cast<size_t>(3) * W2 * H2, fill);
  for (int y = 0; y < H2 / 2; ++y)
    for (int x = 0; x < W2 / 2; ++x)
      for (int c = 0; c < 3; ++c)
        buf[(static_cast<size_t>(y) * W2 + x) * 3 + c] = static_cast<T>(im.p[c].at(x, y) * scale);
  return buf;
}

TEST(PackedImageEnlargement, CoverageBranchesConstantsAndFreshAllocations) {
  const scene::Image im = scene::textureSource(40, 30, 12);
  const float a[4] = {4, 4, 4, 4}, b[4] = {1, 1, 1, 1};
  auto run8 = [&](int W2, float sharpen, int raw, const scene::Image& src) {
    auto buf = packedSource<unsigned char>(src, W2, 60, 1, 0xA5);
    EXPECT_EQ(enlargeFrame2x_8u(buf.data(), W2, 60, a, b, sharpen, 1.0f, 2.0f, 1, raw), 1);
    return buf;
  };
  auto run16 = [&](float sharpen, int raw, const scene::Image& src) {
    auto buf = packedSource<short>(src, 80, 60, 128, -7);
    EXPECT_EQ(enlargeFrame2x_16s(buf.data(), 80, 60, a, b, sharpen, 1.0f, 2.0f, 1, raw), 1);
    return buf;
  };
  // W2 = 81: 80 columns are enlarged, the last column of every row is left alone.
  const auto odd = run8(81, 1.0f, 0, im);
  for (int y = 0; y < 60; ++y)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(odd[(static_cast<size_t>(y) * 81 + 80) * 3 + c], 0xA5) << y;
  EXPECT_EQ(run8(80, 1.01f, 0, im), run8(80, 1.0f, 0, im));  // strictly greater sharpens
  EXPECT_NE(run8(80, 1.02f, 0, im), run8(80, 1.0f, 0, im));
  EXPECT_EQ(run8(80, 2.0f, 1, im), run8(80, 2.0f, 0, im));  // the sharpened branch ends in RGB
  EXPECT_NE(run8(80, 1.0f, 1, im), run8(80, 1.0f, 0, im));
  EXPECT_EQ(run16(2.0f, 1, im), run16(2.0f, 0, im));
  for (float sharpen : {1.0f, 2.0f}) {
    underBothFillBytes([&] { return run8(80, sharpen, 0, im); });
    underBothFillBytes([&] { return run16(sharpen, 0, im); });
  }
  scene::Image grey(40, 30);
  for (auto& p : grey.p) std::fill(p.v.begin(), p.v.end(), 100);
  // The plain branch keeps grey through the colour round trip; the sharpened one truncates
  // its float planes on the way back, which may cost a level or two.
  for (unsigned char v : run8(80, 1.0f, 0, grey)) ASSERT_EQ(v, 100);
  for (unsigned char v : run8(80, 2.0f, 0, grey)) ASSERT_NEAR(v, 100, 2);
  for (short v : run16(1.0f, 0, grey)) ASSERT_NEAR(v, 100 * 128, 1);
  for (short v : run16(2.0f, 0, grey)) ASSERT_NEAR(v, 100 * 128, 2);
}

// ---- Known truths -----------------------------------------------------------------------------
// A crop of a photograph sampled on a grid twice as fine as the frames: moved by half a pixel
// down and right a frame (slight noise), the window driver must beat interpolating the middle
// frame alone; a still frame enlarged on its own must come within a dB of that interpolation.
// The bars sit a few tenths of a dB below what the drivers give.
TEST(EnlargementAgainstTheTruth, MovingAndStillPhotographs) {
  constexpr int W = 64, H = 48;
  const scene::Image fine = scene::photoSource("astronaut.png", 150, 40, 2 * W + 40, 2 * H + 40);
  ASSERT_GT(fine.width(), 0) << "python3-skimage's photographs are missing";
  auto imgs = scene::window(fine, 7, W, H, 2, 20, 20, 1, 1);
  for (int k = 0; k < 7; ++k) scene::addNoise(imgs[k], 1.5, 10 + k);
  const scene::Image truth = scene::crop(fine, 20, 20, 2 * W, 2 * H);
  const double alone = scene::psnr(scene::catmullRomTwoTimes(imgs[3], 0), truth, 0, 4);
  frames::Window win(imgs, 4, 1);
  const float refW[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f};
  float share[4] = {0.62f, 0.62f, 0.62f, 0.62f};
  const int bands[2] = {3, 3};
  std::vector<unsigned char> out(static_cast<size_t>(16) * W * H, 0);
  for (int y = 0; y < H; y += 24)
    for (int x = 0; x < W; x += 32)
      ASSERT_EQ(sr_2X_7Frame_8uC4(win.ptrs.data(), 1, win.steps.data(), W, H, 7, x, y, 32, 24, out.data(), 8 * W,
                                  kSpread, 1.0f, refW, bands, share, 0),
                1);
  EXPECT_GT(frames::lumaPsnr(out.data(), 8 * W, 4, 1, truth, 2 * W, 2 * H, 4, 1), alone + 2.4);

  // The still middle frame through the packed single-frame drivers, 8 and 16 bits.
  const float a[4] = {4, 4, 4, 4}, b[4] = {1, 1, 1, 1};
  auto buf8 = packedSource<unsigned char>(imgs[3], 2 * W, 2 * H, 1, 0);
  frames::Window rgb({imgs[3]}, 3);
  for (int y = 0; y < H; ++y) std::copy_n(&rgb.data[0][3 * W * y], 3 * W, &buf8[6 * W * y]);
  auto buf16 = std::vector<short>(buf8.begin(), buf8.end());
  for (auto& v : buf16) v = static_cast<short>(v * 128);
  ASSERT_EQ(enlargeFrame2x_8u(buf8.data(), 2 * W, 2 * H, a, b, 1.0f, 1.0f, 2.0f, 1, 0), 1);
  ASSERT_EQ(enlargeFrame2x_16s(buf16.data(), 2 * W, 2 * H, a, b, 1.0f, 1.0f, 2.0f, 1, 0), 1);
  std::vector<unsigned char> narrowed(buf16.size());
  for (size_t i = 0; i < buf16.size(); ++i) narrowed[i] = frames::saturate(buf16[i] / 128.0);
  EXPECT_GT(frames::lumaPsnr(buf8.data(), 6 * W, 3, 0, truth, 2 * W, 2 * H, 4), alone - 1.1);
  EXPECT_GT(frames::lumaPsnr(narrowed.data(), 6 * W, 3, 0, truth, 2 * W, 2 * H, 4), alone - 1.1);
}

// A static smooth ramp (2 luma levels a column, 1 a row): every driver's on-grid samples come
// back where they were.
TEST(EnlargementAgainstTheTruth, StaticRampComesBackOnTheGrid) {
  constexpr int W = 64, H = 48;
  const scene::Image ramp = scene::rampSource(W, H, 30, 2, 1);
  frames::Window win(std::vector<scene::Image>(7, ramp), 4, 1);
  const float refW[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f};
  float share[4] = {0.62f, 0.62f, 0.62f, 0.62f};
  const int bands[2] = {3, 3};
  std::vector<unsigned char> out(static_cast<size_t>(16) * W * H, 0);
  for (int y = 0; y < H; y += 24)
    for (int x = 0; x < W; x += 32)
      ASSERT_EQ(sr_2X_7Frame_8uC4(win.ptrs.data(), 1, win.steps.data(), W, H, 7, x, y, 32, 24, out.data(), 8 * W,
                                  kSpread, 1.0f, refW, bands, share, 0),
                1);
  // The window driver's luma is truncated from R, G, B: half a level on average.
  EXPECT_LT(frames::onGridLumaError(out.data(), 8 * W, 4, 1, ramp, 2, 0), 0.8);

  const float a[4] = {4, 4, 4, 4}, b[4] = {1, 1, 1, 1};
  frames::Window rgb({ramp}, 3);
  std::vector<unsigned char> buf8(static_cast<size_t>(12) * W * H, 0);
  for (int y = 0; y < H; ++y) std::copy_n(&rgb.data[0][3 * W * y], 3 * W, &buf8[6 * W * y]);
  std::vector<short> buf16(buf8.begin(), buf8.end());
  for (auto& v : buf16) v = static_cast<short>(v * 128);
  ASSERT_EQ(enlargeFrame2x_8u(buf8.data(), 2 * W, 2 * H, a, b, 1.0f, 1.0f, 2.0f, 1, 0), 1);
  ASSERT_EQ(enlargeFrame2x_16s(buf16.data(), 2 * W, 2 * H, a, b, 1.0f, 1.0f, 2.0f, 1, 0), 1);
  std::vector<unsigned char> narrowed(buf16.size());
  for (size_t i = 0; i < buf16.size(); ++i) narrowed[i] = frames::saturate(buf16[i] / 128.0);
  EXPECT_LT(frames::onGridLumaError(buf8.data(), 6 * W, 3, 0, ramp, 2, 0), 0.25);
  EXPECT_LT(frames::onGridLumaError(narrowed.data(), 6 * W, 3, 0, ramp, 2, 0), 0.25);
}

}  // namespace
