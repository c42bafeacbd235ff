// Tiles between four-byte frames and plane records: clipping with replicated margins, writes
// clipped at the frame's edges, two-times phase placement, phase interleave and split.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxvideo/drivers/srtiles.h"

namespace {

// A frame of four-byte pixels filled from a seed, so the same seed and size give the same bytes.
// step counts bytes and leaves eight spare ones after each row, which makes code that takes 4 * W
// for the row distance read the wrong pixels.
struct Frame {
  int W, H, step;
  std::vector<unsigned char> px;
  Frame(int w, int h, unsigned seed) : W(w), H(h), step(4 * w + 8), px(static_cast<size_t>(step) * h) {
    std::mt19937 rng(seed);
    for (auto& b : px) b = static_cast<unsigned char>(rng());
  }
  unsigned char* at(int x, int y) { return &px[static_cast<size_t>(y) * step + 4 * x]; }
};

// Rounds before it clamps, with halves going to even in the default rounding mode. The clamp must
// precede the cast, because converting an out-of-range double to unsigned char is undefined.
unsigned char sat(double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

TEST(TileReads, MarginsRepeatTheNearestFramePixel) {
  Frame f(100, 80, 1);
  // cb is the byte where the three colour samples start within a pixel. The first rectangle
  // overhangs all four sides by 38 (100 + 2 * 38 = 176), the second only the right and bottom by
  // 20, and the third lies inside.
  for (int cb : {0, 1})
    for (auto [x, y, w, h] : {std::array{-38, -38, 176, 156}, {70, 60, 50, 40}, {5, 7, 20, 10}}) {
      OwnedPlanes3<unsigned char> ycc(w, h);
      OwnedPlane<unsigned char> luma(w, h);
      ImPlane3<unsigned char> work;
      ASSERT_EQ(getTileYCbCr_8uC4(f.px.data(), cb, f.step, f.W, f.H, x, y, ycc.p, work), 1);
      ASSERT_EQ(getTileLuma_8uC4(f.px.data(), cb, f.step, f.W, f.H, x, y, luma.p), 1);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          // Clamping the coordinates gives the nearest frame pixel: for the tile at x = -38,
          // column 0 reads frame column 0 and column 175 (frame position 137) reads column 99.
          const unsigned char* p = f.at(std::clamp(x + c, 0, f.W - 1), std::clamp(y + r, 0, f.H - 1)) + cb;
          const double R = p[0], G = p[1], B = p[2];
          ASSERT_EQ(ycc(0, c, r), sat(0.257 * R + 0.504 * G + 0.098 * B + 16)) << x << " " << c << "," << r;
          ASSERT_EQ(ycc(1, c, r), sat(-0.148 * R - 0.291 * G + 0.439 * B + 128));
          ASSERT_EQ(ycc(2, c, r), sat(0.439 * R - 0.368 * G - 0.071 * B + 128));
          // The luma-only read uses 12-bit fixed point and drops the fraction before adding 16, so
          // it can differ by one from plane 0 above. A grey of 1 gives 3518 >> 12 = 0 and so 16,
          // while the rounded formula gives 16.859 and so 17.
          ASSERT_EQ(luma(c, r), std::min(255, ((1053 * p[0] + 2064 * p[1] + 401 * p[2]) >> 12) + 16));
        }
      freePlanes3(&work);
    }
  OwnedPlanes3<unsigned char> t(8, 8);
  ImPlane3<unsigned char> work;
  // Refused calls return 0: a null frame, a sample offset of 2 that would carry the third sample
  // into the next pixel, and a tile that starts at column 100 of a 100-wide frame. The work planes
  // must still be unallocated afterwards.
  EXPECT_EQ(getTileYCbCr_8uC4(nullptr, 1, f.step, f.W, f.H, 0, 0, t.p, work), 0);
  EXPECT_EQ(getTileYCbCr_8uC4(f.px.data(), 2, f.step, f.W, f.H, 0, 0, t.p, work), 0);
  EXPECT_EQ(getTileYCbCr_8uC4(f.px.data(), 1, f.step, f.W, f.H, 100, 0, t.p, work), 0);  // no overlap
  EXPECT_EQ(work.p0, nullptr);

  OwnedPlane<short> src(30, 20), dst(12, 9);
  std::mt19937 rng(2);
  src.fillRandom(rng, -32768, 32767);
  // Columns 24 to 35 are asked of a 30-wide plane, so destination columns 6 to 11 repeat column
  // 29. Rows 0 to 2 lie above the plane and repeat row 0.
  ASSERT_EQ(getPlaneTile_16s(src.p, 24, -3, dst.p), 1);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 12; ++c) ASSERT_EQ(dst(c, r), src(std::min(24 + c, 29), std::max(r - 3, 0)));
}

TEST(TileWrites, ClipAtTheRightAndBottomAndKeepTheFourthByte) {
  const int W = 50, H = 30;
  // The record holds a 64 by 20 tile inside a margin of 4 on each side. The margin is random too,
  // so a write that starts at the record's corner instead of at (4, 4) shows up.
  OwnedPlanes3<unsigned char> rec(64 + 8, 20 + 8);
  std::mt19937 rng(4);
  rec.fillRandom(rng, 0, 255);
  for (int cb : {0, 1})
    for (int convert : {0, 1}) {
      Frame f(W, H, 9);
      const Frame before = f;
      ImPlane3<unsigned char> work;
      // Placed at (40, 12) in a 50 by 30 frame, the tile keeps only its first 10 columns and 18
      // rows.
      EXPECT_EQ(putTileYCbCr_8uC4(rec.p, 4, 4, f.px.data(), cb, f.step, W, H, W - 10, 12, 64, 20, convert, work), 1);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int k = 0; k < 4; ++k) {
            const size_t i = static_cast<size_t>(y) * f.step + 4 * x + k;
            // The loops already bound x and y by the frame, so only the tile's left and top edges
            // need testing. The byte outside cb to cb + 2 must survive: byte 3 when cb is 0, byte
            // 0 when cb is 1.
            const bool inTile = x >= W - 10 && y >= 12 && k >= cb && k < cb + 3;
            if (!inTile) {
              ASSERT_EQ(f.px[i], before.px[i]) << x << "," << y << " byte " << k;
              continue;
            }
            // Frame position back to record position: (40, 12) maps to (4, 4), the first pixel
            // past the margin.
            const int c = x - (W - 10) + 4, r = y - 12 + 4, s = k - cb;
            // With convert set, the planes go through the inverse colour transform and saturate;
            // without it, their bytes are stored as they are.
            const double Y = 1.164 * (rec(0, c, r) - 16.0), Cb = rec(1, c, r) - 128.0, Cr = rec(2, c, r) - 128.0;
            const double rgb[3] = {Y + 1.596 * Cr, Y - 0.813 * Cr - 0.392 * Cb, Y + 2.017 * Cb};
            ASSERT_EQ(f.px[i], convert ? sat(rgb[s]) : rec(s, c, r)) << convert << " " << x << "," << y;
          }
      // At x = W no column is left to write. x = -1 is refused even though the tile would overlap
      // the frame, since writes are clipped at the right and bottom only.
      EXPECT_EQ(putTileYCbCr_8uC4(rec.p, 4, 4, f.px.data(), cb, f.step, W, H, W, 0, 64, 20, convert, work), 0);
      EXPECT_EQ(putTileYCbCr_8uC4(rec.p, 4, 4, f.px.data(), cb, f.step, W, H, -1, 0, 64, 20, convert, work), 0);
      freePlanes3(&work);
    }
}

TEST(TwoTimesWrites, LastColumnAndRowStayAndPhasesInterleave) {
  const int W = 20, H = 14, w = 8, h = 6, m = 3;
  std::vector<std::unique_ptr<OwnedPlanes3<unsigned char>>> ph;
  // The values peak at 120 + 20 + 13 + 11 = 164, so none wraps, and the same position in two
  // phases differs by at least 40, which exposes swapped phases.
  for (int i = 0; i < 4; ++i) {
    ph.push_back(std::make_unique<OwnedPlanes3<unsigned char>>(w + 2 * m, h + 2 * m));
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < h + 2 * m; ++r)
        for (int col = 0; col < w + 2 * m; ++col)
          (*ph[i])(c, col, r) = static_cast<unsigned char>(40 * i + 10 * c + col + r);
  }
  Frame f(2 * W, 2 * H, 5);
  const Frame before = f;
  ImPlane3<unsigned char> work;
  const int x = W - w, y = H - h;  // the tile that reaches the right and bottom edges
  ASSERT_EQ(put2xPhasesYCbCr_8uC4(ph[0]->p, ph[1]->p, ph[2]->p, ph[3]->p, m, m, f.px.data(), 1, f.step, 2 * W, 2 * H, x,
                                  y, w, h, 0, work),
            1);
  for (int oy = 0; oy < 2 * H; ++oy)
    for (int ox = 0; ox < 2 * W; ++ox) {
      const unsigned char* p = f.at(ox, oy);
      const unsigned char* b = before.px.data() + static_cast<size_t>(oy) * f.step + 4 * ox;
      ASSERT_EQ(p[0], b[0]);
      // The frame's last column (39) and last row (27) keep their old bytes, although the phases
      // hold samples that would land there.
      const bool written = ox >= 2 * x && oy >= 2 * y && ox < 2 * W - 1 && oy < 2 * H - 1;
      // Bit 0 of the phase number is the odd column and bit 1 the odd row: output (25, 17) with
      // the tile at (12, 8) takes phase 3, column 0, row 0. Left of or above the tile these values
      // can be negative, but they index ph only where written is true.
      const int i = (ox - 2 * x) % 2 + 2 * ((oy - 2 * y) % 2), col = (ox - 2 * x) / 2, r = (oy - 2 * y) / 2;
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(p[1 + k], written ? (*ph[i])(k, m + col, m + r) : b[1 + k]) << ox << "," << oy;
    }
  EXPECT_EQ(put2xPhasesYCbCr_8uC4(ph[0]->p, ph[1]->p, ph[2]->p, ph[3]->p, m, m, f.px.data(), 1, f.step, 2 * W, 2 * H, W,
                                  0, w, h, 0, work),
            0);
  freePlanes3(&work);

  // Planes: the same placement; interleave and split invert each other.
  OwnedPlane<short> out(2 * W, 2 * H, -1);
  std::vector<ImPlane<short>> views;
  std::vector<std::unique_ptr<OwnedPlane<short>>> planes16;
  for (int i = 0; i < 4; ++i) {
    planes16.push_back(std::make_unique<OwnedPlane<short>>(w + 2 * m, h + 2 * m));
    for (int r = 0; r < h + 2 * m; ++r)
      for (int col = 0; col < w + 2 * m; ++col) (*planes16[i])(col, r) = static_cast<short>(1000 * i + 50 * r + col);
  }
  ASSERT_EQ(
      put2xPhasePlanes_16s(planes16[0]->p, planes16[1]->p, planes16[2]->p, planes16[3]->p, m, m, out.p, x, y, w, h), 1);
  // Phase 0's last column lands at 2 * 12 + 2 * 7 = 38. Phase 1's would land at 39, the column
  // that is left alone, so the last of its samples to be stored is column 6, at 37.
  EXPECT_EQ(out(2 * W - 2, 2 * y), (*planes16[0])(m + w - 1, m));
  EXPECT_EQ(out(2 * W - 3, 2 * y), (*planes16[1])(m + w - 2, m));
  EXPECT_EQ(out(2 * W - 1, 2 * y), -1);

  std::mt19937 rng(6);
  // back is three columns and one row larger than the interleaved result and prefilled with 7, so
  // the comparison below also catches writes past the 16 by 12 area.
  OwnedPlane<unsigned char> big(2 * w, 2 * h), back(2 * w + 3, 2 * h + 1, 7);
  big.fillRandom(rng, 0, 255);
  OwnedPlane<unsigned char> p00(w, h), p10(w, h), p01(w, h), p11(w, h);
  ASSERT_EQ(split2xTo4_8u(big.p, p00.p, p10.p, p01.p, p11.p), 1);
  ASSERT_EQ(interleave4To2x_8u(p00.p, p10.p, p01.p, p11.p, back.p), 1);
  for (int r = 0; r < 2 * h + 1; ++r)
    for (int col = 0; col < 2 * w + 3; ++col) ASSERT_EQ(back(col, r), col < 2 * w && r < 2 * h ? big(col, r) : 7);
  // The split wants a source exactly twice the phase size and refuses 19 by 13 for 8 by 6 phases.
  // The interleave accepts a larger destination, as above, but not one a column too narrow.
  EXPECT_EQ(split2xTo4_8u(back.p, p00.p, p10.p, p01.p, p11.p), 0);
  OwnedPlane<unsigned char> small(2 * w - 1, 2 * h);
  EXPECT_EQ(interleave4To2x_8u(p00.p, p10.p, p01.p, p11.p, small.p), 0);
}

TEST(TileReads, SixteenBitTilesConvertOnFloatsAndTruncate) {
  // step is in bytes here as well: four samples of two bytes per pixel, with no padding.
  const int W = 30, H = 20, step = 8 * W;
  std::vector<short> frame(4 * W * H);
  std::mt19937 rng(8);
  for (auto& v : frame) v = static_cast<short>(rng() % 32768);
  OwnedPlane<short> Y(12, 10), Cb(12, 10), Cr(12, 10);
  ImPlane3<short> scratch;
  ASSERT_EQ(getTileYCbCrPlanes_16sC4(frame.data(), 1, step, W, H, 24, -4, Y.p, Cb.p, Cr.p, scratch), 1);
  // Scales the 8-bit offsets 16 and 128 to the 15-bit range, so the chroma centre 128 * k is about
  // 16447.8.
  const double k = 32767.0 / 255.0;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 12; ++c) {
      const short* p = &frame[4 * (std::max(r - 4, 0) * W + std::min(24 + c, W - 1)) + 1];
      const double R = p[0], G = p[1], B = p[2];
      const double want[3] = {0.257 * R + 0.504 * G + 0.098 * B + 16 * k, -0.148 * R - 0.291 * G + 0.439 * B + 128 * k,
                              0.439 * R - 0.368 * G - 0.071 * B + 128 * k};
      const short got[3] = {Y(c, r), Cb(c, r), Cr(c, r)};
      for (int i = 0; i < 3; ++i) {
        // Every expected value is positive, so truncation can only lower it, by less than one:
        // 16447.8 is stored as 16447. The extra 0.01 absorbs float rounding.
        ASSERT_LE(got[i], want[i] + 0.01) << "truncated, never rounded up";
        ASSERT_GT(got[i], want[i] - 1.01);
      }
    }
  // Back into samples 1..3 of a frame; sample 0 stays.
  std::vector<short> out(4 * W * H, -7);
  // Reads the planes from (0, 4), past the four replicated rows, and writes at (24, 0). Of the 12
  // columns only 6 fit, so frame pixel (25, 2) takes plane position (1, 6).
  ASSERT_EQ(putTileYCbCrPlanes_16sC4(Y.p, Cb.p, Cr.p, 0, 4, out.data(), 1, step, W, H, 24, 0, 12, 6, 0, scratch), 1);
  EXPECT_EQ(out[4 * (2 * W + 25) + 1], Y(1, 6));
  EXPECT_EQ(out[4 * (2 * W + 25) + 3], Cr(1, 6));
  EXPECT_EQ(out[4 * (2 * W + 25)], -7);
  EXPECT_EQ(out[4 * (2 * W + 23) + 1], -7);
  ASSERT_EQ(putTileYCbCrPlanes_16sC4(Y.p, Cb.p, Cr.p, 0, 4, out.data(), 1, step, W, H, 24, 0, 12, 6, 1, scratch), 1);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      const double y = 1.164 * (Y(c, r + 4) - 16 * k), cb = Cb(c, r + 4) - 128 * k, cr = Cr(c, r + 4) - 128 * k;
      const double want[3] = {y + 1.596 * cr, y - 0.813 * cr - 0.392 * cb, y + 2.017 * cb};
      // The converted colours can slightly overshoot a short, hence the clamp. The tolerance of
      // one unit accepts truncation as well as rounding.
      for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(out[4 * (r * W + 24 + c) + 1 + i], std::clamp(want[i], -32768.0, 32767.0), 1.01) << c << "," << r;
    }
  freePlanes3(&scratch);
}

}  // namespace
