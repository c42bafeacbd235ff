// Border helpers and raster drawing: argument orders, band handling, image extension and
// the drawing shapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovutils/filters/borders.h"
#include "ovutils/filters/rasterdraw.h"

namespace {

template <class T>
void fillRamp(GIMG<T>& img) {
  // While x stays below 10 the value tells its own position: 23 can only come from row 2, column
  // 3. A misplaced copy therefore shows in the failure message.
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = static_cast<T>(10 * y + x);
}

TEST(BorderReplicate, RawAndImageFormsTakeTheirOwnArgumentOrders) {
  // Raw order (top, bottom, left, right): a 4 x 4 float buffer with every band 1 keeps its
  // inner 2 x 2 block and gives each corner its diagonal inner neighbour.
  float b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<float>(i);
  ASSERT_EQ(borderReplicate_32f(b, 4 * sizeof(float), 4, 4, 1, 1, 1, 1), 1);
  const float want[16] = {5, 5, 6, 6, 5, 5, 6, 6, 9, 9, 10, 10, 9, 9, 10, 10};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], want[i]) << i;

  // Three-byte pixels move whole.
  unsigned char rgb[5 * 3] = {0, 0, 0, 1, 1, 1, 10, 20, 30, 4, 4, 4, 5, 5, 5};
  // Only the left band is set, 2 pixels wide, so columns 0 and 1 must take the first inner pixel,
  // 10 20 30. Moving single bytes would mix the channels.
  ASSERT_EQ(borderReplicate_8uC3(rgb, sizeof(rgb), 5, 1, 0, 0, 2, 0), 1);
  for (int x = 0; x < 2; ++x) EXPECT_EQ(std::string(rgb + 3 * x, rgb + 3 * x + 3), std::string("\x0a\x14\x1e"));

  // Image order (left, top, right, bottom) on the region of interest.
  GIMG<short> img(6, 5);
  fillRamp(img);
  ASSERT_EQ(borderReplicateImg_16s(img, 2, 0, 1, 3), 1);
  // Left 2 and right 1 of six columns leave columns 2 to 4 as the inner part; top 0 and bottom 3
  // of five rows leave rows 0 and 1. Clamping x and y to those ranges gives the source of each
  // pixel.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(img.row(y)[x], 10 * std::min(y, 1) + std::clamp(x, 2, 4)) << x << "," << y;

  // A band that leaves no inner row is refused without writing.
  GIMG<float> small(3, 2);
  fillRamp(small);
  // One row on top and one at the bottom use up both rows, so there is nothing left to replicate
  // from.
  EXPECT_EQ(borderReplicateImg_32f(small, 0, 1, 0, 1), 0);
  EXPECT_EQ(small.row(0)[1], 1.0f);
  EXPECT_EQ(small.row(1)[1], 11.0f);
}

TEST(BorderCopy, BandsAreCopiedSeparatelyAndInnerPixelsKept) {
  GIMG<float> src(6, 5), dst(6, 5);
  fillRamp(src);
  auto reset = [&] {
    // The ramp holds no negative value, so a pixel that still reads -1 was not written.
    for (int y = 0; y < 5; ++y) std::fill_n(dst.row(y), 6, -1.0f);
  };
  reset();
  // Unlike the replicating image form, this one takes top, bottom, left, right: 0, 1, 2, 1 here.
  ASSERT_EQ(borderCopy_32f(src, dst, 0, 1, 2, 1), 1);  // no top band
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool band = y >= 4 || x < 2 || x >= 5;
      EXPECT_EQ(dst.row(y)[x], band ? src.row(y)[x] : -1.0f) << x << "," << y;
    }

  GIMG<unsigned short> s16(6, 5), d16(6, 5);
  fillRamp(s16);
  for (int y = 0; y < 5; ++y) std::fill_n(d16.row(y), 6, 999);
  ASSERT_EQ(borderCopy_16u(s16, d16, 1, 2), 1);  // side width 1, band height 2
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool band = y < 2 || y >= 3 || x == 0 || x == 5;
      EXPECT_EQ(d16.row(y)[x], band ? s16.row(y)[x] : 999) << x << "," << y;
    }

  // Raw 16s form; bands wider than the image cover all of it.
  short a[4 * 3], b[4 * 3];
  for (int i = 0; i < 12; ++i) a[i] = static_cast<short>(i), b[i] = -1;
  // The band of 9 exceeds both sides of the 4 x 3 image, so it has to be cut to the image or the
  // copy would leave the arrays. Steps are in bytes: 8 for four shorts.
  ASSERT_EQ(borderCopy_16s(a, 8, b, 8, 4, 3, 9, 0), 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b[i], a[i]);

  GIMG<float> other(5, 5);
  EXPECT_EQ(borderCopy_32f(src, other, 1, 1, 1, 1), 0) << "sizes differ";
}

TEST(FillBorderBands, SetsTheFourBandsOnly) {
  GIMG<unsigned char> img(7, 6);
  for (int y = 0; y < 6; ++y) std::fill_n(img.row(y), 7, 0);
  // After the fill value come the width of the side bands, 2, and the height of the top and bottom
  // bands, 1.
  fillBorderBands(img, 200, 2, 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool band = y < 1 || y >= 5 || x < 2 || x >= 5;
      EXPECT_EQ(img.row(y)[x], band ? 200 : 0) << x << "," << y;
    }
}

TEST(ExtendImage, RepeatsTheLastColumnAndRowOrCropsTheTopLeft) {
  GIMG<float> src(3, 2);
  fillRamp(src);  // rows {0 1 2} {10 11 12}
  struct Case {
    int w2, h2;
  };
  // Growing and cropping are tried in each direction on its own and together, along with an exact
  // copy.
  for (Case c : {Case{5, 4}, Case{5, 1}, Case{2, 4}, Case{2, 1}, Case{3, 2}}) {
    GIMG<float> dst(c.w2, c.h2);
    ASSERT_EQ(extendImage(src, dst), 1);
    // Taking the smaller of the position and the last source index describes both behaviours: it
    // repeats the edge beyond the source and has no effect within it.
    for (int y = 0; y < c.h2; ++y)
      for (int x = 0; x < c.w2; ++x)
        EXPECT_EQ(dst.row(y)[x], src.row(std::min(y, 1))[std::min(x, 2)])
            << c.w2 << "x" << c.h2 << " at " << x << "," << y;
  }
}

// Any non-zero byte is drawn as '#', so the pictures compare shapes and not the values written.
std::vector<std::string> picture(const std::vector<unsigned char>& buf, int w, int h) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string r;
    for (int x = 0; x < w; ++x) r += buf[y * w + x] ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

TEST(RasterDraw, DiscLineAndSpanShapes) {
  const int w = 9, h = 7;
  std::vector<unsigned char> buf(w * h, 0);
  // sqrt(3) + 0.49 truncates to 2: half-widths 0, 2, 2, 2, 0.
  EXPECT_EQ(drawDisc(buf.data(), w, w, h, 4, 3, 2, 1), 1);
  EXPECT_EQ(picture(buf, w, h), (std::vector<std::string>{".........", "....#....", "..#####..", "..#####..",
                                                          "..#####..", "....#....", "........."}));

  // Clipped at the edges; single pixels inside only; negative radius draws nothing.
  std::fill(buf.begin(), buf.end(), 0);
  // Of the radius 1 disc around the corner only three pixels are inside: the centre, its right
  // neighbour and the one below.
  EXPECT_EQ(drawDisc(buf.data(), w, w, h, 0, 0, 1, 1), 1);
  EXPECT_EQ(drawDisc(buf.data(), w, w, h, 8, 6, 0, 1), 1);
  // Column 9 is one past the last. A single pixel outside reports 0, whereas the larger disc
  // further down reports 1 even though it misses the image.
  EXPECT_EQ(drawDisc(buf.data(), w, w, h, 9, 6, 0, 1), 0);
  EXPECT_EQ(drawDisc(buf.data(), w, w, h, 4, 4, -1, 1), 0);
  EXPECT_EQ(drawDisc(buf.data(), w, w, h, 4, 100, 3, 1), 1) << "attempted, nothing inside";
  EXPECT_EQ(picture(buf, w, h), (std::vector<std::string>{"##.......", "#........", ".........", ".........",
                                                          ".........", ".........", "........#"}));

  std::fill(buf.begin(), buf.end(), 0);
  // Columns 1 and 3 fall halfway between two rows, at 0.5 and 1.5, and take the upper one, which
  // gives two pairs and a single pixel.
  EXPECT_EQ(drawThickLine(buf.data(), w, w, h, 0, 0, 4, 2, 0, 1), 1);  // x-major
  // Row 4 falls halfway between columns 7 and 8 and goes to 7, so the column changes between rows
  // 5 and 4.
  EXPECT_EQ(drawThickLine(buf.data(), w, w, h, 8, 6, 7, 2, 0, 1), 1);  // y-major, stepping up
  // A negative thickness still returns 1 but draws nothing: the left of the bottom row stays empty
  // in the picture.
  EXPECT_EQ(drawThickLine(buf.data(), w, w, h, 0, 6, 3, 6, -1, 1), 1);
  EXPECT_EQ(picture(buf, w, h), (std::vector<std::string>{"##.......", "..##.....", "....#..#.", ".......#.",
                                                          ".......#.", "........#", "........#"}));

  std::fill(buf.begin(), buf.end(), 0);
  // The ends may come in either order and both are included: 7 and 3 fill columns 3 to 7.
  EXPECT_EQ(drawSpan(buf.data(), w, w, h, 7, 3, 1, 1), 1);
  // Cut to the image, -5 to 1 leaves columns 0 and 1.
  EXPECT_EQ(drawSpan(buf.data(), w, w, h, -5, 1, 2, 1), 1);
  // A span wholly to the right of the image returns 0, as does the next one, whose row 7 is just
  // below the last.
  EXPECT_EQ(drawSpan(buf.data(), w, w, h, 10, 12, 3, 1), 0);
  EXPECT_EQ(drawSpan(buf.data(), w, w, h, 0, 8, 7, 1), 0);
  EXPECT_EQ(picture(buf, w, h), (std::vector<std::string>{".........", "...#####.", "##.......", ".........",
                                                          ".........", ".........", "........."}));
}

}  // namespace
