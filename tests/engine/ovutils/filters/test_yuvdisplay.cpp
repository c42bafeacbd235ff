// YUV display rendering, the plane-set record and the int matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <random>

#include "imagecheck.h"
#include "ovutils/containers/ImPlaneSet.h"
#include "ovutils/containers/imatrix.h"
#include "ovutils/filters/YuvDisplay.h"

namespace {

using imagecheck::saturateRound;

using PlaneF = ImPlane<float>;
using Plane8 = ImPlane<unsigned char>;

// Three planes of one size, released at the end of the test.
struct Yuv {
  PlaneF y, u, v;
  PlaneRelease<PlaneF> ry{y}, ru{u}, rv{v};
  Yuv(int w, int h) {
    allocPlane(y, w, h);
    allocPlane(u, w, h);
    allocPlane(v, w, h);
  }
  void fill(float fy, float fu, float fv) {
    setPlane(fy, y);
    setPlane(fu, u);
    setPlane(fv, v);
  }
  // Multiples of 1/4 keep every gain and offset step of the tests exact in float.
  void randomise(unsigned seed) {
    std::mt19937 rng(seed);
    for (PlaneF* p : {&y, &u, &v})
      for (int r = 0; r < p->size.height; ++r)
        for (int x = 0; x < p->size.width; ++x) p->row(r)[x] = static_cast<float>(rng() % 1200) * 0.25f - 20.0f;
  }
};

const unsigned char* px(const Plane8& p, int x, int y) { return p.row(y) + 3 * x; }

TEST(YuvDisplay, NeutralChromaGivesGreyAtThePlanesSize) {
  Yuv in(37, 11);
  in.fill(100.0f, 128.0f, 128.0f);
  YuvDisplay d;
  Plane8 out;
  PlaneRelease<Plane8> r(out);
  d.render(in.y, in.u, in.v, out);
  ASSERT_EQ(out.size, ImSize(37, 11));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(px(out, x, y)[c], 100);
}

// Gains, offsets and the window against the per-pixel formula.
TEST(YuvDisplay, WindowGainsAndOffsetsMatchTheFormula) {
  Yuv in(64, 80);
  in.randomise(3);
  YuvDisplay d;
  d.yGain = 0.5f;
  d.yOffset = 10.0f;
  d.chromaGain = 0.75f;
  d.uOffsetScale = 0.5f;
  d.region = ImRect(10, 20, 30, 40);
  Plane8 out;
  PlaneRelease<Plane8> r(out);
  d.render(in.y, in.u, in.v, out);
  ASSERT_EQ(out.size, ImSize(30, 40));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 30; ++x) {
      const int sx = x + 10, sy = y + 20;
      const double l = saturateRound<unsigned char>(in.y.row(sy)[sx] * 0.5 + 10.0);
      const double u = saturateRound<unsigned char>(in.u.row(sy)[sx] * 0.75 + 128.0 * (1.0 - 0.75 * 0.5)) - 128.0;
      const double v = saturateRound<unsigned char>(in.v.row(sy)[sx] * 0.75 + 128.0 * (1.0 - 0.75)) - 128.0;
      const unsigned char* p = px(out, x, y);
      ASSERT_EQ(p[0], saturateRound<unsigned char>(l + 1.140 * v)) << x << "," << y;
      ASSERT_EQ(p[1], saturateRound<unsigned char>(l - 0.394 * u - 0.581 * v)) << x << "," << y;
      ASSERT_EQ(p[2], saturateRound<unsigned char>(l + 2.032 * u)) << x << "," << y;
    }
}

TEST(YuvDisplay, ZeroChromaGainGivesGrey) {
  Yuv in(9, 4);
  in.randomise(5);
  YuvDisplay d;
  d.chromaGain = 0.0f;
  Plane8 out;
  PlaneRelease<Plane8> r(out);
  d.render(in.y, in.u, in.v, out);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      const unsigned char* p = px(out, x, y);
      ASSERT_EQ(p[0], saturateRound<unsigned char>(in.y.row(y)[x]));
      ASSERT_EQ(p[1], p[0]);
      ASSERT_EQ(p[2], p[0]);
    }
}

// Each stretch runs along one axis only: a pattern that varies across the other axis comes
// out as exact copies of the unstretched rows (or columns), the cubic weights at the
// quarter positions of a factor of 2 summing exactly to 1.
TEST(YuvDisplay, AspectStretchesOneAxis) {
  const struct {
    float aspect;
    ImSize size;
    bool rowsRepeat;  // the pattern varies along x, rows are copies
  } cases[] = {{0.5f, {100, 100}, true}, {2.0f, {200, 50}, false}, {1.00005f, {100, 50}, true}};
  for (auto c : cases) {
    Yuv in(100, 50);
    in.fill(0.0f, 128.0f, 128.0f);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 100; ++x) in.y.row(y)[x] = static_cast<float>(c.rowsRepeat ? (x * 37) % 256 : (y * 41) % 256);
    YuvDisplay d;
    Plane8 flat, out;
    PlaneRelease<Plane8> r1(flat), r2(out);
    d.render(in.y, in.u, in.v, flat);
    d.aspect = c.aspect;
    d.render(in.y, in.u, in.v, out);
    ASSERT_EQ(out.size, c.size) << c.aspect;
    for (int y = 0; y < c.size.height; ++y)
      for (int x = 0; x < c.size.width; ++x) {
        const unsigned char* want = c.rowsRepeat ? px(flat, x, 0) : px(flat, 0, y);
        ASSERT_TRUE(std::equal(want, want + 3, px(out, x, y))) << c.aspect << " at " << x << "," << y;
      }
  }
}

TEST(YuvDisplay, KeepsAMatchingOutputBlock) {
  Yuv in(16, 8);
  in.fill(50.0f, 128.0f, 128.0f);
  YuvDisplay d;
  Plane8 out;
  PlaneRelease<Plane8> r(out);
  allocPlane(out, 16, 8, 3);
  unsigned char* block = out.data;
  d.render(in.y, in.u, in.v, out);
  EXPECT_EQ(out.data, block);
  d.aspect = 2.0f;
  d.render(in.y, in.u, in.v, out);
  EXPECT_EQ(out.size, ImSize(32, 8));
  EXPECT_EQ(px(out, 31, 7)[0], 50);
}

TEST(YuvDisplay, RefusesWindowsOutsideThePlanesAndUnusableAspects) {
  Yuv in(20, 10);
  in.fill(1.0f, 2.0f, 3.0f);
  Yuv small(20, 9);
  Plane8 out;
  PlaneRelease<Plane8> r(out);
  allocPlane(out, 4, 4, 3);
  setPlane<unsigned char>(7, {out.data, out.step, {12, 4}});
  const unsigned char* block = out.data;
  auto refused = [&](const YuvDisplay& d, const PlaneF& u) {
    try {
      YuvDisplay(d).render(in.y, u, in.v, out);
    } catch (int code) {
      return code == errDisplayWindow;
    }
    return false;
  };
  const ImRect windows[] = {{11, 0, 10, 10}, {0, 1, 20, 10}, {-1, 0, 5, 5}, {0, 0, -3, 4}};
  for (const ImRect& w : windows) {
    YuvDisplay d;
    d.region = w;
    EXPECT_TRUE(refused(d, in.u)) << w.x << "," << w.y << " " << w.width << "x" << w.height;
  }
  EXPECT_TRUE(refused(YuvDisplay(), small.u));  // the whole of Y does not fit in U
  for (float a : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    YuvDisplay d;
    d.aspect = a;
    EXPECT_TRUE(refused(d, in.u)) << a;
  }
  EXPECT_EQ(out.data, block);
  EXPECT_EQ(out.size, ImSize(4, 4));
  EXPECT_EQ(out.data[0], 7);
}

TEST(YuvDisplay, ReleasesItsWorkPlanesWhenMemoryRunsOut) {
  Yuv in(32, 16);
  in.fill(90.0f, 128.0f, 128.0f);
  YuvDisplay d;
  d.aspect = 0.5f;
  Plane8 out;
  PlaneRelease<Plane8> r(out);
  // Six work planes, the output and the resize scratch: fail each in turn.
  for (int after = 0; after < 8; ++after) {
    freePlane(&out);
    imaging::injectAllocFailures(1, after);
    EXPECT_THROW(d.render(in.y, in.u, in.v, out), MemoryException) << after;
    imaging::injectAllocFailures(0);
  }
  d.render(in.y, in.u, in.v, out);
  EXPECT_EQ(out.size, ImSize(32, 32));
  EXPECT_EQ(px(out, 31, 31)[2], 90);
}

TEST(ImPlaneSet, HalvesTowardZeroAndOwnsItsEntries) {
  ImPlaneSet empty(7, 5, 3, 42);
  EXPECT_EQ(empty.halfWidth, 3);
  EXPECT_EQ(empty.halfHeight, 2);
  EXPECT_EQ(empty.tag, 42);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(empty.planes0[i], nullptr);
    EXPECT_EQ(empty.planes1[i], nullptr);
    EXPECT_EQ(empty.planes2[i], nullptr);
  }
  // Filled entries, with and without blocks, are released with the set (checked by the
  // sanitizer build's leak check).
  ImPlaneSet set(8, 6, 2, 0);
  set.planes0[0] = new ImPlane<unsigned char>;
  allocPlane(*set.planes0[0], set.width, set.height);
  set.planes1[1] = new ImPlane<unsigned char>;
  allocPlane(*set.planes1[1], set.halfWidth, set.halfHeight);
  set.planes2[1] = new ImPlane<unsigned char>;
  EXPECT_THROW(ImPlaneSet(8, 6, -1, 0), std::bad_array_new_length);
}

TEST(IMatrix, SizesAndRefusedSizes) {
  imatrix m(3, 4);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 4);
  std::fill_n(m.data, 12, 5);
  imatrix none(0, 7);
  EXPECT_NE(none.data, nullptr);
  EXPECT_THROW(imatrix(-1, 4), std::bad_array_new_length);
  // Two negative sizes make a positive product: still refused.
  EXPECT_THROW(imatrix(-2, -3), std::bad_array_new_length);
}

}  // namespace
