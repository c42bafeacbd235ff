// Field slots, field windows and line-pair write-back of the deinterlace tile drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxvideo/deinterlace/deintfieldcopy.h"

namespace {

TEST(DeintFieldCopy, SlotTableOfTheFourFlagCombinations) {
  using S = std::array<FieldSlot, 9>;
  // parity nonzero: p = 0; centre first when both flags agree.
  EXPECT_EQ(deintFieldSlots(1, 1), (S{{{2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}}}));
  EXPECT_EQ(deintFieldSlots(1, 0), (S{{{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {3, 1}, {3, 0}, {4, 1}, {4, 0}}}));
  EXPECT_EQ(deintFieldSlots(0, 0), (S{{{2, 1}, {1, 2}, {1, 1}, {0, 2}, {0, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}}}));
  EXPECT_EQ(deintFieldSlots(0, 5), (S{{{2, 1}, {2, 2}, {1, 1}, {1, 2}, {0, 1}, {3, 2}, {3, 1}, {4, 2}, {4, 1}}}));
  // The field order changes only the odd slots.
  for (int p : {0, 1}) {
    const S a = deintFieldSlots(p, 0), b = deintFieldSlots(p, 1);
    for (int s = 0; s < 9; s += 2) EXPECT_EQ(a[s], b[s]);
  }
}

TEST(DeintFieldCopy, TileWindowsAreClippedAndPaddedToEvenRows) {
  const FieldTile t = fieldTile(100, 81, 90, 70, 32, 32);
  EXPECT_EQ(t.wc, 10);
  EXPECT_EQ(t.hc, 11);
  EXPECT_EQ(t.x0, 52);
  EXPECT_EQ(t.y0, -6);
  EXPECT_EQ(t.planeSize, ImSize(86, 82));  // 5 + 76 = 81 raised to 82
  EXPECT_EQ(fieldTile(100, 81, 0, 0, 32, 32).planeSize, ImSize(108, 92));
}

// Frame value 100 * line + column, wide enough for 16 bits.
std::vector<short> frame(int W, int H) {
  std::vector<short> f(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) f[y * W + x] = static_cast<short>(100 * y + x);
  return f;
}

TEST(DeintFieldCopy, FieldWindowsReplicateBeyondTheFrame) {
  const int W = 50, H = 40;
  const auto f = frame(W, H);
  // A tile at the top right: columns beyond W - 1 repeat it, rows above repeat line o.
  const FieldTile t = fieldTile(W, H, 40, 0, 16, 16);
  for (int o : {0, 1, 2}) {
    ImPlane<short> p;
    allocPlane(p, t.planeSize.width, t.planeSize.height);
    ASSERT_EQ(getFieldTile_16s(f.data(), 2 * W, W, H, t.x0, t.y0, o, p), 1);
    for (int r = 0; r < p.size.height; ++r)
      for (int j = 0; j < p.size.width; ++j) {
        const int line = t.y0 + o + 2 * r, column = t.x0 + j;
        // Rows above the window's first line o repeat it; rows past the end the field's last line.
        const int srcLine = line < o ? o : std::min(line, H - 1 - ((H - 1 - o) % 2));
        const int srcColumn = std::min(std::max(column, 0), W - 1);
        ASSERT_EQ(p.row(r)[j], 100 * srcLine + srcColumn) << "o " << o << " at " << j << "," << r;
      }
    freePlane(&p);
  }
}

TEST(DeintFieldCopy, FourBytePixelFieldsAsLumaAndYCbCr) {
  // A window reaching above the frame (2 rows), past its right edge and below its last line:
  // every sample shows the frame pixel at the clamped column and the nearest field line.
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> d(0, 255);
  const int W = 20, H = 13, x0 = 10, y0 = -4;
  std::vector<unsigned char> frame(4 * W * H);
  for (auto& b : frame) b = static_cast<unsigned char>(d(rng));
  for (int colourByte : {0, 1})
    for (int o : {0, 1, 2}) {
      OwnedPlane<unsigned char> luma(16, 9);
      OwnedPlanes3<unsigned char> rgb(16, 9), ycc(16, 9);
      ASSERT_EQ(getLumaFieldTile_8uC4(frame.data(), colourByte, 4 * W, W, H, x0, y0, o, luma.p), 1);
      ASSERT_EQ(getRgbFieldTile_8uC4(frame.data(), colourByte, 4 * W, W, H, x0, y0, o, rgb.p, ycc.p), 1);
      const int lastLine = o + (H - 1 - o) / 2 * 2;
      for (int r = 0; r < 9; ++r)
        for (int j = 0; j < 16; ++j) {
          const int line = std::clamp(y0 + o + 2 * r, o, lastLine), x = std::min(x0 + j, W - 1);
          const unsigned char* q = &frame[4 * (line * W + x) + colourByte];
          ASSERT_EQ(luma(j, r), std::min(255, ((1053 * q[0] + 2064 * q[1] + 401 * q[2]) >> 12) + 16))
              << colourByte << " " << o << " at " << j << "," << r;
          for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb(c, j, r), q[c]);
          const double y = std::nearbyint(0.257 * q[0] + 0.504 * q[1] + 0.098 * q[2] + 16);
          ASSERT_EQ(ycc(0, j, r), y);
        }
    }
  OwnedPlane<unsigned char> luma(16, 9);
  EXPECT_EQ(getLumaFieldTile_8uC4(frame.data(), 2, 4 * W, W, H, x0, y0, 0, luma.p), 0);
}

TEST(DeintFieldCopy, LinePairsStopAboveTheLastLine) {
  struct Case {
    int H, y, hc, p, rows;
  };
  // hc / 2 pairs while the lower line stays at most H - 2.
  const Case cases[] = {{64, 0, 32, 0, 16},  {64, 32, 32, 0, 15}, {64, 32, 32, 1, 15},
                        {65, 33, 32, 0, 15}, {65, 33, 32, 1, 15}, {64, 0, 31, 0, 15},
                        {66, 62, 4, 1, 1},   {66, 64, 2, 0, 0},   {67, 64, 3, 1, 0}};
  for (const Case& c : cases) {
    const int rows = fieldPairRows(c.H, c.y, c.hc, c.p);
    EXPECT_EQ(rows, c.rows) << c.H << " " << c.y << " " << c.hc << " " << c.p;
    if (rows > 0) {
      EXPECT_LE(c.y + c.p + 2 * rows - 1, c.H - 2);
    }
  }
  // Written lines and columns of a bottom tile, p = 1, into a sentinel.
  const int W = 20, H = 21;
  ImPlane<unsigned char> a, b;
  allocPlane(a, 6 + 76, 3 + 76 + 1);
  allocPlane(b, 6 + 76, 3 + 76 + 1);
  setPlane<unsigned char>(1, a);
  setPlane<unsigned char>(2, b);
  std::vector<unsigned char> dst(W * H, 9);
  putFieldPair_8u(a, b, dst.data(), W, H, 10, 14, 6, 7, 1);
  // Lines 15 (A), 16 (B), 17 (A), 18 (B); not 19 and 20.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int expect = x < 10 || x >= 16 || y < 15 || y > 18 ? 9 : y % 2 == 1 ? 1 : 2;
      ASSERT_EQ(dst[y * W + x], expect) << x << "," << y;
    }
  freePlane(&a);
  freePlane(&b);
}

}  // namespace
