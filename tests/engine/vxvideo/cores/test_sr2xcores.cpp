// Two-times multi-frame cores: a moving linear ramp enlarges to its exact two-times ramp in all
// four cores, the temporal offset sets, refusals and quick paths, and the diagnostic maps.
#include <gtest/gtest.h>

#include <vector>

#include "srfixtures.h"
#include "videoscene.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/sr2xcores.h"

namespace {

// Runs the two-times cores on synthetic frame windows and checks the four output planes they fill,
// one for each half-sample phase of the enlarged grid. Frames are rendered, wrapped in plane
// records and passed with the number of neighbours on each side; a core returns 1 when it ran and
// 0 when it refused. Comparisons of refined results stay inside a margin, away from the borders. A
// refining run may change the middle input frame in place, so the order of runs on shared frames
// matters.
constexpr int kW = 56, kH = 56;

// One-plane frames (Y scaled by `scale`) of rendered images.
template <class T>
struct LumaFrames {
  // recs holds plane records that refer to the planes kept in own, so both must live together. The
  // unique_ptr keeps each plane at a fixed address while the vector grows.
  std::vector<std::unique_ptr<OwnedPlane<T>>> own;
  std::vector<ImPlane<T>> recs;
  LumaFrames(const std::vector<scene::Image>& imgs, int scale) {
    for (const auto& im : imgs) {
      own.push_back(std::make_unique<OwnedPlane<T>>(im.width(), im.height()));
      for (int y = 0; y < im.height(); ++y)
        for (int x = 0; x < im.width(); ++x) (*own.back())(x, y) = static_cast<T>(im.p[0].at(x, y) * scale);
      recs.push_back(own.back()->p);
    }
  }
};

// The four planes are indexed by phase k: bit 0 is the half step to the right, bit 1 the half step
// down.
template <class T>
struct LumaPhases {
  OwnedPlane<T> o[4];
  LumaPhases(int w, int h) : o{{w, h}, {w, h}, {w, h}, {w, h}} {}
};
// The same phase layout as LumaPhases, with three planes in each phase.
struct Phases3 {
  OwnedPlanes3<unsigned char> o[4];
  Phases3(int w, int h) : o{{w, h}, {w, h}, {w, h}, {w, h}} {}
};

const float kRef[4] = {0.5f, 0.5f, 0.5f, 0.5f}, kChroma[4] = {1, 1, 1, 1}, kShare[4] = {0.5f, 0.5f, 0.5f, 0.5f};
const float kSigma[4] = {1.2f, 1.2f, 1.2f, 1.2f};
const int kBands[2] = {3, 4};

// Any symmetric candidate is exact on a ramp, so this test pins down the phase layout, the
// blending and the rounding, but would not notice a wrong motion sign.
TEST(TwoTimesCores, AMovingRampEnlargesToItsTwoTimesRampInEveryCore) {
  const scene::Image ramp = scene::rampSource(300, 300, 4, 1, 1);  // 2 per frame pixel
  const float spread8[4] = {6, 6, 6, 6}, spread16[4] = {800, 800, 800, 800};
  struct Motion {
    int mx, my, ox, oy;
  };
  // Motions are in samples of the two-times grid, so even numbers are whole frame pixels. The
  // origin is three times the motion, 3 * 4 = 12, so a frame three steps away still starts at 0 or
  // later in the ramp.
  for (const Motion& mv : {Motion{4, 0, 12, 0}, Motion{2, 2, 6, 6}}) {  // (2, 0) and (1, 1) frame pixels
    const auto imgs = scene::window(ramp, 7, kW, kH, 2, mv.ox, mv.oy, mv.mx, mv.my);
    const scene::Image truth = scene::crop(ramp, mv.ox, mv.oy, 2 * kW, 2 * kH);
    // Interleaves the phases: k = 3 at (x, y) is truth sample (2x + 1, 2y + 1), and k = 0 is the
    // frame's own pixel.
    auto expected = [&](int k, int x, int y) { return truth.p[0].at(2 * x + (k & 1), 2 * y + (k >> 1)); };
    for (int ex = 0; ex < 2; ++ex) {
      SceneFrames f(imgs);
      Phases3 ph(kW, kH);
      const int r = ex ? sr_2X_NFrame_8uP3Ex(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, spread8,
                                             2.0f, kRef, kChroma, kBands, kShare, kSigma, kSigma, 0)
                       : sr_2X_NFrame_8uP3(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, spread8, 2.0f,
                                           kRef, kChroma, kBands, kShare, 0);
      ASSERT_EQ(r, 1);
      // A margin of 22 leaves the middle 12 by 12 pixels; the one-plane cores below use 26, which
      // leaves 4 by 4.
      for (int k = 0; k < 4; ++k)
        for (int y = 22; y < kH - 22; ++y)
          for (int x = 22; x < kW - 22; ++x) {
            ASSERT_EQ(ph.o[k](0, x, y), expected(k, x, y)) << "ex " << ex << " phase " << k << " " << x << "," << y;
            ASSERT_EQ(ph.o[k](1, x, y), 128);
            ASSERT_EQ(ph.o[k](2, x, y), 128);
          }
    }
    {
      LumaFrames<unsigned char> f(imgs, 1);
      LumaPhases<unsigned char> ph(kW, kH);
      ASSERT_EQ(sr_2X_NFrame_8u(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, spread8, 2.0f, kRef,
                                kBands, kShare, 0),
                1);
      for (int k = 0; k < 4; ++k)
        for (int y = 26; y < kH - 26; ++y)
          for (int x = 26; x < kW - 26; ++x) ASSERT_EQ(ph.o[k](x, y), expected(k, x, y)) << "8u " << k << x << y;
    }
    {
      // The scale of 64 spreads 8-bit values over the short range: 255 * 64 = 16320 still fits.
      // The result must be exactly 64 times the 8-bit one.
      LumaFrames<short> f(imgs, 64);
      LumaPhases<short> ph(kW, kH);
      ASSERT_EQ(sr_2X_NFrame_16s(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, spread16, 2.0f, kRef,
                                 kBands, kShare, 0),
                1);
      for (int k = 0; k < 4; ++k)
        for (int y = 26; y < kH - 26; ++y)
          for (int x = 26; x < kW - 26; ++x) ASSERT_EQ(ph.o[k](x, y), 64 * expected(k, x, y)) << "16s " << k << x << y;
    }
  }
}

// The lists come in mirrored pairs, t with -t for whole positions and t with 1 - t when half is
// set: -2, 0, 1, 3 pairs -2 with 3 and 0 with 1. A new case should keep that symmetry, which the
// exact ramp results depend on.
TEST(TwoTimesCores, TemporalOffsetSetsFollowTheSignedShift) {
  struct Case {
    int dx, dy, k;
    bool half;
    std::vector<int> list;
  };
  const Case cases[] = {{0, 0, 1, false, {-2, -1, 0, 1, 2}},
                        {0, 0, 1, true, {-2, -1, 0, 1, 2, 3}},
                        {0, 0, 2, true, {-2, 0, 1, 3}},
                        {0, 0, 3, false, {-2, -1, 1, 2}},
                        {0, 0, 3, true, {-1, 0, 1, 2}},
                        {-4, -4, 3, false, {-1, 1}},  // signed: negative counts as slow
                        {-4, -4, 4, true, {0, 1}},
                        {2, 2, 4, false, {-1, 1}},
                        {0, 3, 3, true, {0, 1}},  // fast
                        {0, 3, 4, false, {}},
                        {4, 4, 2, false, {-3, -1, 1, 3}}};
  for (const Case& c : cases) {
    // The longest list, -2 to 3, has six entries and just fits. The return value is the count, and
    // 0 is a valid answer, as for the fast shift with k = 4.
    int out[6];
    const int n = phaseOffsets(c.dx, c.dy, c.k, c.half, out);
    EXPECT_EQ(std::vector<int>(out, out + n), c.list) << c.dx << "," << c.dy << " k " << c.k << " half " << c.half;
  }
}

TEST(TwoTimesCores, RefusalsAndQuickPathsLeaveTheFramesUnsharpened) {
  const auto imgs = scene::window(scene::textureSource(120, 120, 3), 7, kW, kH, 1, 30, 30, 1, 0);
  const float refined[4] = {6, 6, 6, 6}, quick[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  // Compares all three planes of input frame 3 with the rendered original, which shows whether a
  // run has sharpened it in place.
  auto middleKept = [&](const SceneFrames& f) {
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          if (f[3](c, x, y) != imgs[3].p[c].at(x, y)) return false;
    return true;
  };
  struct Case {
    int a, e0, e1, result;
  };
  // In order: an empty first band, an empty second band, bands of 6 and 7 levels, five neighbours
  // on each side, and a negative neighbour count. Bands of 3 and 4 with three neighbours are
  // accepted elsewhere, so each case differs by what it is meant to have refused.
  for (const Case& c : {Case{3, 0, 4, 0}, Case{3, 4, 0, 0}, Case{3, 6, 7, 0}, Case{5, 3, 3, 0}, Case{-1, 3, 3, 0}}) {
    // Five neighbours on each side need 2 * 5 + 1 = 11 frames, so the window is padded with copies
    // of the last one.
    std::vector<scene::Image> window = imgs;
    while (static_cast<int>(window.size()) < 11) window.push_back(imgs[6]);
    SceneFrames f(window);
    Phases3 ph(kW, kH);
    const int bands[2] = {c.e0, c.e1};
    EXPECT_EQ(sr_2X_NFrame_8uP3(f.recs.data(), c.a, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, refined, 2.0f, kRef,
                                kChroma, bands, kShare, 0),
              c.result);
    EXPECT_TRUE(middleKept(f)) << c.a << " " << c.e0 << "," << c.e1;
    // A refused call still fills all four phases with the plain middle frame. A negative count
    // names no middle frame, so there is nothing to compare.
    if (c.a >= 0) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(ph.o[k](0, 30, 30), window[c.a].p[0].at(30, 30));
    }
  }
  {
    // Only the width of 45 differs from the accepted 56 by 56 frames, so the size alone causes the
    // refusal.
    const auto small = scene::window(scene::textureSource(120, 120, 3), 7, 45, 56, 1, 30, 30, 1, 0);
    SceneFrames f(small);
    Phases3 ph(45, 56);
    EXPECT_EQ(sr_2X_NFrame_8uP3(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, refined, 2.0f, kRef,
                                kChroma, kBands, kShare, 0),
              0);
  }
  {
    // With two neighbours on each side the middle frame is number 2, and the one-plane core copies
    // it when it refuses.
    LumaFrames<unsigned char> f(imgs, 1);
    LumaPhases<unsigned char> ph(kW, kH);
    EXPECT_EQ(sr_2X_NFrame_8u(f.recs.data(), 2, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, refined, 2.0f, kRef, kBands,
                              kShare, 0),
              0);
    EXPECT_EQ(ph.o[1](30, 30), imgs[2].p[0].at(30, 30));
  }

  // Quick path: phase (0,0) is the middle frame, the others its interpolation; nothing sharpened.
  SceneFrames f(imgs);
  Phases3 ph(kW, kH), interp(kW, kH);
  // Phase 0 needs no interpolation, so the loop starts at 1 and splits k into its horizontal and
  // vertical half steps.
  for (int k = 1; k < 4; ++k) filterPhase3P_8u(f.recs[3], interp.o[k].p, k & 1, k >> 1);
  EXPECT_EQ(sr_2X_NFrame_8uP3(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, quick, 2.0f, kRef, kChroma,
                              kBands, kShare, 0),
            1);
  EXPECT_TRUE(middleKept(f));
  for (int c = 0; c < 3; ++c)
    for (int y = 3; y < kH - 3; ++y)
      for (int x = 3; x < kW - 3; ++x) {
        ASSERT_EQ(ph.o[0](c, x, y), imgs[3].p[c].at(x, y));
        for (int k = 1; k < 4; ++k) ASSERT_EQ(ph.o[k](c, x, y), interp.o[k](c, x, y)) << k << c << x << y;
      }

  // Phase (0,0) unrefined while another phase is: the copy is of the sharpened middle frame.
  const float notFirst[4] = {0.5f, 6, 6, 6};
  EXPECT_EQ(sr_2X_NFrame_8uP3(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, notFirst, 2.0f, kRef,
                              kChroma, kBands, kShare, 0),
            1);
  EXPECT_FALSE(middleKept(f));
  // A plain copy has no border effects, so the whole plane is compared, without a margin.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(ph.o[0](0, x, y), f[3](0, x, y));
}

// With the last argument set to 1, the second and third planes carry the edge map and the mean
// weight instead of chroma, while Y remains the normal result.
TEST(TwoTimesCores, DiagnosticShowsTheEdgeMapAndTheMeanWeight) {
  // Flat frames: no edges, and every candidate has key 0 and full weight.
  std::vector<scene::Image> imgs(7, scene::Image(kW, kH));
  for (auto& im : imgs) std::fill(im.p[0].v.begin(), im.p[0].v.end(), 90);
  const float refined[4] = {6, 6, 6, 6};
  for (float share : {0.5f, 0.0f}) {
    SceneFrames f(imgs);
    Phases3 ph(kW, kH);
    const float shares[4] = {share, share, share, share};
    // Two levels in each band make four. With share 0 only two are filled, so the mean weight is 2
    // * 255 / 4 = 127.5, and the tolerance accepts both 127 and 128.
    const int bands[2] = {2, 2};
    ASSERT_EQ(sr_2X_NFrame_8uP3(f.recs.data(), 3, ph.o[0].p, ph.o[1].p, ph.o[2].p, ph.o[3].p, refined, 1.0f, kRef,
                                kChroma, bands, shares, 1),
              1);
    for (int k = 0; k < 4; ++k)
      for (int y = 22; y < kH - 22; ++y)
        for (int x = 22; x < kW - 22; ++x) {
          ASSERT_EQ(ph.o[k](0, x, y), 90);
          ASSERT_EQ(ph.o[k](1, x, y), 0);
          // Spatial only: the temporal band stays empty, half the levels weigh nothing.
          ASSERT_NEAR(ph.o[k](2, x, y), share > 0 ? 255 : 127.5, 0.5) << k << " " << share;
        }
  }
}

}  // namespace
