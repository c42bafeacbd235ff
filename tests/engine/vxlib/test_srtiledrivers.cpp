// Temporal tile drivers over whole frames: refusals, results that do not depend on what fresh
// allocations hold, and constant frames kept constant.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/alloc.h"
#include "videoscene.h"
#include "vxlib/srtiledrivers.h"

namespace {

// Runs the temporal tile filter over 96 x 80 four-byte frames and checks that its output depends
// on the input alone, that flat grey stays flat and that refused calls write nothing.
// fourByteFrames turns scene images into frames with the colour at a chosen byte, and
// filterAllTiles filters them tile by tile into one output. Buffers start with known fill bytes,
// so a stray write or a missing one shows up in the comparison.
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

// The 48 x 40 steps split the frame into 2 x 2 whole tiles; kW and kH must stay multiples of them,
// or the last tiles would reach past the frame. ptrs only borrows the frames' storage, so frames
// must outlive the calls.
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
      // Both runs get the same noisy input and differ only in this fill byte, so a result that
      // used allocated memory before writing it could differ between them.
      imaging::setAllocFillByte(k == 0 ? 0x00 : 0xFF);
      results[k] = filterAllTiles(frames, colourByte, 5);
      // Put back at once, so the fill does not carry over into later code.
      imaging::setAllocFillByte(-1);
    }
    EXPECT_EQ(results[0], results[1]);
    // Colour at byte 0 takes bytes 0..2 and leaves 3 spare; colour at byte 1 takes 1..3 and leaves
    // 0.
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
  // Modes 2 and 1 return 1 yet leave dst alone, so a return of 1 does not prove that a tile was
  // written.
  EXPECT_EQ(run(2, 5), 1);
  EXPECT_EQ(run(1, 7), 1);
  EXPECT_EQ(run(3, 7), 0);
  // The frames hold 128, so a filtered tile would replace the 9s.
  for (unsigned char b : dst) ASSERT_EQ(b, 9);

  // Packed tiles: a = 5 refused; a = 0 filters the middle tile alone, in place.
  std::vector<unsigned char> tile(static_cast<size_t>(3) * 40 * 36, 128);
  // Only one tile pointer exists, so a = 5 has to be refused before further tiles are read.
  unsigned char* tiles[1] = {tile.data()};
  const float sigma[2] = {4.5f, 4.5f};
  EXPECT_EQ(sr_filt_NFrameTile_8uEx(tiles, 5, 40, 36, 12.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, sigma, 0), 0);
  EXPECT_EQ(sr_filt_NFrameTile_8uEx(tiles, 0, 40, 36, 12.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, sigma, 0), 1);
  for (unsigned char b : tile) ASSERT_EQ(b, 128);
}

}  // namespace
