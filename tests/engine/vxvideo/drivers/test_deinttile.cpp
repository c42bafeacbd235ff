// Deinterlace tile drivers over whole frames: the lines they leave, the allocator's fill bytes,
// and a moving ramp rebuilt through the field windows.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "imaging/alloc.h"
#include "srfixtures.h"
#include "vxvideo/drivers/deinttile.h"

namespace {

constexpr int kTile = 32;

struct Frames8 {
  std::vector<std::unique_ptr<OwnedPlane<unsigned char>>> f;
  ImPlane<unsigned char>* list[5];
  Frames8(int W, int H) {
    for (int k = 0; k < 5; ++k) {
      f.push_back(std::make_unique<OwnedPlane<unsigned char>>(W, H));
      list[k] = &f.back()->p;
    }
  }
};

// Every tile of a W x H frame, rows outer.
void deinterlaceFrame(Frames8& frames, OwnedPlane<unsigned char>& dst, int parity, int fieldOrder) {
  const ImSize s = frames.f[0]->p.size;
  for (int y = 0; y < s.height; y += kTile)
    for (int x = 0; x < s.width; x += kTile)
      deintFieldTile_8u(frames.list, 5, &dst.p, x, y, kTile, kTile, parity, fieldOrder, 6.0f, 0.5f, 3, 0.5f);
}

TEST(DeintTile, LeavesOnlyTheLinesTheLayoutSkips) {
  std::mt19937 rng(8);
  for (int H : {61, 62, 63})
    for (int parity : {0, 1}) {
      const int W = 40, p = parity ? 0 : 1;
      Frames8 frames(W, H);
      for (auto& f : frames.f) f->fillRandom(rng, 1, 255);
      OwnedPlane<unsigned char> dst(W, H, 0);
      deinterlaceFrame(frames, dst, parity, 1);
      std::set<int> unwritten;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          if (dst(x, y) == 0) unwritten.insert(y);
      std::set<int> expect = {H - 1};
      if (p == 1) expect.insert(0);
      const int lastTileY = (H - 1) / kTile * kTile;
      if ((H - lastTileY - p) % 2 == 0) expect.insert(H - 2);
      EXPECT_EQ(unwritten, expect) << "H " << H << " p " << p;
    }
}

TEST(DeintTile, OutputDoesNotDependOnTheAllocatorsFill) {
  std::mt19937 rng(9);
  Frames8 frames(70, 50);
  for (auto& f : frames.f) f->fillRandom(rng, 0, 255);
  OwnedPlane<unsigned char> a(70, 50, 0), b(70, 50, 0);
  imaging::setAllocFillByte(0x00);
  deinterlaceFrame(frames, a, 1, 0);
  imaging::setAllocFillByte(0xFF);
  deinterlaceFrame(frames, b, 1, 0);
  imaging::setAllocFillByte(-1);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) ASSERT_EQ(a(x, y), b(x, y)) << x << "," << y;
}

TEST(DeintTile, RebuildsAMovingRampThroughTheFieldWindows) {
  // Frame t of the window shows x - vx (2t - 4 + field) + Y + 20 at line Y (field 0 or 1 by
  // the line's parity, 0 first): each field one period later moves vx columns.
  const int W = 64, H = 64;
  for (int vx : {0, 1}) {
    Frames8 frames(W, H);
    for (int t = 0; t < 5; ++t)
      for (int Y = 0; Y < H; ++Y)
        for (int x = 0; x < W; ++x)
          (*frames.f[t])(x, Y) = static_cast<unsigned char>(x - vx * (2 * t - 4 + Y % 2) + Y + 20);
    OwnedPlane<unsigned char> dst(W, H, 0);
    // Centre field on the even lines, first in its frame: the odd lines are rebuilt at the
    // even field's time.
    deintFieldTile_8u(frames.list, 5, &dst.p, 16, 16, 32, 32, 1, 1, 10.0f, 0.5f, 1, 0.5f);
    for (int Y = 17; Y < 48; Y += 2)
      for (int x = 16; x < 48; ++x) ASSERT_EQ(dst(x, Y), x + Y + 20) << "vx " << vx << " at " << x << "," << Y;
  }
}

}  // namespace
