// Multi-frame tile drivers over whole frames: refusals, the two-times geometry, results that do
// not depend on what fresh allocations hold, and constant frames kept constant.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imaging/alloc.h"
#include "srfixtures.h"
#include "videoframes.h"
#include "videoscene.h"
#include "vxvideo/drivers/srtiledrivers.h"

namespace {

constexpr int kW = 96, kH = 80;

// Four-byte frames with R, G, B at colourByte from rendered YCbCr-free RGB: the luma plane of
// the scene repeated, tinted per channel.
std::vector<std::vector<unsigned char>> fourByteFrames(const std::vector<scene::Image>& imgs, int colourByte) {
  std::vector<std::vector<unsigned char>> frames;
  for (const auto& im : imgs) {
    std::vector<unsigned char> f(static_cast<size_t>(4) * kW * kH, 0x5A);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < 3; ++k)
          f[(static_cast<size_t>(y) * kW + x) * 4 + colourByte + k] =
              static_cast<unsigned char>(k == 0   ? im.p[0].at(x, y)
                                         : k == 1 ? (im.p[0].at(x, y) + im.p[1].at(x, y)) / 2
                                                  : im.p[2].at(x, y));
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<unsigned char> filterAllTiles(std::vector<std::vector<unsigned char>>& frames, int colourByte, int n) {
  std::vector<unsigned char*> ptrs;
  std::vector<int> steps;
  for (auto& f : frames) {
    ptrs.push_back(f.data());
    steps.push_back(4 * kW);
  }
  std::vector<unsigned char> out(static_cast<size_t>(4) * kW * kH, 0xC3);
  const int levels[2] = {3, 4};
  for (int y = 0; y < kH; y += 40)
    for (int x = 0; x < kW; x += 48)
      EXPECT_EQ(sr_filt_NFrameTile_8u(0, ptrs.data(), colourByte, steps.data(), kW, kH, n, x, y, 48, 40, out.data(),
                                      4 * kW, 12.0f, 1.5f, 1.0f, 1.0f, levels, 0.5f, 0),
                1);
  return out;
}

TEST(TemporalTileDrivers, OutputDoesNotDependOnFreshAllocations) {
  auto imgs = scene::window(scene::textureSource(200, 200, 14), 5, kW, kH, 1, 50, 50, 1, 1);
  for (size_t i = 0; i < imgs.size(); ++i) scene::addNoise(imgs[i], 5.0, 70 + unsigned(i));
  for (int colourByte : {0, 1}) {
    std::vector<unsigned char> results[2];
    for (int k = 0; k < 2; ++k) {
      auto frames = fourByteFrames(imgs, colourByte);
      imaging::setAllocFillByte(k == 0 ? 0x00 : 0xFF);
      results[k] = filterAllTiles(frames, colourByte, 5);
      imaging::setAllocFillByte(-1);
    }
    EXPECT_EQ(results[0], results[1]);
    const int other = colourByte == 0 ? 3 : 0;
    for (size_t p = 0; p < results[0].size(); p += 4) ASSERT_EQ(results[0][p + other], 0xC3);  // never written
  }
}

TEST(TemporalTileDrivers, ConstantGreyStaysAndRefusalsWriteNothing) {
  std::vector<std::vector<unsigned char>> frames(7, std::vector<unsigned char>(static_cast<size_t>(4) * kW * kH, 128));
  const auto out = filterAllTiles(frames, 1, 7);
  for (size_t p = 0; p < out.size(); p += 4)
    for (int k = 1; k < 4; ++k) ASSERT_EQ(out[p + k], 128) << p / 4;

  std::vector<unsigned char*> ptrs;
  std::vector<int> steps(9, 4 * kW);
  for (auto& f : frames) ptrs.push_back(f.data());
  std::vector<unsigned char> dst(static_cast<size_t>(4) * kW * kH, 9);
  const int levels[2] = {3, 4};
  auto run = [&](int mode, int n) {
    return sr_filt_NFrameTile_8u(mode, ptrs.data(), 1, steps.data(), kW, kH, n, 0, 0, 48, 40, dst.data(), 4 * kW, 12.0f,
                                 1.0f, 1.0f, 1.0f, levels, 0.5f, 0);
  };
  EXPECT_EQ(run(0, 4), 0);
  EXPECT_EQ(run(2, 5), 1);
  EXPECT_EQ(run(1, 7), 1);
  EXPECT_EQ(run(3, 7), 0);
  for (unsigned char b : dst) ASSERT_EQ(b, 9);

  // Packed tiles: a = 5 refused; a = 0 filters the middle tile alone, in place.
  std::vector<unsigned char> tile(static_cast<size_t>(3) * 40 * 36, 128);
  unsigned char* tiles[1] = {tile.data()};
  const float sigma[2] = {4.5f, 4.5f};
  EXPECT_EQ(sr_filt_NFrameTile_8uEx(tiles, 5, 40, 36, 12.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, sigma, 0), 0);
  EXPECT_EQ(sr_filt_NFrameTile_8uEx(tiles, 0, 40, 36, 12.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, sigma, 0), 1);
  for (unsigned char b : tile) ASSERT_EQ(b, 128);
}

// ---- Two-times drivers ----------------------------------------------------------------------
const float kSpread[4] = {6, 6, 6, 6}, kRefW[4] = {0.5f, 0.5f, 0.5f, 0.5f}, kChromaG[4] = {1, 1, 1, 1};
const float kShare[4] = {0.5f, 0.5f, 0.5f, 0.5f}, kSigmas[4] = {1.2f, 1.2f, 1.2f, 1.2f};
const int kBands[2] = {3, 4};

struct Window {
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char*> ptrs;
  std::vector<int> steps;
  Window(std::vector<std::vector<unsigned char>> f, int step) : frames(std::move(f)) {
    for (auto& x : frames) {
      ptrs.push_back(x.data());
      steps.push_back(step);
    }
  }
};

// Every 48 x 40 tile of the kW x kH window enlarged into a 2kW x 2kH frame first filled with
// `sentinel`.
std::vector<unsigned char> enlargeAllTiles(Window& win, int colourByte, unsigned char sentinel, int diagnostic = 0) {
  std::vector<unsigned char> out(static_cast<size_t>(16) * kW * kH, sentinel);
  for (int y = 0; y < kH; y += 40)
    for (int x = 0; x < kW; x += 48)
      EXPECT_EQ(sr_2X_NFrameTile_8uC4(win.ptrs.data(), colourByte, win.steps.data(), kW, kH, 7, x, y, 48, 40,
                                      out.data(), 8 * kW, kSpread, 1.5f, kRefW, kChromaG, kBands, kShare, diagnostic),
                1);
  return out;
}

std::vector<scene::Image> movingTexture(int w, int h) {
  auto imgs = scene::window(scene::textureSource(200, 200, 21), 7, w, h, 1, 50, 50, 1, 1);
  for (size_t i = 0; i < imgs.size(); ++i) scene::addNoise(imgs[i], 3.0, 90 + unsigned(i));
  return imgs;
}

// Packed RGB tiles: Y, Cb, Cr of the scene read as R, G, B.
std::vector<std::vector<unsigned char>> packedTiles(const std::vector<scene::Image>& imgs) {
  std::vector<std::vector<unsigned char>> tiles;
  for (const auto& im : imgs) {
    std::vector<unsigned char> t;
    for (size_t i = 0; i < im.p[0].v.size(); ++i)
      for (int c = 0; c < 3; ++c) t.push_back(im.p[c].v[i]);
    tiles.push_back(std::move(t));
  }
  return tiles;
}

TEST(TwoTimesTileDrivers, FourByteDriverWritesItsClippedTileAndNothingElse) {
  // W 100, tile x 64 w 64 (clipped to 36), y 0 h 51: output columns 128..198, rows 0..101.
  constexpr int W = 100, H = 80;
  Window win(std::vector<std::vector<unsigned char>>(7, std::vector<unsigned char>(4 * W * H, 77)), 4 * W);
  std::vector<unsigned char> outs[2];
  for (int k = 0; k < 2; ++k) {
    outs[k].assign(static_cast<size_t>(16) * W * H, k == 0 ? 0x11 : 0xEE);
    ASSERT_EQ(sr_2X_NFrameTile_8uC4(win.ptrs.data(), 1, win.steps.data(), W, H, 7, 64, 0, 64, 51, outs[k].data(), 8 * W,
                                    kSpread, 1.0f, kRefW, kChromaG, kBands, kShare, 0),
              1);
  }
  for (int y = 0; y < 2 * H; ++y)
    for (int x = 0; x < 2 * W; ++x) {
      const size_t p = (static_cast<size_t>(y) * 2 * W + x) * 4;
      const bool inside = x >= 128 && x <= 198 && y <= 101;
      for (int k = 1; k < 4; ++k) ASSERT_EQ(outs[0][p + k] == outs[1][p + k], inside) << x << "," << y;
      ASSERT_NE(outs[0][p], outs[1][p]);  // byte 0 is never written
    }
  for (int n : {5, 9}) {
    std::vector<unsigned char> out(static_cast<size_t>(16) * W * H, 3);
    EXPECT_EQ(sr_2X_NFrameTile_8uC4(win.ptrs.data(), 1, win.steps.data(), W, H, n, 0, 0, 48, 40, out.data(), 8 * W,
                                    kSpread, 1.0f, kRefW, kChromaG, kBands, kShare, 0),
              0);
    for (unsigned char b : out) ASSERT_EQ(b, 3);
  }
}

TEST(TwoTimesTileDrivers, FourByteDriverKeepsConstantsAndIgnoresFreshAllocations) {
  {
    Window grey(std::vector<std::vector<unsigned char>>(7, std::vector<unsigned char>(4 * kW * kH, 128)), 4 * kW);
    const auto out = enlargeAllTiles(grey, 0, 0xC3);
    const auto diag = enlargeAllTiles(grey, 0, 0xC3, 1);
    for (int y = 0; y < 2 * kH - 1; ++y)
      for (int x = 0; x < 2 * kW - 1; ++x) {
        const size_t p = (static_cast<size_t>(y) * 2 * kW + x) * 4;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(out[p + k], 128) << x << "," << y;
        ASSERT_EQ(out[p + 3], 0xC3);
        ASSERT_EQ(diag[p], 126);  // Y of grey 128, unconverted
      }
  }
  const auto imgs = movingTexture(kW, kH);
  underBothFillBytes([&] {
    Window win(fourByteFrames(imgs, 1), 4 * kW);
    return enlargeAllTiles(win, 1, 0xC3);
  });
}

TEST(TwoTimesTileDrivers, PackedAndPlaneDriversKeepConstantsAndIgnoreFreshAllocations) {
  constexpr int W = 60, H = 52;
  const auto imgs = movingTexture(W, H);
  auto packed = [&](bool sevenY, const std::vector<std::vector<unsigned char>>& tiles) {
    auto copy = tiles;
    std::vector<unsigned char*> ptrs;
    for (auto& t : copy) ptrs.push_back(t.data());
    std::vector<unsigned char> out(static_cast<size_t>(12) * W * H, 0x5A);
    const int r = sevenY ? sr_2X_7YFrameTile_8uC4(ptrs.data(), 3, W, H, out.data(), kSpread, kRefW, 4, 0)
                         : sr_2X_NFrameTile_8uC4Ex(ptrs.data(), 3, W, H, out.data(), kSpread, 1.5f, kRefW, kChromaG,
                                                   kBands, kShare, kSigmas, kSigmas, 0);
    EXPECT_EQ(r, 1);
    return out;
  };
  const auto tiles = packedTiles(imgs);
  const std::vector<std::vector<unsigned char>> grey(7, std::vector<unsigned char>(3 * W * H, 128));
  for (bool sevenY : {false, true}) {
    underBothFillBytes([&] { return packed(sevenY, tiles); });
    for (unsigned char b : packed(sevenY, grey)) ASSERT_EQ(b, 128) << sevenY;
    std::vector<unsigned char*> ptrs(7, nullptr);
    std::vector<unsigned char> out(4, 9);
    EXPECT_EQ(sevenY ? sr_2X_7YFrameTile_8uC4(ptrs.data(), 2, W, H, out.data(), kSpread, kRefW, 4, 0)
                     : sr_2X_NFrameTile_8uC4Ex(ptrs.data(), 4, W, H, out.data(), kSpread, 1.5f, kRefW, kChromaG, kBands,
                                               kShare, kSigmas, kSigmas, 0),
              0);
  }

  // Plane drivers: luma records of the frame class, 8 and 16 bits.
  auto planes = [&](auto sample, int scale, bool constant) {
    using T = decltype(sample);
    std::vector<std::unique_ptr<OwnedPlane<T>>> own;
    std::vector<ImPlane<T>*> ptrs;
    for (const auto& im : imgs) {
      own.push_back(std::make_unique<OwnedPlane<T>>(W, H));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) (*own.back())(x, y) = static_cast<T>((constant ? 128 : im.p[0].at(x, y)) * scale);
      ptrs.push_back(&own.back()->p);
    }
    OwnedPlane<T> out(2 * W, 2 * H, T(1));
    for (int y = 0; y < H; y += 40)
      for (int x = 0; x < W; x += 48) {
        int r;
        if constexpr (sizeof(T) == 1)
          r = sr_2X_FrameTile_8u(ptrs.data(), 7, x, y, 48, 40, &out.p, kSpread, 1.5f, kRefW, kBands, kShare);
        else
          r = sr_2X_FrameTile_16s(ptrs.data(), 7, x, y, 48, 40, &out.p, kSpread, 1.5f, kRefW, kBands, kShare);
        EXPECT_EQ(r, 1);
      }
    EXPECT_EQ(sr_2X_FrameTile_16s(nullptr, 6, 0, 0, 8, 8, nullptr, kSpread, 1.0f, kRefW, kBands, kShare), 0);
    std::vector<T> v;
    for (int y = 0; y < 2 * H; ++y)
      for (int x = 0; x < 2 * W; ++x) v.push_back(out(x, y));
    return v;
  };
  auto expectConstant = [&](const auto& v, int value) {
    for (int y = 0; y < 2 * H - 1; ++y)
      for (int x = 0; x < 2 * W - 1; ++x) ASSERT_EQ(v[static_cast<size_t>(y) * 2 * W + x], value) << x << "," << y;
  };
  underBothFillBytes([&] { return planes(static_cast<unsigned char>(0), 1, false); });
  underBothFillBytes([&] { return planes(static_cast<short>(0), 64, false); });
  expectConstant(planes(static_cast<unsigned char>(0), 1, true), 128);
  expectConstant(planes(static_cast<short>(0), 64, true), 128 * 64);
}

// ---- Known truths -----------------------------------------------------------------------------
// A crop of a photograph sampled on a grid twice as fine as the frames and moved by half a pixel
// down and right a frame (with slight noise): the middle frame's two-times truth is known, and
// only candidates taken from the right places of the right frames beat interpolating the middle
// frame alone. The bars sit a few tenths of a dB below what the drivers give.
const float kPipeRefW[4] = {1 / 255.f, 1 / 255.f, 1 / 255.f, 1 / 255.f}, kPipeShare[4] = {0.62f, 0.62f, 0.62f, 0.62f};
const float kPipeSigmas[4] = {4.5f, 4.5f, 4.5f, 4.5f};
const int kPipeBands[2] = {3, 3};

struct HalfPixelScene {
  scene::Image source, truth, interpolated;
  std::vector<scene::Image> frames;
  HalfPixelScene(int W, int H) : source(scene::photoSource("astronaut.png", 150, 40, 2 * W + 40, 2 * H + 40)) {
    frames = scene::window(source, 7, W, H, 2, 20, 20, 1, 1);
    for (int k = 0; k < 7; ++k) scene::addNoise(frames[k], 1.5, 10 + k);
    truth = scene::crop(source, 20, 20, 2 * W, 2 * H);
    interpolated = scene::catmullRomTwoTimes(frames[3], 0);
  }
};

TEST(TileDriversOnAMovingPhoto, TwoTimesDriversBeatInterpolatingTheMiddleFrame) {
  constexpr int W = 64, H = 48;
  const HalfPixelScene sc(W, H);
  ASSERT_GT(sc.source.width(), 0) << "python3-skimage's photographs are missing";
  const double alone = scene::psnr(sc.interpolated, sc.truth, 0, 4);

  frames::Window win(sc.frames, 4, 1);
  std::vector<unsigned char> out(static_cast<size_t>(16) * W * H, 0);
  for (int y = 0; y < H; y += 24)
    for (int x = 0; x < W; x += 32)
      ASSERT_EQ(sr_2X_NFrameTile_8uC4(win.ptrs.data(), 1, win.steps.data(), W, H, 7, x, y, 32, 24, out.data(), 8 * W,
                                      kSpread, 1.0f, kPipeRefW, kChromaG, kPipeBands, kPipeShare, 0),
                1);
  EXPECT_GT(frames::lumaPsnr(out.data(), 8 * W, 4, 1, sc.truth, 2 * W, 2 * H, 4, 1), alone + 2.5);

  // The frame class's luma drivers, 8 and 16 bits.
  auto planes = [&](auto sample, int scale) {
    using T = decltype(sample);
    std::vector<std::unique_ptr<OwnedPlane<T>>> own;
    std::vector<ImPlane<T>*> ptrs;
    for (const auto& im : sc.frames) {
      own.push_back(std::make_unique<OwnedPlane<T>>(W, H));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) (*own.back())(x, y) = static_cast<T>(im.p[0].at(x, y) * scale);
      ptrs.push_back(&own.back()->p);
    }
    OwnedPlane<T> big(2 * W, 2 * H, T(0));
    const float spread[4] = {6.0f * scale, 6.0f * scale, 6.0f * scale, 6.0f * scale};
    for (int y = 0; y < H; y += 24)
      for (int x = 0; x < W; x += 32) {
        if constexpr (sizeof(T) == 1)
          EXPECT_EQ(
              sr_2X_FrameTile_8u(ptrs.data(), 7, x, y, 32, 24, &big.p, spread, 1.0f, kPipeRefW, kPipeBands, kPipeShare),
              1);
        else
          EXPECT_EQ(sr_2X_FrameTile_16s(ptrs.data(), 7, x, y, 32, 24, &big.p, spread, 1.0f, kPipeRefW, kPipeBands,
                                        kPipeShare),
                    1);
      }
    scene::Image luma(2 * W, 2 * H);
    for (int y = 0; y < 2 * H; ++y)
      for (int x = 0; x < 2 * W; ++x)
        luma.p[0].at(x, y) = frames::saturate(double(big(std::min(x, 2 * W - 2), std::min(y, 2 * H - 2))) / scale);
    return scene::psnr(luma, sc.truth, 0, 4);
  };
  EXPECT_GT(planes(static_cast<unsigned char>(0), 1), alone + 2.5);
  EXPECT_GT(planes(static_cast<short>(0), 128), alone + 2.5);
}

TEST(TileDriversOnAMovingPhoto, PackedTwoTimesDriversBeatInterpolatingTheMiddleFrame) {
  constexpr int W = 96, H = 80, m = 24;  // the packed tiles carry their own margins
  const HalfPixelScene sc(W, H);
  ASSERT_GT(sc.source.width(), 0);
  const double alone = scene::psnr(sc.interpolated, sc.truth, 0, 2 * m);
  for (bool sevenY : {false, true}) {
    frames::Window win(sc.frames, 3);
    std::vector<unsigned char> out(static_cast<size_t>(12) * W * H, 0);
    ASSERT_EQ(sevenY ? sr_2X_7YFrameTile_8uC4(win.ptrs.data(), 3, W, H, out.data(), kSpread, kPipeRefW, 4, 0)
                     : sr_2X_NFrameTile_8uC4Ex(win.ptrs.data(), 3, W, H, out.data(), kSpread, 1.0f, kPipeRefW, kChromaG,
                                               kPipeBands, kPipeShare, kPipeSigmas, kPipeSigmas, 0),
              1);
    EXPECT_GT(frames::lumaPsnr(out.data(), 6 * W, 3, 0, sc.truth, 2 * W, 2 * H, 2 * m), alone + (sevenY ? 2.1 : 2.9))
        << sevenY;
  }
}

// A photograph moving by whole pixels (two right and one up a frame) under strong noise: the
// temporal drivers must take most of it away, which only candidates following the motion do.
TEST(TileDriversOnAMovingPhoto, TemporalDriversTakeAwayMostOfTheNoise) {
  constexpr int W = 96, H = 80, m = 24;
  const scene::Image src = scene::photoSource("astronaut.png", 150, 40, W + 60, H + 60);
  ASSERT_GT(src.width(), 0);
  const auto clean = scene::window(src, 7, W, H, 1, 30, 30, 2, -1);
  auto noisy = clean;
  for (int k = 0; k < 7; ++k) scene::addNoise(noisy[k], 6, 30 + k);
  const int levels[2] = {3, 3};
  for (int n : {5, 7}) {
    const std::vector<scene::Image> sub(noisy.begin() + (7 - n) / 2, noisy.begin() + (7 - n) / 2 + n);
    const auto before = frames::pixels(sub[n / 2], 4, 1);
    const double noisyPsnr = frames::lumaPsnr(before.data(), 4 * W, 4, 1, clean[3], W, H, m);
    frames::Window win(sub, 4, 1);
    std::vector<unsigned char> out(static_cast<size_t>(4) * W * H, 0);
    for (int y = 0; y < H; y += 40)
      for (int x = 0; x < W; x += 48)
        ASSERT_EQ(sr_filt_NFrameTile_8u(0, win.ptrs.data(), 1, win.steps.data(), W, H, n, x, y, 48, 40, out.data(),
                                        4 * W, 12.0f, 1.0f, 0.125f, 1.0f, levels, 0.62f, 0),
                  1);
    EXPECT_GT(frames::lumaPsnr(out.data(), 4 * W, 4, 1, clean[3], W, H, m), noisyPsnr + 6.2) << n;

    frames::Window packed(sub, 3);
    const float keySigma[2] = {4.5f, 4.5f};
    ASSERT_EQ(
        sr_filt_NFrameTile_8uEx(packed.ptrs.data(), n / 2, W, H, 12.0f, 1.0f, 0.125f, 1.0f, levels, 0.62f, keySigma, 0),
        1);
    EXPECT_GT(frames::lumaPsnr(packed.ptrs[n / 2], 3 * W, 3, 0, clean[3], W, H, m), noisyPsnr + 6.2) << n;
  }
}

// A static smooth ramp (2 luma levels a column, 1 a row) through every driver: the samples on
// the frames' grid must come back where they were. A tile written a few samples off, or a frame
// read at the wrong place, shows as an error of several levels.
TEST(TileDriversOnAStaticRamp, OnGridSamplesComeBackInPlace) {
  constexpr int W = 96, H = 80, m = 24;
  const scene::Image ramp = scene::rampSource(W, H, 30, 2, 1);
  const std::vector<scene::Image> still(7, ramp);
  frames::Window win(still, 4, 1);
  std::vector<unsigned char> big(static_cast<size_t>(16) * W * H, 0), same(static_cast<size_t>(4) * W * H, 0);
  for (int y = 0; y < H; y += 40)
    for (int x = 0; x < W; x += 48) {
      ASSERT_EQ(sr_2X_NFrameTile_8uC4(win.ptrs.data(), 1, win.steps.data(), W, H, 7, x, y, 48, 40, big.data(), 8 * W,
                                      kSpread, 1.0f, kPipeRefW, kChromaG, kPipeBands, kPipeShare, 0),
                1);
      ASSERT_EQ(sr_filt_NFrameTile_8u(0, win.ptrs.data(), 1, win.steps.data(), W, H, 7, x, y, 48, 40, same.data(),
                                      4 * W, 12.0f, 1.0f, 0.125f, 1.0f, kPipeBands, 0.62f, 0),
                1);
    }
  EXPECT_LT(frames::onGridLumaError(big.data(), 8 * W, 4, 1, ramp, 2, 0), 0.5);
  EXPECT_LT(frames::onGridLumaError(same.data(), 4 * W, 4, 1, ramp, 1, 0), 0.5);

  // Packed tiles: the on-grid samples of the interior of the tile.
  frames::Window packed(still, 3), packed2(still, 3);
  std::vector<unsigned char> out(static_cast<size_t>(12) * W * H, 0), out7(out);
  const float keySigma[2] = {4.5f, 4.5f};
  ASSERT_EQ(sr_2X_NFrameTile_8uC4Ex(packed.ptrs.data(), 3, W, H, out.data(), kSpread, 1.0f, kPipeRefW, kChromaG,
                                    kPipeBands, kPipeShare, kPipeSigmas, kPipeSigmas, 0),
            1);
  ASSERT_EQ(sr_2X_7YFrameTile_8uC4(packed2.ptrs.data(), 3, W, H, out7.data(), kSpread, kPipeRefW, 4, 0), 1);
  ASSERT_EQ(
      sr_filt_NFrameTile_8uEx(packed.ptrs.data(), 3, W, H, 12.0f, 1.0f, 0.125f, 1.0f, kPipeBands, 0.62f, keySigma, 0),
      1);
  EXPECT_LT(frames::onGridLumaError(out.data(), 6 * W, 3, 0, ramp, 2, m), 0.5);
  EXPECT_LT(frames::onGridLumaError(out7.data(), 6 * W, 3, 0, ramp, 2, m), 0.5);
  EXPECT_LT(frames::onGridLumaError(packed.ptrs[3], 3 * W, 3, 0, ramp, 1, m), 0.5);
}

}  // namespace
