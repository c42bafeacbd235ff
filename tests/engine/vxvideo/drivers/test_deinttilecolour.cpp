// Deinterlace tile drivers on colour frames: four-byte pixel tiles (luma through the core, the
// centre field's chroma kept and averaged for the rebuilt lines) and whole interleaved RGB
// frames in YCbCr.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "imaging/alloc.h"
#include "vxvideo/drivers/deinttile.h"

namespace {

// Feeds five-frame sequences of random, ramp or flat colour to the deinterlacing drivers and
// compares the bytes they leave with references computed here. The rounding and conversion helpers
// give those references, and a frame holder builds the input and hands out raw pointers. The tile
// tests write into a separate prefilled buffer, so untouched bytes can be seen. The whole-frame
// drivers write their result over frame 2, so those tests save what they need beforehand and build
// new input for each run. Expected greys make the same trip through YCbCr and back, since rounding
// makes it lossy.
double roundEven(double v) { return std::nearbyint(v); }
// Rounds before clamping. Under the default rounding mode halves go to the even neighbour, so
// 101.5 and 102.5 both give 102.
int sat(double v) { return static_cast<int>(std::clamp(roundEven(v), 0.0, 255.0)); }

// BT.601 studio range, as the drivers' conversions are specified.
struct Ycc {
  int y, cb, cr;
};
// For a grey the chroma weights cancel and leave Cb = Cr = 128; grey 100 has Y = 85.9 + 16 =
// 101.9, stored as 102.
Ycc toYcc(int r, int g, int b) {
  return {sat(0.257 * r + 0.504 * g + 0.098 * b + 16), sat(-0.148 * r - 0.291 * g + 0.439 * b + 128),
          sat(0.439 * r - 0.368 * g - 0.071 * b + 128)};
}
std::array<int, 3> toRgb(int y, int cb, int cr) {
  return {sat(1.164 * (y - 16) + 1.596 * (cr - 128)), sat(1.164 * (y - 16) - 0.813 * (cr - 128) - 0.392 * (cb - 128)),
          sat(1.164 * (y - 16) + 2.017 * (cb - 128))};
}
// Twelve-bit fixed point that truncates where toYcc rounds: grey 100 gives (351800 >> 12) + 16 =
// 101, not 102. The exact comparison on grey tiles needs this form.
int lumaOf(int r, int g, int b) { return std::min(255, ((1053 * r + 2064 * g + 401 * b) >> 12) + 16); }

// Five frames of W x H pixels of `bpp` bytes.
struct Frames {
  int W, H, bpp;
  std::vector<std::vector<unsigned char>> f;
  Frames(int w, int h, int bytes) : W(w), H(h), bpp(bytes), f(5, std::vector<unsigned char>(w * h * bytes)) {}
  unsigned char* px(int k, int x, int y) { return f[k].data() + (static_cast<std::size_t>(y) * W + x) * bpp; }
  // The pointers reach into f, so they hold only while this object lives and its vectors keep
  // their storage; a copied Frames needs a list of its own.
  std::array<const unsigned char*, 5> list() const {
    return {f[0].data(), f[1].data(), f[2].data(), f[3].data(), f[4].data()};
  }
  std::array<unsigned char*, 5> mutableList() {
    return {f[0].data(), f[1].data(), f[2].data(), f[3].data(), f[4].data()};
  }
};

constexpr int kTile = 32;

// Every tile of the frame, rows outer, colour from byte 1.
void deinterlaceC4(const Frames& in, std::vector<unsigned char>& dst, int parity, int fieldOrder, int keepWeightMap) {
  // Steps count bytes, four a pixel. A failed ASSERT below returns from this helper only, and the
  // calling test goes on.
  const int steps[5] = {4 * in.W, 4 * in.W, 4 * in.W, 4 * in.W, 4 * in.W};
  const auto frames = in.list();
  // Edge tiles are passed at full size: with W = 40 the tile at x = 32 has only 8 columns inside
  // the frame, and the driver has to clip the rest.
  for (int y = 0; y < in.H; y += kTile)
    for (int x = 0; x < in.W; x += kTile)
      ASSERT_EQ(deintFieldTileC4_8u(frames.data(), 1, steps, 5, dst.data(), 4 * in.W, in.W, in.H, x, y, kTile, kTile,
                                    parity, fieldOrder, 6.0f, 0.5f, 2, 0.62f, keepWeightMap),
                1);
}

TEST(DeintTileC4, WritesOnlyColourBytesOfTheLinesTheLayoutCovers) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> d(0, 255);
  for (int H : {61, 62})
    for (int parity : {0, 1}) {
      // p is the frame line that holds the centre field's first row.
      const int W = 40, p = parity ? 0 : 1;
      Frames in(W, H, 4);
      for (auto& f : in.f)
        for (auto& b : f) b = static_cast<unsigned char>(d(rng));
      std::vector<unsigned char> dst(4 * W * H, 7);
      deinterlaceC4(in, dst, parity, 1, 0);
      std::set<int> unwritten;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const unsigned char* q = dst.data() + 4 * (y * W + x);
          ASSERT_EQ(q[0], 7) << "byte 0 at " << x << "," << y;
          // One pixel still holding three 7s is enough to list its line, so a partly written line
          // shows up as well as an untouched one.
          if (q[1] == 7 && q[2] == 7 && q[3] == 7) unwritten.insert(y);
        }
      std::set<int> expect = {H - 1};
      if (p == 1) expect.insert(0);
      const int lastTileY = (H - 1) / kTile * kTile;
      if ((H - lastTileY - p) % 2 == 0) expect.insert(H - 2);
      EXPECT_EQ(unwritten, expect) << "H " << H << " p " << p;
    }
}

TEST(DeintTileC4, RebuildsAMovingGreyRampAndKeepsNeutralChroma) {
  // Grey v = x - vx (2t - 4 + field) + Y + 20 at line Y of frame t: the luma of the truth comes
  // back on the rebuilt lines and grey stays grey (Cb = Cr = 128).
  const int W = 64, H = 64;
  for (int vx : {0, 1}) {
    Frames in(W, H, 4);
    for (int t = 0; t < 5; ++t)
      for (int Y = 0; Y < H; ++Y)
        for (int x = 0; x < W; ++x) {
          unsigned char* q = in.px(t, x, Y);
          // Differs from the 0 in dst, so the check on q[0] also catches a driver that copies the
          // source's spare byte.
          q[0] = 99;
          // Values stay within 16..149 for both speeds, so the cast never wraps and the ramp has
          // no jump.
          q[1] = q[2] = q[3] = static_cast<unsigned char>(x - vx * (2 * t - 4 + Y % 2) + Y + 20);
        }
    std::vector<unsigned char> dst(4 * W * H, 0);
    const int steps[5] = {4 * W, 4 * W, 4 * W, 4 * W, 4 * W};
    const auto frames = in.list();
    // A single tile set 16 pixels in from each side of the frame, which keeps the frame's borders
    // out of the comparison.
    deintFieldTileC4_8u(frames.data(), 1, steps, 5, dst.data(), 4 * W, W, H, 16, 16, 32, 32, 1, 1, 10.0f, 0.5f, 1, 0.5f,
                        0);
    for (int Y = 16; Y < 48; ++Y)
      for (int x = 16; x < 48; ++x) {
        // The truth is the ramp at field time 0, that of frame 2's even lines; with vx = 1 the odd
        // lines of that frame hold a value one lower.
        const int v = x + Y + 20;
        // The expected byte is the grey after the round trip, not v: 100 has luma 101 and returns
        // as 1.164 x 85 = 98.9, so 99.
        const auto rgb = toRgb(lumaOf(v, v, v), 128, 128);
        const unsigned char* q = dst.data() + 4 * (Y * W + x);
        for (int k = 0; k < 3; ++k) ASSERT_EQ(q[1 + k], rgb[k]) << "vx " << vx << " at " << x << "," << Y;
        ASSERT_EQ(q[0], 0);
      }
  }
}

TEST(DeintTileC4, RebuiltLinesTakeTheMeanOfTheCentreRowsChroma) {
  // Random colours a line; with keepWeightMap the colour bytes receive Y, Cb, Cr, and Cb, Cr of a
  // rebuilt line are (a + b) / 2 of the centre lines above and below, rounded half to even.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(0, 255);
  const int W = 40, H = 64;
  Frames in(W, H, 4);
  std::vector<Ycc> line(H);
  for (int Y = 0; Y < H; ++Y) {
    const int r = d(rng), g = d(rng), b = d(rng);
    line[Y] = toYcc(r, g, b);
    // A line has one colour across its columns and all five frames, so the expected chroma depends
    // on Y alone.
    for (int t = 0; t < 5; ++t)
      for (int x = 0; x < W; ++x) {
        unsigned char* q = in.px(t, x, Y);
        q[1] = static_cast<unsigned char>(r);
        q[2] = static_cast<unsigned char>(g);
        q[3] = static_cast<unsigned char>(b);
      }
  }
  std::vector<unsigned char> dst(4 * W * H, 0);
  deinterlaceC4(in, dst, 1, 1, 1);
  int ties = 0;
  // Stops before line H - 1, which has no centre line below it to average with.
  for (int Y = 1; Y < H - 1; Y += 2) {
    const int cb = line[Y - 1].cb + line[Y + 1].cb, cr = line[Y - 1].cr + line[Y + 1].cr;
    // An odd sum is a tie: 203 / 2 = 101.5 goes up to 102, while 205 / 2 = 102.5 goes down to 102.
    // Counting them proves the rounding rule was exercised.
    ties += cb % 2;
    for (int x = 0; x < W; x += 13) {
      const unsigned char* q = dst.data() + 4 * (Y * W + x);
      ASSERT_EQ(q[2], roundEven(cb / 2.0)) << x << "," << Y;
      ASSERT_EQ(q[3], roundEven(cr / 2.0)) << x << "," << Y;
      // The centre field's own lines must keep their chroma exactly, with no averaging.
      const unsigned char* c = dst.data() + 4 * ((Y - 1) * W + x);
      ASSERT_EQ(c[2], line[Y - 1].cb);
      ASSERT_EQ(c[3], line[Y - 1].cr);
    }
  }
  EXPECT_GT(ties, 4);  // halves of both parities occur
}

TEST(DeintTileC4, RefusesBadColourOffsetsAndMissingFrames) {
  Frames in(40, 40, 4);
  std::vector<unsigned char> dst(4 * 40 * 40, 3);
  const int steps[5] = {160, 160, 160, 160, 160};
  auto frames = in.list();
  // Three colour bytes starting at 2 would run past the end of a four-byte pixel.
  EXPECT_EQ(deintFieldTileC4_8u(frames.data(), 2, steps, 5, dst.data(), 160, 40, 40, 0, 0, 32, 32, 1, 1, 6, 0.5f, 2,
                                0.62f, 0),
            0);
  // The offset goes back to 0, where the colour bytes fit, so the null frame is what this call is
  // refused for.
  frames[3] = nullptr;
  EXPECT_EQ(deintFieldTileC4_8u(frames.data(), 0, steps, 5, dst.data(), 160, 40, 40, 0, 0, 32, 32, 1, 1, 6, 0.5f, 2,
                                0.62f, 0),
            0);
  for (unsigned char b : dst) ASSERT_EQ(b, 3);
}

// ---- Whole interleaved RGB frames --------------------------------------------------------

const float kCostSigmas[2] = {4.0f, 4.0f};

// Both whole-frame drivers with their pipeline's constants.
struct WholeFrameDriver {
  const char* name;
  // The frames are not const because the result replaces frames[2].
  int (*run)(unsigned char* const frames[5], int W, int H, int parity, int fieldOrder);
};
// The lambdas capture nothing, which is what lets them convert to plain function pointers.
const WholeFrameDriver kWholeFrame[] = {
    {"8uP3",
     [](unsigned char* const f[5], int W, int H, int parity, int fieldOrder) {
       return deintFieldTile_8uP3(f, W, H, parity, fieldOrder, 10.0f, 0.5f, 1.0f, 1, 0.5f, kCostSigmas, 0);
     }},
    {"YCbCr", [](unsigned char* const f[5], int W, int H, int parity, int fieldOrder) {
       return deintFieldTileYCbCr(f, W, H, parity, fieldOrder, 0, 4.0f, 4.0f, 2);
     }}};

TEST(DeintWholeFrame, KeepsTheLinesNoFieldRowReaches) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(0, 255);
  for (const auto& drv : kWholeFrame)
    for (int H : {81, 82})
      for (int parity : {0, 1}) {
        const int W = 70, p = parity ? 0 : 1;
        Frames in(W, H, 3);
        for (auto& f : in.f)
          for (auto& b : f) b = static_cast<unsigned char>(d(rng));
        // Must be copied before the run, which overwrites this frame.
        const std::vector<unsigned char> before = in.f[2];
        auto frames = in.mutableList();
        ASSERT_EQ(drv.run(frames.data(), W, H, parity, 0), 1);
        // A line counts as kept only if all its bytes match. Lines of the centre field are
        // expected to change too, since random colours lose levels in the conversion.
        std::set<int> kept;
        for (int y = 0; y < H; ++y)
          if (std::equal(before.begin() + 3 * W * y, before.begin() + 3 * W * (y + 1), in.f[2].begin() + 3 * W * y))
            kept.insert(y);
        std::set<int> expect;
        if (p == 1) expect.insert(0);
        if (p == 0 && H % 2 == 1) expect.insert(H - 1);
        EXPECT_EQ(kept, expect) << drv.name << " H " << H << " p " << p;
      }
}

TEST(DeintWholeFrame, OutputDoesNotDependOnTheAllocatorsFill) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> d(0, 255);
  const int W = 80, H = 140;
  Frames base(W, H, 3);
  for (auto& f : base.f)
    for (auto& b : f) b = static_cast<unsigned char>(d(rng));
  for (const auto& drv : kWholeFrame) {
    std::vector<unsigned char> out[2];
    for (int fill : {0, 1}) {
      // Each run starts from the same pixels; the pointers must come from this copy, or the driver
      // would overwrite base.
      Frames in = base;
      auto frames = in.mutableList();
      imaging::setAllocFillByte(fill ? 0xFF : 0x00);
      drv.run(frames.data(), W, H, 1, 1);
      out[fill] = in.f[2];
    }
    // The fill setting outlives this test, so it is reset before the comparison.
    imaging::setAllocFillByte(-1);
    EXPECT_EQ(out[0], out[1]) << drv.name;
  }
}

TEST(DeintWholeFrame, RebuildsAMovingGreyRampInTheCoresWindow) {
  // Fields of 72 x 68 rows: both cores' windows hold columns 32..39 of field rows 32..35.
  const int W = 72, H = 136;
  for (const auto& drv : kWholeFrame)
    for (int vx : {0, 1}) {
      Frames in(W, H, 3);
      for (int t = 0; t < 5; ++t)
        for (int Y = 0; Y < H; ++Y)
          for (int x = 0; x < W; ++x) {
            unsigned char* q = in.px(t, x, Y);
            // The range is 16..229 over both speeds, so no byte wraps.
            q[0] = q[1] = q[2] = static_cast<unsigned char>(x - vx * (2 * t - 4 + Y % 2) + Y + 20);
          }
      auto frames = in.mutableList();
      drv.run(frames.data(), W, H, 1, 1);
      for (int Y = 64; Y < 72; ++Y)
        for (int x = 32; x < 40; ++x) {
          const int v = x + Y + 20;
          // These drivers round the luma, hence toYcc and not lumaOf: grey 100 has Y 102 and
          // returns as 100.
          const auto rgb = toRgb(toYcc(v, v, v).y, 128, 128);
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(in.px(2, x, Y)[k], rgb[k]) << drv.name << " vx " << vx << " at " << x << "," << Y;
        }
    }
}

TEST(DeintWholeFrame, NineFieldModesKeepYCbCr) {
  // Flat grey 100 is Y 102, Cb = Cr = 128. Mode 2 stores that; mode 1 also puts the weight map
  // into Cr of the window (every key 0: (12.75 + 2 x 255) / 2 saturates at 255).
  const int W = 70, H = 90;
  for (int mode : {1, 2}) {
    Frames in(W, H, 3);
    for (auto& f : in.f) std::fill(f.begin(), f.end(), 100);
    auto frames = in.mutableList();
    ASSERT_EQ(deintFieldTileYCbCr(frames.data(), W, H, 1, 1, mode, 4.0f, 4.0f, 2), 1);
    for (int Y = 0; Y < H; ++Y)
      for (int x = 0; x < W; ++x) {
        const bool window = x >= 28 && x < W - 28 && Y / 2 >= 18 && Y / 2 < H / 2 - 18;
        const unsigned char* q = in.px(2, x, Y);
        ASSERT_EQ(q[0], 102);
        ASSERT_EQ(q[1], 128);
        ASSERT_EQ(q[2], mode == 1 && window ? 255 : 128) << "mode " << mode << " at " << x << "," << Y;
      }
  }
}

}  // namespace
