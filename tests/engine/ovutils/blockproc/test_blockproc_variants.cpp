// Tests of BlockProcC3Pn, BlockProcPmPn and BlockProcPnC3.
// The block processors with signed 16-bit planes on one side: RGB to planes, planes to
// planes and planes to RGB. Same geometry and cross-fade as the RGB processor; these tests
// pin what differs: the plane scale, the signed write-back and the plane counts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blockproc_fixture.h"
#include "ovutils/blockproc/BlockProcC3Pn.h"
#include "ovutils/blockproc/BlockProcPmPn.h"
#include "ovutils/blockproc/BlockProcPnC3.h"

namespace {

void fillPlane(GIMG<float>* p, float v) {
  for (int y = 0; y < p->height; ++y) std::fill_n(p->row(y), p->width, v);
}

void copyPlane(const GIMG<float>* from, GIMG<float>* to) {
  for (int y = 0; y < from->height; ++y) std::copy_n(from->row(y), from->width, to->row(y));
}

// The same picture as 8-bit and as 16-bit (v x 128) through three destination planes and
// a fourth the caller fills from the first: an unchanged plane comes back as
// round((v + 0.49) x 2^-8 x 32768) or round((u + 0.49) x 2^-15 x 32768).
TEST(BlockProcC3Pn, PlanesOnOneScaleFromEitherDepth) {
  const int w = 613, h = 517;
  RgbImage pic8(1, w, h), pic16(3, w, h);
  pic8.randomise(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) pic16.set(x, y, c, pic8.at(x, y, c) * 128);
  for (RgbImage* src : {&pic8, &pic16}) {
    std::vector<Plane16s> out(4, Plane16s(w, h, -7));
    short* dst[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    BlockProcC3Pn p;
    // Square blocks with an overlap of 8 pixels, as the detail filter asks for them.
    ASSERT_EQ(p.init(src->type, src->data(), src->stride, 4, dst, out[0].stride, w, h, 256, 256, 8.0f / 256, nullptr,
                     nullptr, nullptr),
              1);
    ASSERT_GT(p.countX * p.countY, 1);
    bool first = true;
    while (GIMG<float>** b = p.nextBlockPlanar()) {
      if (first) {
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(b[c]->row(5)[7], pic8.at(7, 5, c) / 256.0f, 0.5f / 256) << "the 0..1 scale from either depth";
        first = false;
      }
      copyPlane(b[0], b[3]);
      EXPECT_EQ(p.setBlock(), 1);
    }
    const int offset = src->type == 1 ? 63 : 0;  // 0.49 x 128 = 62.72
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(out[c].at(x, y), static_cast<int>(pic8.at(x, y, c)) * 128 + offset)
              << x << "," << y << " type " << src->type;
        ASSERT_EQ(out[3].at(x, y), out[0].at(x, y));
      }
  }
}

TEST(BlockProcC3Pn, FullScaleSaturatesAtTheSignedRange) {
  RgbImage src(3, 20, 12);
  struct Row {
    float value;
    short want;
  };
  for (Row r : {Row{1.0f, 32767}, Row{2.0f, 32767}, Row{-1.0f, -32768}, Row{-3.0f, -32768}, Row{0.5f, 16384}}) {
    std::vector<Plane16s> out(3, Plane16s(20, 12));
    short* dst[3] = {out[0].data(), out[1].data(), out[2].data()};
    BlockProcC3Pn p;
    ASSERT_EQ(p.init(3, src.data(), src.stride, 3, dst, out[0].stride, 20, 12, 64, 64, 0.1f, nullptr, nullptr, nullptr),
              1);
    while (GIMG<float>** b = p.nextBlockPlanar()) {
      for (int c = 0; c < 3; ++c) fillPlane(b[c], r.value);
      p.setBlock();
    }
    EXPECT_EQ(out[2].at(19, 11), r.want) << r.value;
  }
}

// Source samples read as exactly s / 32768; result planes copied from them come back
// unchanged through every overlap.
TEST(BlockProcPmPn, ExactReadAndIdentityThroughOverlaps) {
  const int w = 700, h = 450;
  std::vector<Plane16s> in(2, Plane16s(w, h));
  in[0].randomise(1, -32768, 32767);
  in[1].randomise(2, -32768, 32767);
  const short* src[2] = {in[0].data(), in[1].data()};
  for (int n : {1, 2}) {
    std::vector<Plane16s> out(n, Plane16s(w, h));
    short* dst[2] = {out[0].data(), n > 1 ? out[1].data() : nullptr};
    BlockProcPmPn p;
    ASSERT_EQ(p.init(2, src, in[0].stride, n, dst, out[0].stride, w, h, 200, 200, 0.1f, nullptr, nullptr, nullptr), 1);
    while (GIMG<float>** b = p.nextBlock()) {
      for (int i = 0; i < 2; ++i)
        for (int y = 0; y < p.blockH; ++y)
          for (int x = 0; x < p.blockW; ++x)
            ASSERT_EQ(b[i]->row(y)[x], in[i].at(std::min(p.x + x, w - 1), std::min(p.y + y, h - 1)) / 32768.0f);
      for (int i = 0; i < n; ++i) copyPlane(b[i], b[2 + i]);
      p.setBlock();
    }
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].v, in[i].v) << "plane " << i << " of " << n;
  }
}

// A one-sample overlap has the weight 0.5: blocks of 16 at 0 and 15 over 31 samples. The
// signed blends round halves to even: -2.5 -> -2, 2.5 -> 2, 3.5 -> 4.
TEST(BlockProcPmPn, HalfWeightSignedBlendsRoundToEven) {
  struct Row {
    short first, second, want;
  };
  for (Row r : {Row{-2, -3, -2}, Row{2, 3, 2}, Row{2, 5, 4}, Row{-2, -5, -4}})
    for (bool across : {true, false}) {
      const int w = across ? 31 : 1, h = across ? 1 : 31;
      Plane16s in(w, h), out(w, h);
      const short* src[1] = {in.data()};
      short* dst[1] = {out.data()};
      BlockProcPmPn p;
      ASSERT_EQ(p.init(1, src, in.stride, 1, dst, out.stride, w, h, 16, 16, 0.0f, nullptr, nullptr, nullptr), 1);
      int k = 0;
      while (GIMG<float>** b = p.nextBlock()) {
        fillPlane(b[1], (k++ == 0 ? r.first : r.second) / 32768.0f);
        p.setBlock();
      }
      ASSERT_EQ(k, 2);
      EXPECT_EQ(across ? out.at(15, 0) : out.at(0, 15), r.want) << r.first << " then " << r.second;
      EXPECT_EQ(across ? out.at(14, 0) : out.at(0, 14), r.first);
      EXPECT_EQ(across ? out.at(16, 0) : out.at(0, 16), r.second);
    }
}

// Planes s in 0..32767 to RGB: 16-bit gets s back, 8-bit round(s / 128) saturated; the
// blocks of the result renderer (348, overlap 0.1) overlap in both directions.
TEST(BlockProcPnC3, PlanesToRgbThroughOverlaps) {
  const int w = 801, h = 611;
  std::vector<Plane16s> in(4, Plane16s(w, h));
  for (int i = 0; i < 4; ++i) in[i].randomise(20 + i, 0, 32767);
  const short* src[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
  for (int type : {1, 3}) {
    RgbImage out(type, w, h);
    BlockProcPnC3 p;
    ASSERT_EQ(
        p.init(4, src, in[0].stride, type, out.data(), out.stride, w, h, 348, 348, 0.1f, nullptr, nullptr, nullptr), 1);
    ASSERT_GT(p.countX, 1);
    ASSERT_GT(p.countY, 1);
    while (p.nextBlock()) EXPECT_EQ(p.setBlock(), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const int s = in[c].at(x, y);
          const unsigned want = type == 3 ? s : std::min(255, static_cast<int>(std::nearbyint(s / 128.0f)));
          ASSERT_EQ(out.at(x, y, c), want) << x << "," << y << "," << c << " type " << type;
        }
  }
}

TEST(BlockProcVariants, PlaneCountsAreChecked) {
  RgbImage rgb(1, 40, 30);
  std::vector<Plane16s> planes(7, Plane16s(40, 30));
  short* dst[7];
  const short* src[7];
  for (int i = 0; i < 7; ++i) dst[i] = planes[i].data(), src[i] = planes[i].data();
  Plane16s other(40, 30);
  short* otherDst[1] = {other.data()};
  const int stride = planes[0].stride;
  for (int count : {0, 2, 7}) {
    BlockProcC3Pn a;
    EXPECT_EQ(a.init(1, rgb.data(), rgb.stride, count, dst, stride, 40, 30, 64, 64, 0.1f, nullptr, nullptr, nullptr), 0)
        << count;
    EXPECT_EQ(a.nextBlockPlanar(), nullptr);
    EXPECT_EQ(a.setBlock(), 0);
    BlockProcPnC3 c;
    EXPECT_EQ(c.init(count, src, stride, 1, rgb.data(), rgb.stride, 40, 30, 64, 64, 0.1f, nullptr, nullptr, nullptr), 0)
        << count;
    EXPECT_EQ(c.nextBlock(), nullptr);
  }
  for (int m : {0, 7}) {
    BlockProcPmPn b;
    EXPECT_EQ(b.init(m, src, stride, 1, otherDst, stride, 40, 30, 64, 64, 0.1f, nullptr, nullptr, nullptr), 0) << m;
    EXPECT_EQ(b.init(1, src, stride, m, dst + 1, stride, 40, 30, 64, 64, 0.1f, nullptr, nullptr, nullptr), 0) << m;
    EXPECT_EQ(b.nextBlock(), nullptr);
  }
  // A destination plane that is also a source plane, and a destination image over a source plane.
  BlockProcPmPn b;
  EXPECT_EQ(b.init(2, src, stride, 1, dst + 1, stride, 40, 30, 64, 64, 0.1f, nullptr, nullptr, nullptr), 0);
  BlockProcPnC3 c;
  EXPECT_EQ(c.init(3, src, stride, 1, reinterpret_cast<unsigned char*>(dst[2]), 120, 40, 10, 64, 64, 0.1f, nullptr,
                   nullptr, nullptr),
            0);
  EXPECT_EQ(c.init(3, src, stride, 2, rgb.data(), rgb.stride, 40, 30, 64, 64, 0.1f, nullptr, nullptr, nullptr), 0)
      << "unsupported type";
}

TEST(BlockProcVariants, InitAgainWithFewerPlanesLeavesNothingBehind) {
  RgbImage rgb(3, 50, 40);
  rgb.randomise(4);
  std::vector<Plane16s> planes(6, Plane16s(50, 40));
  short* dst[6];
  for (int i = 0; i < 6; ++i) dst[i] = planes[i].data();
  BlockProcC3Pn p;
  ASSERT_EQ(
      p.init(3, rgb.data(), rgb.stride, 6, dst, planes[0].stride, 50, 40, 32, 32, 0.1f, nullptr, nullptr, nullptr), 1);
  ASSERT_NE(p.nextBlockPlanar(), nullptr);
  p.setBlock();
  ASSERT_EQ(
      p.init(3, rgb.data(), rgb.stride, 3, dst, planes[0].stride, 50, 40, 32, 32, 0.1f, nullptr, nullptr, nullptr), 1);
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(p.planes[i], nullptr) << i;
    EXPECT_EQ(p.strips[i], nullptr) << i;
    EXPECT_EQ(p.dstPlanes[i], nullptr) << i;
  }
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.doneX, 0);
  while (p.nextBlockPlanar()) p.setBlock();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(planes[1].at(x, y), std::min<int>(rgb.at(x, y, 1), 32767)) << x << "," << y;
}

}  // namespace
