// Temporal filter cores on windows of rendered frames: a moving linear ramp comes back exactly,
// the offset-set table, refusals and quick paths, and the diagnostic weight map.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "srfixtures.h"
#include "videoscene.h"
#include "vxvideo/cores/sr_tempfilt.h"

namespace {

using Frames = SceneFrames;

// The row offset is widened to ptrdiff_t before it is multiplied. The step counts bytes, which for
// this sample type is the same as samples.
unsigned char at(const ImPlane3<unsigned char>& p, int c, int x, int y) {
  return reinterpret_cast<const unsigned char*>(p.plane(c))[static_cast<std::ptrdiff_t>(y) * p.step + x];
}

// The border of 16 on each side is the value pinned below for tempFilterMargin(2, 4): 56 - 32 = 24
// and 52 - 32 = 20. The probes at x = 15 and x = 20 in the weight map test depend on it.
constexpr int kW = 56, kH = 52;  // half 2, range 4: inner area 24 x 20 at (16, 16)
const int kRange[2] = {4, 4};

// On a linear ramp the mean of two samples at opposite offsets equals the sample between them, so
// averaging along the motion can be held to exact equality. The loops cover the whole frame, so
// the border outside the inner area must match the middle frame too.
TEST(TemporalFilterCores, AMovingRampComesBackExactly) {
  const scene::Image ramp = scene::rampSource(200, 200, 10, 1, 2);  // 10..220 over the frames
  const float sigma[2] = {4.5f, 4.5f};
  const int levels[2] = {3, 3};
  for (auto [mx, my] : {std::pair{2, 0}, {1, 1}})
    for (bool ex : {false, true}) {
      const auto imgs = scene::window(ramp, 5, kW, kH, 1, 8, 8, mx, my);
      Frames f(imgs);
      // The record starts without planes and the filter supplies them, so every pass of the loop
      // has to end in freePlanes3.
      ImPlane3<unsigned char> dst;
      const int r =
          ex ? sr_filt_NFrame_8uP3Ex(f.recs.data(), 2, &dst, 10.0f, 2.0f, 1.0f, 1.0f, levels, 0.5f, sigma, kRange, 0)
             : sr_filt_NFrame_8uP3(f.recs.data(), 2, &dst, 10.0f, 2.0f, 1.0f, 1.0f, levels, 0.5f, kRange, 0);
      EXPECT_EQ(r, 1);
      // This check is fatal because the loops below index the planes by kW and kH, and a smaller
      // result would be read past its end.
      ASSERT_EQ(dst.size, ImSize(kW, kH));
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            ASSERT_EQ(at(dst, c, x, y), imgs[2].p[c].at(x, y))
                << mx << "," << my << " ex " << ex << " " << x << "," << y;
      freePlanes3(&dst);
    }
}

TEST(TemporalFilterCores, NoisyMovingTextureComesCloserToTheClean) {
  const scene::Image tex = scene::textureSource(200, 200, 12);
  const auto clean = scene::window(tex, 5, kW, kH, 1, 60, 60, 1, 1);
  auto noisy = clean;
  // Each frame has its own seed, 40 to 44, so the noise differs between frames and averaging them
  // can lower it.
  for (size_t i = 0; i < noisy.size(); ++i) scene::addNoise(noisy[i], 6.0, 40 + unsigned(i));
  Frames f(noisy);
  ImPlane3<unsigned char> dst;
  const int levels[2] = {3, 6};
  ASSERT_EQ(sr_filt_NFrame_8uP3(f.recs.data(), 2, &dst, 12.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, kRange, 0), 1);
  scene::Image out(kW, kH);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.p[c].at(x, y) = at(dst, c, x, y);
  const double before = scene::psnr(noisy[2], clean[2], 0, 16), after = scene::psnr(out, clean[2], 0, 16);
  // A gain of 3 dB means the mean squared error about halves, as 10 log10(2) = 3.01. An ideal
  // average of five independent samples would gain about 7 dB, which leaves room for imperfect
  // matches.
  EXPECT_GT(after, before + 3.0) << before << " -> " << after;
  freePlanes3(&dst);
}

TEST(TemporalFilterCores, OffsetSetsFollowTheSignedMotion) {
  // The rows are indexed by the third argument minus one, and the counts never rise along a row. A
  // count of 0, as at the end of the last row, is a valid answer.
  const int still[4] = {7, 5, 5, 3}, slow[4] = {7, 5, 3, 3}, fast[4] = {7, 5, 3, 0};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(temporalOffsetCount(0, 0, k), still[k - 1]);
    // The sign matters here: (-4, -4) gives the same counts as (1, 1), while (2, 0) already falls
    // into the last row. Comparing magnitudes instead would move the negative motion to another
    // row.
    EXPECT_EQ(temporalOffsetCount(-4, -4, k), slow[k - 1]);
    EXPECT_EQ(temporalOffsetCount(1, 1, k), slow[k - 1]);
    EXPECT_EQ(temporalOffsetCount(0, 3, k), fast[k - 1]);
    EXPECT_EQ(temporalOffsetCount(2, 0, k), fast[k - 1]);
  }
  EXPECT_EQ(tempFilterMargin(2, 4), 16);
}

TEST(TemporalFilterCores, RefusalsAndQuickPathsLeaveCopiesOfTheMiddleFrame) {
  const scene::Image tex = scene::textureSource(200, 200, 3);
  struct Case {
    int half;
    int levels[2];
    float spread;
    int result;
    // This flag means the filter has changed the caller's input frames. Spread 0.5 still takes the
    // quick path and 0.50002 just passes it, so the limit itself belongs to the quick path.
    bool conditioned;  // the frames were sharpened
  } cases[] = {
      {5, {3, 3}, 10.0f, 0, false}, {2, {6, 7}, 10.0f, 0, false}, {2, {0, 3}, 10.0f, 0, false},
      {2, {6, 6}, 10.0f, 1, true},  {2, {3, 3}, 0.5f, 1, false},  {2, {3, 3}, 0.50002f, 1, true},
  };
  for (const auto& c : cases) {
    const int n = 2 * c.half + 1;
    // Half window 5 gets frames of 80 x 76 instead of 56 x 52, so its refusal comes from the half
    // window and not from a frame that became too small for it.
    const auto imgs = scene::window(tex, n, kW + 8 * (c.half - 2), kH + 8 * (c.half - 2), 1, 60, 60, 1, 0);
    Frames f(imgs);
    ImPlane3<unsigned char> dst;
    EXPECT_EQ(sr_filt_NFrame_8uP3(f.recs.data(), c.half, &dst, c.spread, 3.0f, 1.0f, 1.0f, c.levels, 0.5f, kRange, 0),
              c.result)
        << c.half << " " << c.levels[1] << " " << c.spread;
    bool same = true, frameSame = true;
    const auto& mid = imgs[c.half];
    for (int y = 0; y < mid.height(); ++y)
      for (int x = 0; x < mid.width(); ++x) {
        // Both flags compare luma against imgs, which the filter never receives; f holds separate
        // samples that it may overwrite.
        same = same && at(dst, 0, x, y) == mid.p[0].at(x, y);
        frameSame = frameSame && f[0](0, x, y) == imgs[0].p[0].at(x, y);
      }
    // Frame 0 is tested rather than the result, because the filter works in place on its input. A
    // caller who needs the original frames after a refining run must keep a copy.
    EXPECT_EQ(!frameSame, c.conditioned) << c.half << " " << c.spread;
    if (!c.conditioned) {
      EXPECT_TRUE(same);
    }
    freePlanes3(&dst);
  }
  // A negative half window reads and writes nothing.
  ImPlane3<unsigned char> untouched;
  const int levels[2] = {3, 3};
  // With half -1 the function must return before it touches the null frame array, and dst keeps
  // its null plane, so there is nothing to free.
  EXPECT_EQ(sr_filt_NFrame_8uP3(nullptr, -1, &untouched, 10.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, kRange, 0), 0);
  EXPECT_EQ(untouched.p0, nullptr);
}

TEST(TemporalFilterCores, DiagnosticShowsTheMeanWeightAndUnfilledBandsWeighNothing) {
  const scene::Image flat = scene::rampSource(200, 200, 90, 0, 0);
  const int levels[2] = {2, 4};
  // Flat frames give every candidate the full weight 255. The levels are 2 + 4 = 6, and the outer
  // shares fit one filled band each: 2 x 255 / 6 = 85 and 4 x 255 / 6 = 170. Share 0.5 fills both
  // and gives 255.
  for (auto [share, want] : {std::pair{0.5f, 255}, {0.01f, 85}, {0.99f, 170}}) {
    const auto imgs = scene::window(flat, 5, kW, kH, 1, 60, 60, 0, 0);
    Frames f(imgs);
    ImPlane3<unsigned char> dst;
    EXPECT_EQ(sr_filt_NFrame_8uP3(f.recs.data(), 2, &dst, 10.0f, 1.0f, 1.0f, 1.0f, levels, share, kRange, 1), 1);
    EXPECT_EQ(at(dst, 2, 20, 20), want) << share;
    EXPECT_EQ(at(dst, 2, 15, 20), 128);  // outside the inner area
    // The map replaces Cr alone; Y and Cb still carry the picture.
    EXPECT_EQ(at(dst, 0, 20, 20), 90);
    EXPECT_EQ(at(dst, 1, 20, 20), 128);
    freePlanes3(&dst);
  }
}

// ---- Whole-window temporal filtering ----

// 8-bit frames, or the same at 16 bits (x 128), as owned three-plane records.
template <class T>
struct Window {
  // The planes are held by pointer so that growth of the vector moves only the pointers. The
  // records below refer to these planes, so a Window must outlive every filter call that uses it.
  std::vector<std::unique_ptr<OwnedPlanes3<T>>> own;
  std::vector<ImPlane3<T>> recs;
  explicit Window(const std::vector<scene::Image>& imgs) {
    for (const auto& im : imgs) {
      own.push_back(std::make_unique<OwnedPlanes3<T>>(im.width(), im.height()));
      // The factor 128 keeps the largest sample within a short: 255 x 128 = 32640, below 32767.
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < im.height(); ++y)
          for (int x = 0; x < im.width(); ++x)
            (*own.back())(c, x, y) = static_cast<T>(im.p[c].at(x, y) * (sizeof(T) == 1 ? 1 : 128));
      recs.push_back(own.back()->p);
    }
  }
};

// The branch is chosen at compile time, because the call for the other depth would not accept
// records of this sample type. The spread is in sample units, so callers scale it for 16 bits
// themselves.
template <class T>
int filterWindow(Window<T>& w, int half, ImPlane3<T>* dst, float spread, int keep, int diagnostic = 0) {
  if constexpr (sizeof(T) == 1)
    return sr_filt_NFrameYCbCr(w.recs.data(), half, dst, spread, 1.0f, keep, 0, 0, diagnostic);
  else
    return sr_filt_NFrameYCbCr_16s(w.recs.data(), half, dst, spread, 1.0f, keep, 0, 0, diagnostic);
}

// The step counts bytes at both depths, so the row address is formed on a char pointer before the
// cast to T.
template <class T>
T sampleAt(const ImPlane3<T>& p, int c, int x, int y) {
  return reinterpret_cast<const T*>(reinterpret_cast<const char*>(p.plane(c)) + std::ptrdiff_t(y) * p.step)[x];
}

// The tolerance is in units of the tested depth, so 1 at 16 bits is only 1/128 of an 8-bit level.
// A failed ASSERT leaves just this helper, and the caller still frees its planes.
template <class T>
void expectInner(const ImPlane3<T>& dst, const scene::Image& want, int tolerance, const char* what) {
  const int scale = sizeof(T) == 1 ? 1 : 128;
  for (int c = 0; c < 3; ++c)
    for (int y = 8; y < want.height() - 8; ++y)
      for (int x = 8; x < want.width() - 8; ++x)
        ASSERT_NEAR(sampleAt(dst, c, x, y), want.p[c].at(x, y) * scale, tolerance)
            << what << " " << c << " " << x << "," << y;
}

// The window filtered at 8 and at 16 bits (spread scaled by 128) comes back as its centre
// frame `half` inside the margins, within the tolerance of each depth.
void expectRebuiltAtBothDepths(const std::vector<scene::Image>& imgs, int half, float spread, int keep, int tolerance8,
                               int tolerance16) {
  Window<unsigned char> w8(imgs);
  Window<short> w16(imgs);
  ImPlane3<unsigned char> d8;
  ImPlane3<short> d16;
  EXPECT_EQ(filterWindow(w8, half, &d8, spread, keep), 1);
  EXPECT_EQ(filterWindow(w16, half, &d16, spread * 128, keep), 1);
  expectInner(d8, imgs[half], tolerance8, "8-bit");
  expectInner(d16, imgs[half], tolerance16, "16-bit");
  freePlanes3(&d8);
  freePlanes3(&d16);
}

TEST(WindowTemporalFilter, OneFrameIsRebuiltFromItsDetailAndLowPass) {
  const auto imgs = scene::window(scene::textureSource(120, 120, 4), 1, 40, 36, 1, 30, 30, 0, 0);
  // Half window 0 leaves no neighbour to average with, so only rounding can change the frame: one
  // level is allowed at 8 bits, none at 16.
  expectRebuiltAtBothDepths(imgs, 0, 100.0f, 3, 1, 0);
}

TEST(WindowTemporalFilter, AMovingRampComesBack) {
  const scene::Image ramp = scene::rampSource(200, 200, 10, 1, 2);
  for (auto [mx, my] : {std::pair{2, 0}, {1, 1}}) {
    const auto imgs = scene::window(ramp, 5, 48, 40, 1, 20, 20, mx, my);
    expectRebuiltAtBothDepths(imgs, 2, 20.0f, 4, 0, 0);
  }
}

TEST(WindowTemporalFilter, PerFrameShiftsAndTheirSearchOrder) {
  const auto imgs = scene::window(scene::textureSource(200, 200, 8), 5, 64, 60, 1, 60, 60, 1, 1);
  Window<unsigned char> w(imgs);
  int sx[5], sy[5];
  // The block starts at (8, 8) and leaves 8 samples free on the far sides as well (8 + 48 + 8 =
  // 64, 8 + 44 + 8 = 60), so displaced blocks up to that distance stay inside the frame.
  const ImSize block(48, 44);
  EXPECT_EQ(estimateFrameShifts_8u(w.recs.data(), 2, 8, 8, &block, 4, 4, sx, sy), 1);
  for (int g = 0; g < 5; ++g) {
    // The content moves by one pixel a frame on both axes, so the shifts run -2, -1, 0, 1, 2 and
    // the middle frame reports 0.
    EXPECT_EQ(sx[g], g - 2) << g;
    EXPECT_EQ(sy[g], g - 2) << g;
  }
  Window<short> w16(imgs);
  estimateFrameShifts_16s(w16.recs.data(), 2, 8, 8, &block, 4, 0, sx, sy);  // no grid: diagonals of (0, 0)
  // Frame 3 is displaced by exactly (1, 1), a diagonal neighbour of (0, 0), so it is found without
  // a grid.
  EXPECT_EQ(sx[3], 1);
  EXPECT_EQ(sy[3], 1);
  EXPECT_EQ(sx[2], 0);
}

TEST(WindowTemporalFilter, RefusalsCopiesAndTheWeightMap) {
  const scene::Image flat = scene::rampSource(200, 200, 90, 0, 0);
  struct Case {
    int half, keep;
    float spread8;
    int result;
  } cases[] = {{1, 12, 10.0f, 1}, {1, 13, 10.0f, 0}, {1, 0, 10.0f, 0},
               {1, 3, 0.5f, 1},   {4, 2, 10.0f, 1},  {5, 2, 10.0f, 0}};
  for (const auto& c : cases) {
    const auto imgs = scene::window(flat, 2 * c.half + 1, 40, 36, 1, 60, 60, 0, 0);
    Window<unsigned char> w8(imgs);
    Window<short> w16(imgs);
    ImPlane3<unsigned char> d8;
    ImPlane3<short> d16;
    EXPECT_EQ(filterWindow(w8, c.half, &d8, c.spread8, c.keep), c.result) << c.half << " " << c.keep;
    // 64 is 0.5 x 128, the quick path limit carried over to 16 bits. The other cases only need a
    // spread well above it.
    EXPECT_EQ(filterWindow(w16, c.half, &d16, c.spread8 == 0.5f ? 64.0f : 1000.0f, c.keep), c.result);
    // Refused calls return 0 but must still deliver a readable frame, so the samples are checked
    // whatever the result.
    EXPECT_EQ(sampleAt(d8, 0, 20, 20), 90);
    EXPECT_EQ(sampleAt(d16, 0, 20, 20), 90 * 128);
    freePlanes3(&d8);
    freePlanes3(&d16);
  }
  // Flat frames: every candidate's error is 0 and weighs full; Cr shows the weight sum / 5.
  const auto imgs = scene::window(flat, 3, 40, 36, 1, 60, 60, 0, 0);
  Window<unsigned char> w8(imgs);
  Window<short> w16(imgs);
  ImPlane3<unsigned char> d8;
  ImPlane3<short> d16;
  filterWindow(w8, 1, &d8, 10.0f, 2, 1);
  filterWindow(w16, 1, &d16, 1000.0f, 2, 1);
  EXPECT_EQ(sampleAt(d8, 2, 20, 20), 153);  // (255 + 2 x 255) / 5
  // The same three full weights at 16 bits: 3 x 32767 / 5 = 19660.2.
  EXPECT_EQ(sampleAt(d16, 2, 20, 20), 19660);
  EXPECT_EQ(sampleAt(d8, 1, 20, 20), 128);
  freePlanes3(&d8);
  freePlanes3(&d16);
  ImPlane3<short> none;
  const int r = sr_filt_NFrameYCbCr_16s(nullptr, -1, &none, 1000.0f, 1.0f, 2, 0, 0, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(none.p0, nullptr);
}

}  // namespace
