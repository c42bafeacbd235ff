// Deinterlacing frame class: field selection and flags, the tile grid, the chroma of the
// dropped field, stops, refusals and readiness, and results that do not depend on the thread
// count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "framegraph.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/drivers/deinttile.h"
#include "vxvideo/drivers/frametiles.h"
#include "vxvideo/frames/FrameDIY.h"

namespace {

TEST(DeinterlaceFrame, FieldSelectionFlagsAndTheGrid) {
  for (int r = 0; r < 16; ++r) {
    const int m = r % 8;
    EXPECT_EQ(deintFieldSelector(r, 8, 0), m <= 2 || m >= 6 ? 1 : 0) << r;
    EXPECT_EQ(deintFieldSelector(r, 1, 0), 1);
    EXPECT_EQ(deintFieldSelector(r, 2, 0), 1);
  }
  EXPECT_EQ(deintFieldSelector(4, 8, 5), 5);
  EXPECT_EQ(deintKeptParity(1, 0), 1);
  EXPECT_EQ(deintKeptParity(1, 1), 0);
  EXPECT_EQ(deintKeptParity(0, 1), 1);
  EXPECT_EQ(deintKeptParity(0, 2), 2);
  EXPECT_EQ(deintKeptParity(0, 0), 0);
  EXPECT_EQ(frameTileGrid(720, 300, 2, 2, 4).tileH, 152);
  EXPECT_EQ(frameTileGrid(720, 290, 2, 2, 4).tileH, 148);
  const FrameTileGrid g = frameTileGrid(720, 576, 2, 2, 4);
  EXPECT_EQ(g.nx, 5);
  EXPECT_EQ(g.tileW, 146);
}

template <class T>
struct DeinterlaceGraph : NodeGraph<CFrameDIP<T>, T> {
  FrameDIParams params;
  DeinterlaceGraph(int w, int h) : NodeGraph<CFrameDIP<T>, T>(5, w, h, w, h, 41) {
    params.levelCount = 4;
    params.spread = 8;
    params.refWeight = 1;
    params.balance = 0.6f;
    this->node.params = &params;
  }
};

// Plane 0 is the middle frame's two-pixel border and the tile driver over the frame's grid,
// with the parity and field-order flags of the kept field.
template <class T>
void expectLumaOfTheTileDriver(int oddFieldFirst, int frameIndex) {
  DeinterlaceGraph<T> g(150, 130);
  g.params.oddFieldFirst = oddFieldFirst;
  g.settings.fieldPeriod = 8;
  for (auto& s : g.sources) s->mx = 2;
  ASSERT_EQ(g.node.updateFrame(frameIndex), 0);
  ImPlane<T> expected;
  allocPlane(expected, 150, 130);
  copyPlaneBorder(g.input(2).planes[0], expected, 2, 2);
  ImPlane<T>* planes[5];
  for (int i = 0; i < 5; ++i) planes[i] = &g.input(i).planes[0];
  const int parity = deintKeptParity(deintFieldSelector(frameIndex, 8, 0), oddFieldFirst);
  const float spread = 8.0f * (sizeof(T) == 1 ? 1 : 128);
  // The grid of 2 x 2 tiles of 78 x 68.
  for (int y = 0; y < 130; y += 68)
    for (int x = 0; x < 150; x += 78)
      if constexpr (sizeof(T) == 1)
        deintFieldTile_8u(planes, 5, &expected, x, y, 78, 68, parity, oddFieldFirst == 0, spread, 1.0f, 4, 0.6f);
      else
        deintFieldTile_16s(planes, 5, &expected, x, y, 78, 68, parity, oddFieldFirst == 0, spread, 1.0f, 4, 0.6f);
  for (int y = 0; y < 130; ++y)
    for (int x = 0; x < 150; ++x)
      ASSERT_EQ(g.at(0, x, y), expected.row(y)[x]) << oddFieldFirst << " " << frameIndex << ": " << x << "," << y;
  freePlane(&expected);
}

TEST(DeinterlaceFrame, LumaIsTheTileDriverOverTheGridAroundTheMiddleFramesBorder) {
  for (int odd : {0, 1})
    for (int t : {8, 11}) {  // both kept fields
      expectLumaOfTheTileDriver<unsigned char>(odd, t);
      expectLumaOfTheTileDriver<short>(odd, t);
    }
}

// An interlaced window of a photograph moving four pixels a frame sideways (the odd lines half a
// frame, two pixels, late): the lines of the other field are all in the neighbouring fields, so
// the frame rebuilt around the even field must come close to the progressive truth at that
// field's time, far above what averaging the kept lines gives. (Vertical motion of whole lines a
// field would show the same lines in every field and prove nothing.)
TEST(DeinterlaceFrame, MovingInterlacedTextureAgainstItsTruth) {
  constexpr int W = 96, H = 80;
  DeinterlaceGraph<unsigned char> g(W, H);
  g.scene = scene::photoSource("astronaut.png", 150, 30, 200, 200);
  ASSERT_GT(g.scene.width(), 0) << "python3-skimage's photographs are missing";
  // The deinterlacing pipeline's settings: a light reference weight, two levels.
  g.params.spread = 6;
  g.params.refWeight = 0.05f;
  g.params.levelCount = 2;
  g.params.balance = 0.62f;
  for (auto& s : g.sources) {
    s->mx = 4;
    s->lateRows = 1;
  }
  const int t = 10;
  ASSERT_EQ(g.node.updateFrame(t), 0);
  scene::Image truth(W, H), out(W, H), averaged(W, H);
  const ImPlane<unsigned char>& mid = g.input(2).planes[0];
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      truth.p[0].at(x, y) = g.scene.p[0].at(40 + 4 * t + x, 40 + y);
      out.p[0].at(x, y) = g.at(0, x, y);
      const int below = std::min(y + 1, H - 2 + (H % 2));
      averaged.p[0].at(x, y) =
          y % 2 == 0 ? mid.row(y)[x] : static_cast<unsigned char>((mid.row(y - 1)[x] + mid.row(below)[x] + 1) / 2);
    }
  const double lineAverage = scene::psnr(averaged, truth, 0, 4);
  EXPECT_GT(scene::psnr(out, truth, 0, 4), lineAverage + 18);
}

TEST(DeinterlaceFrame, ChromaOfTheDroppedFieldForBothParities) {
  for (int odd : {0, 1}) {  // with s = 1: parity 1, then 0
    DeinterlaceGraph<unsigned char> g(16, 100);
    g.params.oddFieldFirst = odd;
    ASSERT_EQ(g.node.updateFrame(10), 0);
    const ImPlane<unsigned char>& src = g.input(2).planes[1];
    auto s = [&](int x, int y) { return int(src.row(y)[x]); };
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool averaged = odd == 0 ? y % 2 == 1 && y <= 95 : y % 2 == 0 && y >= 2 && y <= 96;
        const int expected = averaged ? static_cast<int>(std::nearbyint((s(x, y - 1) + s(x, y + 1)) / 2.0)) : s(x, y);
        ASSERT_EQ(g.at(1, x, y), expected) << "odd first " << odd << " at " << x << "," << y;
      }
  }
}

TEST(DeinterlaceFrame, StopsRefusalsAndReadiness) {
  DeinterlaceGraph<unsigned char> g(40, 36);
  ASSERT_EQ(g.node.updateFrame(10), 0);
  const std::vector<int> chroma = [&] {
    std::vector<int> v;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 40; ++x) v.push_back(g.at(1, x, y));
    return v;
  }();
  // A stop at the first poll: the border of plane 0, the chroma as usual, result 3.
  struct Stop {
    static int fn(void*) { return 3; }
  };
  for (int k = 0; k < 3; ++k) setPlane(static_cast<unsigned char>(7), g.node.planes[k]);
  g.node.progress = Stop::fn;
  EXPECT_EQ(g.node.computeFrame(), 3);
  const ImPlane<unsigned char>& mid = g.input(2).planes[0];
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool border = x < 2 || x >= 38 || y < 2 || y >= 34;
      ASSERT_EQ(g.at(0, x, y), border ? mid.row(y)[x] : 7) << x << "," << y;
      ASSERT_EQ(g.at(1, x, y), chroma[y * 40 + x]);
    }
  g.node.progress = nullptr;

  // Middle frame not ready: invalid, untouched.
  for (int k = 0; k < 3; ++k) setPlane(static_cast<unsigned char>(7), g.node.planes[k]);
  g.input(2).frameIndex = -1;
  g.node.frameIndex = 10;
  EXPECT_EQ(g.node.computeFrame(), 0);
  EXPECT_EQ(g.node.frameIndex, kInvalidFrameIndex);
  EXPECT_EQ(g.at(0, 0, 0), 7);
  g.input(2).frameIndex = 10;

  // A neighbour not ready: as with balance 0.
  g.input(4).frameIndex = -1;
  g.node.frameIndex = 10;
  ASSERT_EQ(g.node.computeFrame(), 0);
  std::vector<int> noMotion, balance0;
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x) noMotion.push_back(g.at(0, x, y));
  g.input(4).frameIndex = 12;
  g.params.balance = 0;
  ASSERT_EQ(g.node.computeFrame(), 0);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 40; ++x) balance0.push_back(g.at(0, x, y));
  EXPECT_EQ(noMotion, balance0);

  g.settings.fieldPeriod = 0;
  g.node.frameIndex = kInvalidFrameIndex;
  EXPECT_EQ(g.node.updateFrame(11), kFrameBadFieldWindow);
  EXPECT_EQ(g.node.frameIndex, kInvalidFrameIndex);
  g.settings.fieldPeriod = 1;
  g.settings.count = 7;  // seven inputs named
  EXPECT_EQ(g.node.computeFrame(), kFrameBadFieldWindow);
}

TEST(DeinterlaceFrame, OneThreadAndEightGiveTheSamePlanes) {
  const int threads = omp_get_max_threads();
  auto run = [](auto sample, int n) {
    omp_set_num_threads(n);
    DeinterlaceGraph<decltype(sample)> g(300, 140);
    g.settings.fieldPeriod = 8;
    EXPECT_EQ(g.node.updateFrame(13), 0);
    std::vector<int> v;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 140; ++y)
        for (int x = 0; x < 300; ++x) v.push_back(g.at(k, x, y));
    return v;
  };
  EXPECT_EQ(run(static_cast<unsigned char>(0), 1), run(static_cast<unsigned char>(0), 8));
  EXPECT_EQ(run(short(0), 1), run(short(0), 8));
  omp_set_num_threads(threads);
}

}  // namespace
