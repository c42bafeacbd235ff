// The multi-frame cores on a photograph that moves by known whole and half samples: each core's
// result is held against the scene's known truth. On ramps and flat frames any symmetric
// candidate gives the exact value whatever it fetched; on a photograph a candidate taken from
// the wrong place (a motion sign, a table entry, a cost term) costs quality. The cores are
// deterministic, so each bar sits 0.25 dB under what they reach on its scene; a candidate
// fetched from the wrong place by a sign or a table row costs 0.4 dB to several dB.
#include <gtest/gtest.h>

#include <vector>

#include "srfixtures.h"
#include "videoscene.h"
#include "vxvideo/cores/sr2xcores.h"
#include "vxvideo/cores/sr_2xframe.h"
#include "vxvideo/cores/sr_tempfilt.h"
#include "vxvideo/deinterlace/deint5field.h"
#include "vxvideo/deinterlace/sr_di_v3.h"
#include "vxvideo/deinterlace/sr_direct.h"

namespace {

// Y of a over the window (x0, y0, w, h) against the truth.
double lumaPsnr(const scene::Image& a, const scene::Image& truth, int x0, int y0, int w, int h) {
  return scene::psnr(scene::crop(a, x0, y0, w, h), scene::crop(truth, x0, y0, w, h), 0, 0);
}

// Rows 0, 1, ... of `missing` against the odd lines 1, 3, ... of the truth frame (the centre
// field holds the even ones), over the window (x0, y0, w, h) of field rows.
double missingLinesPsnr(const scene::Image& missing, const scene::Image& truthFrame, int x0, int y0, int w, int h) {
  return lumaPsnr(missing, scene::fieldOf(truthFrame, 1), x0, y0, w, h);
}

const scene::Image& photo() {
  static const scene::Image p = scene::photoSource("astronaut.png", 150, 40, 240, 240);
  return p;
}

// ---- Two-times cores -------------------------------------------------------------------------
// Seven frames of 60 x 60 on the two-times grid, moving (1.5, 0.5) frame samples a frame: the
// neighbours carry the half-sample phases, displaced by a whole-sample global motion.
constexpr int kTw = 60, kTh = 60, kTox = 24, kToy = 24, kTmx = 3, kTmy = 1;

struct TwoTimesScene {
  std::vector<scene::Image> frames = scene::window(photo(), 7, kTw, kTh, 2, kTox, kToy, kTmx, kTmy);
  scene::Image truth = scene::crop(photo(), kTox, kToy, 2 * kTw, 2 * kTh);
};

const float kLowSpread[4] = {0.5f, 0.5f, 0.5f, 0.5f}, kSpread[4] = {8, 8, 8, 8};
const float kLowRef[4] = {0.02f, 0.02f, 0.02f, 0.02f};
const int kBands[2] = {1, 2};

// temporalShare: both kinds, temporal candidates only, spatial candidates only.
struct ShareCase {
  float share;
  double bar, barEx;
};

TEST(MultiFrameScenes, TwoTimesCoresFetchTheMovedHalfSamples) {
  const TwoTimesScene s;
  const float chroma[4] = {1, 1, 1, 1}, sigma[4] = {1.2f, 1.2f, 1.2f, 1.2f};
  for (const ShareCase& c : {ShareCase{0.5f, 36.9, 36.7}, {0.99f, 37.4, 37.0}, {0.01f, 33.7, 33.5}}) {
    const float shares[4] = {c.share, c.share, c.share, c.share};
    auto run = [&](bool ex, const float* spread) {
      SceneFrames f(s.frames);
      OwnedPlanes3<unsigned char> ph[4] = {{kTw, kTh}, {kTw, kTh}, {kTw, kTh}, {kTw, kTh}};
      const ImPlane3<unsigned char>* recs[4] = {&ph[0].p, &ph[1].p, &ph[2].p, &ph[3].p};
      const int r = ex ? sr_2X_NFrame_8uP3Ex(f.recs.data(), 3, ph[0].p, ph[1].p, ph[2].p, ph[3].p, spread, 1.0f,
                                             kLowRef, chroma, kBands, shares, sigma, sigma, 0)
                       : sr_2X_NFrame_8uP3(f.recs.data(), 3, ph[0].p, ph[1].p, ph[2].p, ph[3].p, spread, 1.0f, kLowRef,
                                           chroma, kBands, shares, 0);
      EXPECT_EQ(r, 1);
      return lumaPsnr(twoTimesOf(recs), s.truth, 44, 44, 2 * kTw - 88, 2 * kTh - 88);
    };
    EXPECT_NEAR(run(false, kLowSpread), 36.17, 0.01);  // the polyphase interpolation alone
    EXPECT_GT(run(false, kSpread), c.bar) << c.share;
    EXPECT_GT(run(true, kSpread), c.barEx) << c.share;
  }
}

TEST(MultiFrameScenes, LumaTwoTimesCoreFetchesTheMovedHalfSamples) {
  const TwoTimesScene s;
  for (const ShareCase& c : {ShareCase{0.5f, 34.95, 0}, {0.99f, 35.45, 0}, {0.01f, 31.75, 0}}) {
    const float shares[4] = {c.share, c.share, c.share, c.share};
    std::vector<std::unique_ptr<OwnedPlane<unsigned char>>> own;
    std::vector<ImPlane<unsigned char>> frames;
    for (const auto& im : s.frames) {
      own.push_back(std::make_unique<OwnedPlane<unsigned char>>(kTw, kTh));
      for (int y = 0; y < kTh; ++y)
        for (int x = 0; x < kTw; ++x) (*own.back())(x, y) = im.p[0].at(x, y);
      frames.push_back(own.back()->p);
    }
    OwnedPlane<unsigned char> ph[4] = {{kTw, kTh}, {kTw, kTh}, {kTw, kTh}, {kTw, kTh}};
    const ImPlane<unsigned char>* recs[4] = {&ph[0].p, &ph[1].p, &ph[2].p, &ph[3].p};
    EXPECT_EQ(sr_2X_NFrame_8u(frames.data(), 3, ph[0].p, ph[1].p, ph[2].p, ph[3].p, kSpread, 1.0f, kLowRef, kBands,
                              shares, 0),
              1);
    EXPECT_GT(lumaPsnr(twoTimesOf(recs), s.truth, 52, 52, 2 * kTw - 104, 2 * kTh - 104), c.bar) << c.share;
  }
}

TEST(MultiFrameScenes, YCbCrTwoTimesFetchesTheMovedHalfSamples) {
  const TwoTimesScene s;
  for (auto [levels, bar] : {std::pair{1, 32.7}, {4, 32.2}}) {
    SceneFrames f(s.frames);
    OwnedPlanes3<unsigned char> ph[4] = {{kTw, kTh}, {kTw, kTh}, {kTw, kTh}, {kTw, kTh}};
    const ImPlane3<unsigned char>* recs[4] = {&ph[0].p, &ph[1].p, &ph[2].p, &ph[3].p};
    EXPECT_EQ(sr_2X_7YFrameYCbCr(f.recs.data(), 3, &ph[0].p, &ph[1].p, &ph[2].p, &ph[3].p, kSpread, kLowRef, levels, 0),
              1);
    // The interpolation alone gives 29.6 dB.
    EXPECT_GT(lumaPsnr(twoTimesOf(recs), s.truth, 44, 36, 2 * kTw - 88, 2 * kTh - 72), bar) << levels;
  }
}

// ---- Temporal filters --------------------------------------------------------------------------
// Five frames with Gaussian noise of sigma 8, against the clean middle frame.
struct NoisyScene {
  std::vector<scene::Image> clean, noisy;
  NoisyScene(int w, int h, int mx, int my) : clean(scene::window(photo(), 5, w, h, 1, 80, 80, mx, my)), noisy(clean) {
    for (size_t i = 0; i < noisy.size(); ++i) scene::addNoise(noisy[i], 8.0, 70 + unsigned(i));
  }
};

struct MotionCase {
  int mx, my;
  double bar, bar2;
};

TEST(MultiFrameScenes, TemporalFilterCoreFollowsTheMotion) {
  const int w = 64, h = 64, range[2] = {4, 4}, bands[2] = {3, 6};
  const float keySigma[2] = {1.5f, 1.5f};
  for (const MotionCase& c : {MotionCase{2, 1, 36.25, 36.15}, {-1, 2, 36.1, 35.9}}) {
    const NoisyScene s(w, h, c.mx, c.my);
    EXPECT_NEAR(lumaPsnr(s.noisy[2], s.clean[2], 16, 16, w - 32, h - 32), 29.78, 0.01);
    for (bool ex : {false, true}) {
      SceneFrames f(s.noisy);
      ImPlane3<unsigned char> dst;
      const int r =
          ex ? sr_filt_NFrame_8uP3Ex(f.recs.data(), 2, &dst, 12.0f, 1.0f, 0.3f, 1.0f, bands, 0.5f, keySigma, range, 0)
             : sr_filt_NFrame_8uP3(f.recs.data(), 2, &dst, 12.0f, 1.0f, 0.3f, 1.0f, bands, 0.5f, range, 0);
      EXPECT_EQ(r, 1);
      EXPECT_GT(lumaPsnr(imageOf(dst), s.clean[2], 16, 16, w - 32, h - 32), ex ? c.bar2 : c.bar)
          << c.mx << "," << c.my << " ex " << ex;
      freePlanes3(&dst);
    }
  }
}

TEST(MultiFrameScenes, WindowTemporalFilterFollowsEachFramesMotion) {
  const int w = 56, h = 56;
  for (const MotionCase& c : {MotionCase{2, 1, 33.85, 0}, {-1, 2, 33.7, 0}}) {
    const NoisyScene s(w, h, c.mx, c.my);
    EXPECT_NEAR(lumaPsnr(s.noisy[2], s.clean[2], 8, 8, w - 16, h - 16), 30.05, 0.01);
    SceneFrames f(s.noisy);
    ImPlane3<unsigned char> dst;
    EXPECT_EQ(sr_filt_NFrameYCbCr(f.recs.data(), 2, &dst, 24.0f, 0.3f, 4, 0, 0, 0), 1);
    EXPECT_GT(lumaPsnr(imageOf(dst), s.clean[2], 8, 8, w - 16, h - 16), c.bar) << c.mx << "," << c.my;
    freePlanes3(&dst);
  }
}

// ---- Deinterlacers -------------------------------------------------------------------------
// Fields of a photograph moving whole samples and whole field rows a field period, so that the
// neighbouring fields of the other parity show the missing lines themselves.
struct FieldScene {
  std::vector<scene::Image> fields;
  scene::Image truth;
  FieldScene(int count, int w, int rows, int mx, int my)
      : fields(scene::fieldSequence(photo(), count, w, rows, 40, 40, mx, my, 0)),
        truth(scene::crop(photo(), 40, 40, w, 2 * rows)) {}
};

// bar: the missing lines; bar2: the kept (centre) lines.
const MotionCase kFieldMotions5[] = {{2, 2, 35.4, 33.6}, {-3, 2, 35.3, 33.5}, {1, -2, 35.3, 33.5}};

TEST(MultiFrameScenes, FiveFieldDeinterlacerFollowsTheMotion) {
  const int w = 64, rows = 44;
  for (const MotionCase& c : kFieldMotions5) {
    const FieldScene s(5, w, rows, c.mx, c.my);
    SceneFrames f(s.fields);  // before2, before1, kept, after1, after2
    OwnedPlanes3<unsigned char> keptOut(w, rows), missingOut(w, rows);
    EXPECT_EQ(sr_DI5YFieldYCbCr(&f.recs[2], &f.recs[1], &f.recs[0], &f.recs[3], &f.recs[4], &keptOut.p, &missingOut.p,
                                0, 10.0f, 10.0f, 0.3f, 0.02f, 0),
              1);
    // The interpolation alone gives 33.6 dB.
    EXPECT_GT(missingLinesPsnr(imageOf(missingOut.p), s.truth, 20, 14, w - 40, rows - 28), c.bar) << c.mx << c.my;
    EXPECT_GT(lumaPsnr(imageOf(keptOut.p), scene::fieldOf(s.truth, 0), 20, 14, w - 40, rows - 28), c.bar2)
        << c.mx << c.my;
  }
}

TEST(MultiFrameScenes, NineFieldDeinterlacerFollowsTheMotion) {
  const int w = 80, rows = 52;
  for (const MotionCase& c : {MotionCase{2, 2, 43.4, 42.45}, {-3, 2, 43.0, 42.4}, {1, -2, 43.0, 42.4}}) {
    const FieldScene s(9, w, rows, c.mx, c.my);
    SceneFrames f(s.fields);  // prev4 .. prev1, centre, next1 .. next4
    const auto& r = f.recs;
    OwnedPlanes3<unsigned char> centreOut(w, rows), betweenOut(w, rows);
    EXPECT_EQ(sr_DI9YFieldYCbCr(&r[4], &r[3], &r[2], &r[1], &r[0], &r[5], &r[6], &r[7], &r[8], &centreOut.p,
                                &betweenOut.p, 0, 10.0f, 10.0f, 0.3f, 0.02f, 4),
              1);
    // The interpolation alone gives 31.5 dB.
    EXPECT_GT(missingLinesPsnr(imageOf(betweenOut.p), s.truth, 28, 18, w - 56, rows - 36), c.bar) << c.mx << c.my;
    EXPECT_GT(lumaPsnr(imageOf(centreOut.p), scene::fieldOf(s.truth, 0), 28, 18, w - 56, rows - 36), c.bar2)
        << c.mx << c.my;
  }
}

TEST(MultiFrameScenes, FieldDeinterlacingCoresFollowTheMotion) {
  const int w = 96, rows = 84;
  // bar: the one-plane core; bar2: the three-plane core.
  for (const MotionCase& c : {MotionCase{2, 2, 35.3, 46.25}, {-3, 2, 35.1, 46.3}, {1, -2, 35.1, 46.3}}) {
    const FieldScene s(9, w, rows, c.mx, c.my);
    auto run = [&](float spread, float balance, bool three) {
      SceneFrames f(s.fields);  // prev4 .. prev1, centre, next1 .. next4
      const auto& r = f.recs;
      OwnedPlanes3<unsigned char> centreOut(w, rows), betweenOut(w, rows);
      const float sigmas[2] = {1.0f, 1.0f};
      if (three) {
        EXPECT_EQ(sr_DI5Field_8uP3(&r[4], &r[3], &r[2], &r[1], &r[0], &r[5], &r[6], &r[7], &r[8], &centreOut.p,
                                   &betweenOut.p, spread, 0.02f, 1.0f, 3, balance, sigmas, 0),
                  1);
      } else {
        std::vector<ImPlane<unsigned char>> y;
        for (const auto& p : r) y.push_back(ImPlane<unsigned char>{p.p0, p.step, p.size});
        ImPlane<unsigned char> co = centreOut.view(0), bo = betweenOut.view(0);
        EXPECT_EQ(sr_DI5Field_8u(&y[4], &y[3], &y[2], &y[1], &y[0], &y[5], &y[6], &y[7], &y[8], &co, &bo, spread, 0.02f,
                                 3, balance, 0),
                  1);
      }
      return missingLinesPsnr(imageOf(betweenOut.p), s.truth, 32, 32, w - 64, rows - 64);
    };
    EXPECT_NEAR(run(0.4f, 0.5f, false), 35.60, 0.01);  // the line average alone
    EXPECT_GT(run(10.0f, 0.5f, false), c.bar) << c.mx << c.my;
    EXPECT_GT(run(10.0f, 0.01f, false), 35.85) << c.mx << c.my;  // spatial candidates only
    EXPECT_GT(run(10.0f, 0.5f, true), c.bar2) << c.mx << c.my;
  }
}

}  // namespace
