// Tile positions of the serial video drivers and the tile copies between four-sample frames
// and packed three-sample buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "vxvideo/drivers/tileiter.h"

namespace {

TEST(TileIter, HundredBySixtyInFortyByThirtyTiles) {
  TileIter it;
  ASSERT_EQ(tileIterInit(&it, 40, 30, 5, 5, 0, 0, 100, 60), 1);
  // The inner part is the tile less a margin on both sides: 40 - 2 * 5 = 30 and 30 - 2 * 5 = 20.
  EXPECT_EQ(it.fullInnerWidth, 30);
  EXPECT_EQ(it.fullInnerHeight, 20);
  // The counts round up. Three columns of 30 leave 10 of the 100 pixels for a fourth, while 60
  // divides evenly by 20, so the last row keeps its full height rather than 0.
  EXPECT_EQ(it.columns, 4);
  EXPECT_EQ(it.rows, 3);
  EXPECT_EQ(it.lastInnerWidth, 10);
  EXPECT_EQ(it.lastInnerHeight, 20);
  // tileTotal is one more than the 4 * 3 = 12 tiles, and tileNumber counts from 1.
  EXPECT_EQ(it.tileTotal, 13);
  EXPECT_EQ(it.x, -5);
  EXPECT_EQ(it.y, -5);
  EXPECT_EQ(it.tileNumber, 1);
  // tileIterInit already stands on the first tile, so 12 tiles take 11 advances.
  int advances = 0;
  while (tileIterNext(&it) == 1) ++advances;
  EXPECT_EQ(advances, 11);
  EXPECT_EQ(it.tileNumber, 12);

  // The tile's inner part (30 by 30) exceeds the area, so it is cut to 20 by 20 and there is
  // nothing to advance to.
  ASSERT_EQ(tileIterInit(&it, 40, 40, 5, 5, 0, 0, 20, 20), 1);
  EXPECT_EQ(it.columns, 1);
  EXPECT_EQ(it.rows, 1);
  EXPECT_EQ(it.innerWidth, 20);
  EXPECT_EQ(it.innerHeight, 20);
  EXPECT_EQ(tileIterNext(&it), 0);
}

// Inner rectangles cover every pixel of the area exactly once, each at the documented
// position, for areas that do and do not divide into whole tiles.
TEST(TileIter, InnerRectanglesPartitionTheArea) {
  std::mt19937 rng(4);
  for (int round = 0; round < 40; ++round) {
    // Tile sizes start at twice the margin plus one, which keeps the inner part at least one pixel
    // wide and high, as tileIterInit requires.
    const int mx = rng() % 30, my = rng() % 30, tw = 2 * mx + 1 + rng() % 60, th = 2 * my + 1 + rng() % 60;
    const int ax = int(rng() % 20) - 10, ay = int(rng() % 20) - 10, aw = 1 + rng() % 300, ah = 1 + rng() % 200;
    TileIter it;
    ASSERT_EQ(tileIterInit(&it, tw, th, mx, my, ax, ay, aw, ah), 1);
    std::vector<int> hits(aw * ah, 0);
    int tiles = 0;
    // The body runs before the first advance because the first tile is already in place after the
    // init.
    do {
      ++tiles;
      ASSERT_EQ(it.x + mx, ax + it.column * it.fullInnerWidth);
      ASSERT_EQ(it.y + my, ay + it.row * it.fullInnerHeight);
      for (int y = 0; y < it.innerHeight; ++y)
        for (int x = 0; x < it.innerWidth; ++x) {
          // Tile position to area position: skip the margin, then take off the area's origin,
          // which may be negative.
          const int px = it.x + mx + x - ax, py = it.y + my + y - ay;
          // Must come before the count below, which would otherwise index outside hits.
          ASSERT_TRUE(px >= 0 && px < aw && py >= 0 && py < ah) << round;
          ++hits[py * aw + px];
        }
    } while (tileIterNext(&it));
    EXPECT_EQ(tiles, it.tileTotal - 1);
    // A gap between tiles would leave 0 here and an overlap 2 or more.
    for (int h : hits) ASSERT_EQ(h, 1) << round;
  }
}

// A tile without an inner part, or an empty area, would step forever or divide by zero.
TEST(TileIter, RefusesTilesWithoutInnerPartAndEmptyAreas) {
  TileIter it{};
  // A marker value: a refused init must leave the tile number as it was.
  it.tileNumber = 77;
  // The inner sizes are 10 - 2 * 5 = 0 here and 9 - 2 * 5 = -1 in the next call.
  EXPECT_EQ(tileIterInit(&it, 10, 30, 5, 5, 0, 0, 100, 60), 0);
  EXPECT_EQ(tileIterInit(&it, 40, 9, 5, 5, 0, 0, 100, 60), 0);
  EXPECT_EQ(tileIterInit(&it, 40, 30, 5, 5, 0, 0, 0, 60), 0);
  EXPECT_EQ(it.tileNumber, 77);
}

// Four-byte pixels with eight spare bytes after each row, so step differs from 4 * w. The seed
// comes from the size, which makes the content repeatable.
struct Frame {
  int w, h, step;
  std::vector<unsigned char> px;
  Frame(int width, int height) : w(width), h(height), step(width * 4 + 8), px(step * height) {
    std::mt19937 rng(width * height);
    for (auto& v : px) v = static_cast<unsigned char>(rng());
  }
  const unsigned char* at(int x, int y) const { return &px[y * step + x * 4]; }
};

// Checks a fetched tile against the frame pixel nearest to each tile position.
void expectReplicated(const Frame& f, const std::vector<unsigned char>& tile, int tw, int th, int tx, int ty,
                      int first) {
  // A failed ASSERT returns from this helper only, so the calling test goes on to its next fetch.
  for (int i = 0; i < th; ++i)
    for (int j = 0; j < tw; ++j)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(tile[i * tw * 3 + j * 3 + c],
                  f.at(std::clamp(tx + j, 0, f.w - 1), std::clamp(ty + i, 0, f.h - 1))[first + c])
            << "tile at " << tx << "," << ty << " pixel " << j << "," << i;
}

TEST(TileCopy, FetchReplicatesTheEdgesItOverhangs) {
  const Frame f(100, 60);
  const int tw = 40, th = 30;
  std::vector<unsigned char> tile(tw * th * 3);
  // At (-5, -5) the tile's first five rows and columns lie outside the frame, so tile pixel (5, 5)
  // is frame pixel (0, 0).
  ASSERT_EQ(tileCopy4to3(tile.data(), tw * 3, tw, th, f.px.data(), f.step, f.w, f.h, -5, -5), 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(tile[(5 * tw + 5) * 3 + c], f.at(0, 0)[c]);
  expectReplicated(f, tile, tw, th, -5, -5, 0);
  ASSERT_EQ(tileCopy4to3(tile.data(), tw * 3, tw, th, f.px.data(), f.step, f.w, f.h, 90, 50), 1);
  expectReplicated(f, tile, tw, th, 90, 50, 0);  // columns 10.. repeat column 9, rows 10.. row 9
  // This fetch takes samples 1 to 3 instead of 0 to 2, from a place where nothing overhangs.
  ASSERT_EQ(tileCopy4to3Hi(tile.data(), tw * 3, tw, th, f.px.data(), f.step, f.w, f.h, 30, 10), 1);
  expectReplicated(f, tile, tw, th, 30, 10, 1);

  // Overhanging both edges of both axes fills all four sides (the right and bottom were left
  // unfilled by a one-side fill).
  const Frame small(20, 12);
  std::vector<unsigned char> big(50 * 40 * 3, 0);
  // The 20 by 12 frame fills tile columns 7 to 26 and rows 9 to 20, leaving 23 columns to its
  // right and 19 rows below to be replicated.
  ASSERT_EQ(tileCopy4to3(big.data(), 150, 50, 40, small.px.data(), small.step, small.w, small.h, -7, -9), 1);
  expectReplicated(small, big, 50, 40, -7, -9, 0);
  // A frame of width 0 has no pixel to repeat, so the fetch is refused.
  EXPECT_EQ(tileCopy4to3(big.data(), 150, 50, 40, small.px.data(), small.step, 0, 12, 0, 0), 0);
}

TEST(TileCopy, StoreWritesThreeSamplesAndLeavesTheFourth) {
  Frame f(30, 20);
  const Frame before = f;
  const int tw = 12, th = 9;
  std::vector<unsigned char> tile(tw * th * 3);
  for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<unsigned char>(i * 7);
  for (int first : {0, 1}) {
    f = before;
    const auto store = first ? tileCopy3to4Hi : tileCopy3to4;
    // Stores a 6 by 4 block at frame position (10, 5), taken from tile position (2, 3).
    ASSERT_EQ(store(f.px.data(), f.step, 10, 5, 6, 4, tile.data(), tw * 3, 2, 3), 1);
    for (int y = 0; y < f.h; ++y)
      for (int x = 0; x < f.w; ++x)
        for (int c = 0; c < 4; ++c) {
          const bool inside = x >= 10 && x < 16 && y >= 5 && y < 9 && c >= first && c < first + 3;
          const unsigned char want =
              inside ? tile[((y - 5 + 3) * tw + x - 10 + 2) * 3 + c - first] : before.at(x, y)[c];
          // Frame pixel (10, 5) takes its first sample from tile index (3 * 12 + 2) * 3 = 114,
          // which holds 798 mod 256 = 30.
          ASSERT_EQ(f.at(x, y)[c], want) << first << " at " << x << "," << y << "," << c;
        }
  }
}

// The 16-bit members move samples 1..3; the marking fetch stores negatives as 32767 and the
// clamping store as 0.
TEST(TileCopy, SixteenBitMembersMarkAndClampNegatives) {
  const int fw = 6, fh = 4, tw = 8, th = 5;
  std::vector<short> frame(fw * fh * 4);
  // The values run from -40000 to 55000 and wrap into a short, so both signs occur: -40000 becomes
  // 25536 and 55000 becomes -10536.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<short>(int(i) * 1000 - 40000);
  std::vector<short> plain(tw * th * 3), marked(tw * th * 3);
  // Strides count samples here, not bytes. The 8 by 5 tile at (-1, 0) overhangs the 6 by 4 frame
  // by one column on each side and one row below.
  ASSERT_EQ(tileCopy4to3_16s(plain.data(), tw * 3, tw, th, frame.data(), fw * 4, fw, fh, -1, 0), 1);
  ASSERT_EQ(tileCopy4to3Mark_16s(marked.data(), tw * 3, tw, th, frame.data(), fw * 4, fw, fh, -1, 0), 1);
  for (int i = 0; i < th; ++i)
    for (int j = 0; j < tw; ++j)
      for (int c = 0; c < 3; ++c) {
        const short v = frame[(std::min(i, fh - 1) * fw + std::clamp(j - 1, 0, fw - 1)) * 4 + 1 + c];
        ASSERT_EQ(plain[(i * tw + j) * 3 + c], v);
        ASSERT_EQ(marked[(i * tw + j) * 3 + c], v < 0 ? 32767 : v);
      }
  std::vector<short> out(fw * fh * 4, -5), clamped(fw * fh * 4, -5);
  // Starting at tile column 1 skips the replicated left column, so samples 1 to 3 of the whole
  // frame come back in place, while sample 0 keeps the prefilled -5.
  ASSERT_EQ(tileCopy3to4_16s(out.data(), fw * 4, 0, 0, fw, fh, plain.data(), tw * 3, 1, 0), 1);
  ASSERT_EQ(tileCopy3to4Clamp_16s(clamped.data(), fw * 4, 0, 0, fw, fh, plain.data(), tw * 3, 1, 0), 1);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    EXPECT_EQ(out[i], i % 4 == 0 ? -5 : frame[i]);
    EXPECT_EQ(clamped[i], i % 4 == 0 ? -5 : std::max<short>(0, frame[i]));
  }
}

}  // namespace
