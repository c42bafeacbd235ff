// Two-times frame class in a small graph: the luma equals the tile driver over the same grid,
// readiness, progress polling and stops, the tile grid, sharpening, chroma modes and their
// fallbacks, edge replication, and results that do not depend on the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "framegraph.h"
#include "imaging/convert.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxvideo/drivers/srtiledrivers.h"

namespace {

// Seven input frames of w x h feed one node whose planes are 2w x 2h. The settings here are a
// baseline that each test changes before it computes.
template <class T>
struct TwoTimesGraph : NodeGraph<CFrame2XP<T>, T> {
  Frame2XParams params;
  TwoTimesGraph(int w, int h) : NodeGraph<CFrame2XP<T>, T>(7, w, h, 2 * w, 2 * h, 31) {
    params.offGridSpread = params.gridSpread = 6;
    params.temporalShare = 0.5f;
    params.lumaGain = 1;
    params.sharpen = 1;
    params.bandLevels = 3;
    // The node keeps a pointer to this object's own params, so a change to g.params takes effect
    // at the next computeFrame. A copied graph would still point at the first one's params.
    this->node.params = &params;
    this->node.doChroma = 1;
  }
  // Flattens plane k row by row, so output pixel (x, y) is at index y * 2W + x. The sharpening
  // test relies on this order.
  std::vector<T> plane(int k) const {
    std::vector<T> v;
    for (int y = 0; y < 2 * this->H; ++y)
      for (int x = 0; x < 2 * this->W; ++x) v.push_back(this->at(k, x, y));
    return v;
  }
};

// Counts its calls and answers `stopAt` from that call on.
struct Poll {
  int calls = 0, stopAt = 1 << 30, answer = 7;
  // The call is counted before the comparison, so stopAt = 1 answers on the very first poll. The
  // default of 1 << 30 is far above the polls made here, so such a Poll only counts.
  static int fn(void* user) {
    auto* p = static_cast<Poll*>(user);
    return ++p->calls >= p->stopAt ? p->answer : 0;
  }
};

template <class T>
void expectLumaOfTheTileDriver() {
  TwoTimesGraph<T> g(48, 40);
  ASSERT_EQ(g.node.updateFrame(10), 0);
  EXPECT_EQ(g.node.frameIndex, 10);
  // The same tiles (4 x 4 of 14 x 12) through the driver, then the edge replication.
  ImPlane<T> expected;
  allocPlane(expected, 96, 80);
  ImPlane<T>* planes[7];
  for (int i = 0; i < 7; ++i) planes[i] = &g.input(i).planes[0];
  // The node's spread of 6 is in 8-bit steps. The 16-bit driver takes it times 128, that is 768.
  const float scale = sizeof(T) == 1 ? 1.0f : 128.0f;
  const float spread[4] = {6 * scale, 6 * scale, 6 * scale, 6 * scale};
  const float ref[4] = {0.003921569f, 0.003921569f, 0.003921569f, 0.003921569f}, share[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const int bands[2] = {3, 3};
  // Tile origins are in input pixels: x = 0, 14, 28, 42 and y = 0, 12, 24, 36. The last column
  // would reach 56 of 48 and the last row 48 of 40, so the driver is handed tiles that overhang
  // the picture.
  for (int y = 0; y < 40; y += 12)
    for (int x = 0; x < 48; x += 14) {
      if constexpr (sizeof(T) == 1)
        sr_2X_FrameTile_8u(planes, 7, x, y, 14, 12, &expected, spread, 1.0f, ref, bands, share);
      else
        sr_2X_FrameTile_16s(planes, 7, x, y, 14, 12, &expected, spread, 1.0f, ref, bands, share);
    }
  // Must follow the tiles, since it copies what they wrote into the last column and the last row.
  replicatePlaneBorder(expected, 0, 1, 0, 1);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_EQ(g.at(0, x, y), expected.row(y)[x]) << x << "," << y;
  freePlane(&expected);
}

TEST(TwoTimesFrame, LumaIsTheTileDriversOverTheGridWithItsEdgeReplicated) {
  expectLumaOfTheTileDriver<unsigned char>();
  expectLumaOfTheTileDriver<short>();
}

TEST(TwoTimesFrame, ReadinessWindowSizeAndProgress) {
  TwoTimesGraph<unsigned char> g(48, 40);
  // Seven inputs need a half width of 3 (2 * 3 + 1). With 2 the update is refused before any plane
  // is written, so the planes keep their initial 7.
  g.settings.half = 2;
  EXPECT_EQ(g.node.updateFrame(10), kFrameBadWindow);
  EXPECT_EQ(g.node.frameIndex, kInvalidFrameIndex);
  for (int k = 0; k < 3; ++k)
    for (auto v : g.plane(k)) ASSERT_EQ(v, 7);

  g.settings.half = 3;
  ASSERT_EQ(g.node.updateFrame(10), 0);
  const auto full = g.plane(0);
  // Middle input not ready: invalid, planes untouched.
  for (int k = 0; k < 3; ++k) setPlane(static_cast<unsigned char>(7), g.node.planes[k]);
  g.input(3).frameIndex = -5;
  // A middle frame that is not ready is no error: the result is 0, and only frameIndex tells that
  // there is no picture.
  EXPECT_EQ(g.node.computeFrame(), 0);
  EXPECT_EQ(g.node.frameIndex, kInvalidFrameIndex);
  for (auto v : g.plane(0)) ASSERT_EQ(v, 7);
  // A neighbour not ready: spatial candidates only.
  g.input(3).frameIndex = 10;
  g.input(0).frameIndex = -1;
  ASSERT_EQ(g.node.computeFrame(), 0);
  const auto spatial = g.plane(0);
  g.input(0).frameIndex = 7;
  // With all inputs ready again, a share of 0 must give the same luma as the missing neighbour did
  // at 0.5. The comparison with full shows that the temporal part matters in this scene, so the
  // equality is not trivial.
  g.params.temporalShare = 0;
  ASSERT_EQ(g.node.computeFrame(), 0);
  EXPECT_EQ(spatial, g.plane(0));
  EXPECT_NE(spatial, full);

  // A stop at the first poll: its value, no tile, nothing else touched.
  Poll stop;
  stop.stopAt = 1;
  g.node.progress = Poll::fn;
  g.node.progressUser = &stop;
  for (int k = 0; k < 3; ++k) setPlane(static_cast<unsigned char>(7), g.node.planes[k]);
  EXPECT_EQ(g.node.computeFrame(), 7);
  for (int k = 0; k < 3; ++k)
    for (auto v : g.plane(k)) ASSERT_EQ(v, 7);
  EXPECT_EQ(stop.calls, 1);
  stop.answer = kFrameNoPicture;  // through updateFrame: invalid, but no error
  g.node.frameIndex = kInvalidFrameIndex;
  // updateFrame turns this one code into 0, so a caller has to look at frameIndex to learn that
  // the frame was not made.
  EXPECT_EQ(g.node.updateFrame(10), 0);
  EXPECT_EQ(g.node.frameIndex, kInvalidFrameIndex);

  // A 10 x 10 frame: a 4 x 4 grid of 4 x 4 tiles, every tile polled, those from 12 skipped.
  TwoTimesGraph<unsigned char> small(10, 10);
  Poll count;
  small.node.progress = Poll::fn;
  small.node.progressUser = &count;
  ASSERT_EQ(small.node.updateFrame(10), 0);
  // Tiles start at 0, 4, 8 and 12 each way. Nine of them touch the picture and the other seven lie
  // outside it, yet each is polled: 9 + 7 = 16.
  EXPECT_EQ(count.calls, 16);
}

TEST(TwoTimesFrame, SharpeningAboveOnePointZeroFive) {
  TwoTimesGraph<unsigned char> g(48, 40);
  g.params.sharpen = 1.0f;
  ASSERT_EQ(g.node.updateFrame(10), 0);
  const auto plain = g.plane(0);
  // The limit itself still leaves the picture unsharpened; only a value above it switches the
  // enhancer on.
  g.params.sharpen = 1.05f;
  ASSERT_EQ(g.node.computeFrame(), 0);
  EXPECT_EQ(g.plane(0), plain);
  g.params.sharpen = 1.06f;
  ASSERT_EQ(g.node.computeFrame(), 0);
  // The enhancer with gain 3.18 and offset 1.06 over the plain result, in units of 1/255.
  ImPlane<float> a, b;
  allocPlane(a, 96, 80);
  allocPlane(b, 96, 80);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) a.row(y)[x] = plain[y * 96 + x] * 0.003921569f;
  EnhEdge e(1.25f, 1.25f, 0.0001f, 1.0, 1.0);
  // The gain is three times the sharpen setting (3 * 1.06 = 3.18) and the offset is the setting
  // itself.
  e.gain = 3.18f;
  e.offset = 1.06f;
  e.enhance(a, b);
  int changed = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) {
      const float v = b.row(y)[x] * 255.0f;
      const int expected = static_cast<int>(std::clamp(std::nearbyint(v), 0.0f, 255.0f));
      ASSERT_EQ(g.at(0, x, y), expected) << x << "," << y;
      changed += expected != plain[y * 96 + x];
    }
  // Guards against an enhancer that does nothing, which would otherwise pass the exact comparison
  // above.
  EXPECT_GT(changed, 100);
  freePlane(&a);
  freePlane(&b);
}

TEST(TwoTimesFrame, ChromaModesMediansFallbacksAndTheBadMode) {
  TwoTimesGraph<unsigned char> g(48, 40);
  ASSERT_EQ(g.node.updateFrame(10), 0);
  // Flat planes stay flat when enlarged, so the output names the frame or median used. Mode 0
  // takes the middle input, 200. Mode 1 gives 30, the median of 10, 200, 30. Mode 2 gives 50, the
  // median of 50, 10, 200, 30, 90; over all seven it would be 30.
  const int values[7] = {1, 50, 10, 200, 30, 90, 2};
  for (int i = 0; i < 7; ++i)
    for (int k = 1; k < 3; ++k) setPlane(static_cast<unsigned char>(values[i]), g.input(i).planes[k]);
  struct Case {
    int mode, result, chroma;
  };
  for (const Case& c : {Case{0, 0, 200}, Case{1, 0, 30}, Case{2, 0, 50}, Case{3, kFrameBadChromaMode, 7}}) {
    for (int k = 0; k < 3; ++k) setPlane(static_cast<unsigned char>(7), g.node.planes[k]);
    g.params.chromaMode = c.mode;
    EXPECT_EQ(g.node.computeFrame(), c.result) << c.mode;
    for (int k = 1; k < 3; ++k)
      for (auto v : g.plane(k)) ASSERT_EQ(v, c.chroma) << c.mode;
    EXPECT_NE(g.plane(0), std::vector<unsigned char>(96 * 80, 7));  // the luma is done first
  }
  // A frame of the median without chroma: the middle frame's chroma.
  g.input(2).planeCount = 1;
  // The median is not taken over the frames that remain: one frame lacking chroma sends the whole
  // plane back to the middle input.
  g.params.chromaMode = 1;
  ASSERT_EQ(g.node.computeFrame(), 0);
  for (auto v : g.plane(1)) ASSERT_EQ(v, 200);
  // Without three planes on the node: luma only.
  g.input(2).planeCount = 3;
  g.node.planeCount = 2;
  setPlane(static_cast<unsigned char>(7), g.node.planes[1]);
  ASSERT_EQ(g.node.computeFrame(), 0);
  for (auto v : g.plane(1)) ASSERT_EQ(v, 7);
}

TEST(TwoTimesFrame, ChromaOfOneColumnOrRowAndEdgeReplication) {
  for (auto [w, h] : {std::pair{1, 6}, {6, 1}, {9, 7}}) {
    TwoTimesGraph<unsigned char> g(w, h);
    ASSERT_EQ(g.node.updateFrame(10), 0);
    const ImPlane<unsigned char>& q = g.input(3).planes[1];
    // Clamped reads let the averages be formed at the last column and row too, where no right or
    // lower neighbour exists.
    auto Q = [&](int x, int y) { return int(q.row(std::min(y, h - 1))[std::min(x, w - 1)]); };
    // In the default rounding mode halves go to the even number: 3 and 4 give 4, but 4 and 5 also
    // give 4, where (a + b + 1) >> 1 would give 5.
    auto avg = [](int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int hm = avg(Q(x, y), Q(x + 1, y)), vm = avg(Q(x, y), Q(x, y + 1));
        ASSERT_EQ(g.at(1, 2 * x, 2 * y), Q(x, y));
        if (x < w - 1) {
          ASSERT_EQ(g.at(1, 2 * x + 1, 2 * y), hm);
        }
        if (y < h - 1) {
          ASSERT_EQ(g.at(1, 2 * x, 2 * y + 1), vm) << w << "x" << h << " " << x << "," << y;
        }
        if (x < w - 1 && y < h - 1) {
          // The centre is the average of two already rounded averages, and the diagonal neighbour
          // has no part in it. With 10 here, 13 to the right and 12 below, hm is 12, vm is 11 and
          // the centre 12.
          ASSERT_EQ(g.at(1, 2 * x + 1, 2 * y + 1), avg(hm, vm));
        }
      }
    for (int k = 0; k < 3; ++k) {
      for (int y = 0; y < 2 * h; ++y) ASSERT_EQ(g.at(k, 2 * w - 1, y), g.at(k, 2 * w - 2, y));
      // The corner is left out because the column loop above has already tied it to its left
      // neighbour.
      for (int x = 0; x < 2 * w - 1; ++x) ASSERT_EQ(g.at(k, x, 2 * h - 1), g.at(k, x, 2 * h - 2));
    }
  }
}

TEST(TwoTimesFrame, OneThreadAndEightGiveTheSamePlanes) {
  const int threads = omp_get_max_threads();
  for (int bits : {8, 16}) {
    std::vector<std::vector<short>> runs;
    for (int n : {1, 8}) {
      omp_set_num_threads(n);
      std::vector<short> all;
      if (bits == 8) {
        TwoTimesGraph<unsigned char> g(48, 40);
        g.params.sharpen = 2.0f;
        g.params.chromaMode = 1;
        // EXPECT rather than ASSERT, since an early return would skip the restoring of the thread
        // count and leave later tests with this one.
        EXPECT_EQ(g.node.updateFrame(10), 0);
        for (int k = 0; k < 3; ++k)
          for (auto v : g.plane(k)) all.push_back(v);
      } else {
        TwoTimesGraph<short> g(48, 40);
        g.params.sharpen = 2.0f;
        g.params.chromaMode = 2;
        EXPECT_EQ(g.node.updateFrame(10), 0);
        for (int k = 0; k < 3; ++k)
          for (auto v : g.plane(k)) all.push_back(v);
      }
      runs.push_back(all);
    }
    EXPECT_EQ(runs[0], runs[1]) << bits;
  }
  omp_set_num_threads(threads);
}

}  // namespace
