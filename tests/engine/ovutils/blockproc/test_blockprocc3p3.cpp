// The RGB block processor: block geometry and order, the block reads, the cross-fade
// weights and the write-back, identity passes in every configuration the filters use, and
// the strip's memory and guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blockproc_fixture.h"
#include "imaging/alloc.h"
#include "ovutils/blockproc/BlockProcC3P3.h"

namespace {

// Runs the RGB block processor from a source image to a destination image and compares the outcome
// with expected samples. A test binds the two images with initOn; walk then fetches a block, lets
// a callback change it and sets it, until no block is left. Between those calls the processor
// carries the state: the current origin in x and y and the progress of the blend in doneX.
// Fetching, changing and setting must come in that order, and some tests break it on purpose. The
// Config rows give the identity test both block layouts.
struct Config {
  bool planar;
  int request;
  float overlap;
};
// Tone pass, noise pass and the tiled denoise interface.
const Config kLive[] = {{false, 1024, 0.015625f}, {false, 2048, 0.4f}, {true, 512, 0.08203125f}};

// Runs every block through `process` (which may change it) and back; returns the block
// origins in delivery order.
template <class F>
std::vector<std::pair<int, int>> walk(BlockProcC3P3& p, F&& process) {
  std::vector<std::pair<int, int>> at;
  for (;;) {
    // The fetch has to match the layout chosen at construction: the other call returns null and
    // would end the walk at once. The callback receives both forms, with null for the one not in
    // use.
    if (p.planar) {
      GIMG<float>** b = p.nextBlockPlanar();
      if (!b) break;
      process(b, static_cast<IMG3<float>*>(nullptr));
    } else {
      IMG3<float>* b = p.nextBlock();
      if (!b) break;
      process(static_cast<GIMG<float>**>(nullptr), b);
    }
    at.emplace_back(p.x, p.y);
    EXPECT_EQ(p.setBlock(), 1);
  }
  return at;
}

std::vector<std::pair<int, int>> passThrough(BlockProcC3P3& p) {
  return walk(p, [](GIMG<float>**, IMG3<float>*) {});
}

// Sets every sample of the current block to v.
void fillBlock(GIMG<float>** planes, IMG3<float>* block, float v) {
  // walk passes just one of the two pointers, and that one tells the layout. The fill uses the
  // block's own size, so it also covers the part beyond a small image.
  if (block)
    for (int y = 0; y < block->height; ++y) std::fill_n(block->row(y), 3 * block->width, v);
  else
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < planes[c]->height; ++y) std::fill_n(planes[c]->row(y), planes[c]->width, v);
}

// Width and height come from src alone, so dst must be at least as large. One request serves both
// axes, and the null callbacks make the strip come from the heap.
int initOn(BlockProcC3P3& p, RgbImage& src, RgbImage& dst, int request, float overlap) {
  return p.init(src.type, src.data(), src.stride, dst.data(), dst.stride, src.w, src.h, request, request, overlap,
                nullptr, nullptr, nullptr);
}

// The expected sizes are multiples of 16. A single block is the extent rounded up, 1000 to 1008;
// with several, the size may fall below the request (784 for 1024) or exceed it (544 for 512).
// Step x (count - 1) + size usually reaches the end, as 998 x 9 + 1024 = 10006 does for 10000, but
// 3072 with 1024 gives 1008 x 2 + 1024 = 3040, which is 32 short.
TEST(BlockGeometry, SizesStepsAndCounts) {
  struct Row {
    int extent, request;
    float overlap;
    int count, size, step;
  };
  const Row rows[] = {
      {1000, 1024, 0.015625f, 1, 1008, 1008},  {1536, 1024, 0.015625f, 2, 784, 768},
      {2000, 1024, 0.015625f, 2, 1024, 1008},  {3024, 1024, 0.015625f, 3, 1024, 1001},
      {10000, 1024, 0.015625f, 10, 1024, 998}, {3072, 1024, 0.015625f, 3, 1024, 1008},
      {3072, 2048, 0.4f, 2, 2560, 1536},       {10000, 2048, 0.4f, 8, 2048, 1137},
      {1000, 512, 0.08203125f, 2, 544, 512},   {1535, 512, 0.08203125f, 4, 512, 342},
      {100, 512, 0.08203125f, 1, 112, 112},    {60, 2048, 0.4f, 1, 64, 64},
      {1, 1024, 0.015625f, 1, 16, 16},
  };
  for (const Row& r : rows) {
    int size = -1, step = -1;
    EXPECT_EQ(blockGeometry(r.extent, r.request, r.overlap, &size, &step), r.count) << r.extent << "/" << r.request;
    EXPECT_EQ(size, r.size) << r.extent << "/" << r.request;
    EXPECT_EQ(step, r.step) << r.extent << "/" << r.request;
  }
  int size = -1, step = -1;
  for (int extent : {0, -5}) {
    EXPECT_EQ(blockGeometry(extent, 1024, 0.1f, &size, &step), 0);
    EXPECT_EQ(size, 0);
  }
  // An overlap must be at least 0 and below 1; at 1 the blocks would not advance. NAN makes
  // ordered comparisons false, so it is caught by testing for the good range, not for bad values.
  EXPECT_EQ(blockGeometry(100, 0, 0.1f, &size, &step), 0);
  EXPECT_EQ(blockGeometry(100, 16, 1.0f, &size, &step), 0);
  EXPECT_EQ(blockGeometry(100, 16, -0.1f, &size, &step), 0);
  EXPECT_EQ(blockGeometry(100, 16, NAN, &size, &step), 0);
}

// Block origins along each axis, by walking a one-sample-thick image in both directions.
TEST(BlockOrder, OriginsAlongBothAxes) {
  // The last block is pulled back so that it ends on the last sample: 2000 - 1024 = 976 where the
  // step alone gives 1008, and 1536 - 784 = 752 where it gives 768.
  struct Row {
    int extent, request;
    float overlap;
    std::vector<int> origins;
  };
  const Row rows[] = {
      {1000, 1024, 0.015625f, {0}},
      {1536, 1024, 0.015625f, {0, 752}},
      {2000, 1024, 0.015625f, {0, 976}},
      {3024, 1024, 0.015625f, {0, 1001, 2000}},
      // The shortened step delivers one block more than counted.
      {3072, 1024, 0.015625f, {0, 1008, 2016, 2048}},
      {3072, 2048, 0.4f, {0, 512}},
      {1000, 512, 0.08203125f, {0, 456}},
      {1535, 512, 0.08203125f, {0, 342, 684, 1023}},
  };
  for (const Row& r : rows) {
    for (bool across : {true, false}) {
      RgbImage src(1, across ? r.extent : 1, across ? 1 : r.extent), dst = src;
      // dst was copied before this fill, so the comparison below can succeed only if the walk has
      // written the picture.
      src.randomise(r.extent);
      BlockProcC3P3 p(false);
      ASSERT_EQ(initOn(p, src, dst, r.request, r.overlap), 1);
      std::vector<int> got;
      for (auto [x, y] : passThrough(p)) got.push_back(across ? x : y);
      EXPECT_EQ(got, r.origins) << r.extent << "/" << r.request << (across ? " across" : " down");
      EXPECT_TRUE(dst.samePixels(src));
    }
  }
  // Rows come one after the other, left to right inside each: 2000 x 1536 gives 2 x 2 blocks.
  RgbImage src(1, 2000, 1536), dst = src;
  BlockProcC3P3 p(false);
  ASSERT_EQ(initOn(p, src, dst, 1024, 0.015625f), 1);
  EXPECT_EQ(p.countX, 2);
  EXPECT_EQ(p.countY, 2);
  EXPECT_EQ(passThrough(p), (std::vector<std::pair<int, int>>{{0, 0}, {976, 0}, {0, 752}, {976, 752}}));
}

TEST(BlockOrder, WrongModeRepeatsAndAdvance) {
  RgbImage src(1, 2000, 20), dst = src;
  BlockProcC3P3 p(true);
  ASSERT_EQ(initOn(p, src, dst, 1024, 0.015625f), 1);
  EXPECT_EQ(p.nextBlock(), nullptr) << "interleaved call on a planar processor";
  ASSERT_NE(p.nextBlockPlanar(), nullptr);
  // The repeat holds while no block has been set. After a first set, a fetch moves on even when
  // the block before it was skipped, which OutOfOrderSetWritesNothing relies on.
  ASSERT_NE(p.nextBlockPlanar(), nullptr) << "nothing set yet: the first block again";
  EXPECT_EQ(p.x, 0);
  p.setBlock();
  ASSERT_NE(p.nextBlockPlanar(), nullptr);
  EXPECT_EQ(p.x, 976);

  BlockProcC3P3 q(false);
  ASSERT_EQ(initOn(q, src, dst, 1024, 0.015625f), 1);
  EXPECT_EQ(q.nextBlockPlanar(), nullptr);
  // advanceBlock moves the origin without a block having been fetched. At the last block it
  // returns 0 and leaves x alone.
  EXPECT_EQ(q.advanceBlock(), 1);
  EXPECT_EQ(q.x, 976);
  EXPECT_EQ(q.advanceBlock(), 0);
  EXPECT_EQ(q.x, 976);
}

// The 100 x 60 image is smaller than its block of 112 x 64. Columns 100 to 111 must repeat column
// 99, and rows 60 to 63 must repeat row 59.
TEST(BlockRead, OffsetScaleAndEdgeReplication) {
  for (int type : {1, 3}) {
    for (bool planar : {false, true}) {
      RgbImage src(type, 100, 60), dst = src;
      src.randomise(7);
      const unsigned top = type == 1 ? 255 : 32768;
      src.set(0, 0, 0, 0);
      src.set(1, 0, 2, top);
      BlockProcC3P3 p(planar);
      ASSERT_EQ(initOn(p, src, dst, 2048, 0.4f), 1);
      ASSERT_EQ(p.blockW, 112);
      ASSERT_EQ(p.blockH, 64);
      GIMG<float>** planes = planar ? p.nextBlockPlanar() : nullptr;
      IMG3<float>* block = planar ? nullptr : p.nextBlock();
      ASSERT_TRUE(planes || block);
      auto sample = [&](int x, int y, int c) { return planar ? planes[c]->row(y)[x] : block->row(y)[3 * x + c]; };
      const float s = type == 1 ? 256.0f : 32768.0f;
      // The reader adds 0.49 of a level before scaling: an 8-bit 0 becomes 0.49 / 256, about
      // 0.0019, and 255 becomes 255.49 / 256, about 0.998, so 8-bit white stays below 1.
      EXPECT_FLOAT_EQ(sample(0, 0, 0), 0.49f / s);
      EXPECT_FLOAT_EQ(sample(1, 0, 2), (static_cast<float>(top) + 0.49f) / s);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 112; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_FLOAT_EQ(sample(x, y, c),
                            (static_cast<float>(src.at(std::min(x, 99), std::min(y, 59), c)) + 0.49f) / s)
                << x << "," << y << " type " << type << (planar ? " planar" : "");
    }
  }
}

TEST(CrossFadeWeights, FixedShortOverlapsAndTheBlackmanCurve) {
  // Length 0 still yields one weight, not an empty list. Up to length 3 the weights are (i + 1) /
  // (L + 1), so neither end is 0 or 1; from 4 on the curve takes over.
  EXPECT_EQ(crossFadeWeights(0, -0.05f), std::vector<float>{1.0f});
  EXPECT_EQ(crossFadeWeights(1, -0.05f), std::vector<float>{0.5f});
  EXPECT_EQ(crossFadeWeights(2, -0.05f), (std::vector<float>{0.33333f, 0.66667f}));
  EXPECT_EQ(crossFadeWeights(3, -0.05f), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(crossFadeWeights(4, -0.05f), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));

  const std::vector<float> w8 = crossFadeWeights(8, -0.05f);
  // Weights i and 6 - i add up to 1, as 0.0474 + 0.9526 do. Index 7 is a further 1, so the new
  // block has fully taken over before the overlap ends.
  const float want8[] = {0, 0.0474f, 0.217f, 0.5f, 0.783f, 0.9526f, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(w8[i], want8[i], 5e-4) << i;

  const std::vector<float> w48 = crossFadeWeights(48, -0.05f);
  ASSERT_EQ(w48.size(), 48u);
  EXPECT_EQ(w48[0], 0.0f);
  EXPECT_NEAR(w48[1], 0.0002, 5e-5);
  EXPECT_NEAR(w48[2], 0.0008, 5e-5);
  EXPECT_NEAR(w48[3], 0.0022, 5e-5);
  EXPECT_LT(w48[22], 0.5f);
  EXPECT_GT(w48[23], 0.5f);
  EXPECT_NEAR(w48[45], 0.9998, 5e-5);
  EXPECT_EQ(w48[46], 1.0f);
  EXPECT_EQ(w48[47], 1.0f);
  for (int i = 1; i < 48; ++i) EXPECT_GE(w48[i], w48[i - 1]);

  // Without a window, and where the window leaves nothing to sum (which would divide zero
  // by zero): the straight line i / (L - 1).
  const std::vector<float> line = crossFadeWeights(5, 0.0f);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(line[i], i / 4.0f);
  const std::vector<float> flat = crossFadeWeights(4, -2.0f);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(flat[i], i / 3.0f);
}

// An untouched block must survive both conversions and the blends. The reader's 0.49 is taken off
// again before rounding, and mixing two equal samples gives that same sample whatever the weight.
TEST(BlockPass, IdentityReturnsTheSourceExactly) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 1300}, {37, 23}, {613, 517}, {2047, 1201}, {3001, 2001}};
  for (Size sz : sizes)
    for (int type : {1, 3}) {
      RgbImage src(type, sz.w, sz.h), dst(type, sz.w, sz.h);
      src.randomise(sz.w * 7 + sz.h + type);
      for (const Config& cfg : kLive) {
        // Cleared for each configuration, or the picture left by the one before could pass for
        // this one's output.
        std::fill(dst.bytes.begin(), dst.bytes.end(), 0);
        BlockProcC3P3 p(cfg.planar);
        ASSERT_EQ(initOn(p, src, dst, cfg.request, cfg.overlap), 1);
        passThrough(p);
        EXPECT_TRUE(dst.samePixels(src)) << sz.w << "x" << sz.h << " type " << type << " blocks " << cfg.request
                                         << (cfg.planar ? " planar" : "");
      }
    }
}

// Two blocks side by side (or one above the other) overlapping by 48: the first set to 0,
// the second to full scale; the overlap shows the weights.
TEST(WriteBack, OverlapsFadeWithTheWeights) {
  const std::vector<float> w = crossFadeWeights(48, -0.05f);
  for (bool across : {true, false})
    for (bool planar : {false, true}) {
      RgbImage src(3, across ? 2000 : 3, across ? 3 : 2000), dst = src;
      BlockProcC3P3 p(planar);
      ASSERT_EQ(initOn(p, src, dst, 1024, 0.015625f), 1);
      int n = 0;
      walk(p, [&](GIMG<float>** planes, IMG3<float>* block) { fillBlock(planes, block, n++ == 0 ? 0.0f : 1.0f); });
      ASSERT_EQ(n, 2);
      for (int i = 0; i < 2000; ++i) {
        // The overlap runs from 976, the second block's origin, to 1023, the last sample of the
        // first block; u counts into these 48 samples.
        const int u = i - 976;
        // Columns blend the float block, full scale less the 0.49 of a level that the block
        // reader would have added; rows blend the samples already rounded to 0 and 32768.
        const float top = across ? 32768.0f - 0.49f : 32768.0f;
        // The weight belongs to the newer block. At u = 46 it is 1: across, 32768 - 0.49 =
        // 32767.51 rounds to 32768, and down the result is 32768 directly.
        const unsigned want = u < 0 ? 0 : u >= 48 ? 32768 : static_cast<unsigned>(std::nearbyint(w[u] * top));
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(across ? dst.at(i, 1, c) : dst.at(1, i, c), want) << i << (across ? " across" : " down");
      }
      EXPECT_EQ(across ? dst.at(976, 0, 0) : dst.at(0, 976, 0), 0u) << "weight 0 keeps the old output";
    }
}

// A one-column overlap (weight 0.5): blocks of 16 at 0 and 15 on 31 samples, holding 9.51
// and 12.51 levels once the reader's offset is taken off. Columns blend in float before
// rounding (11.01 gives 11); rows blend the rounded samples 10 and 13, and the half rounds to
// even (12).
TEST(WriteBack, HalfWeightOverlapRounds) {
  for (bool across : {true, false}) {
    RgbImage src(1, across ? 31 : 1, across ? 1 : 31), dst = src;
    BlockProcC3P3 p(false);
    // An overlap of 0 still shares a sample here. Two blocks of 16 cover 32, one more than the 31
    // present, so the second is pulled back to 31 - 16 = 15.
    ASSERT_EQ(initOn(p, src, dst, 16, 0.0f), 1);
    const float values[] = {10.0f / 256, 13.0f / 256};
    int n = 0;
    walk(p, [&](GIMG<float>** planes, IMG3<float>* block) { fillBlock(planes, block, values[n++]); });
    ASSERT_EQ(n, 2);
    for (int i = 0; i < 31; ++i)
      EXPECT_EQ(across ? dst.at(i, 0, 1) : dst.at(0, i, 1), i < 15 ? 10u : i == 15 ? (across ? 11u : 12u) : 13u) << i;
  }
}

TEST(WriteBack, SamplesSaturateAtTheTypeRange) {
  // 1.5 x 32768 = 49152 would fit into 16 bits and 2.5 x 32768 = 81920 would not, yet both must
  // stop at 32768. The last case checks the offset: 128.5 levels less 0.49 is 128.01, which gives
  // 128.
  struct Row {
    int type;
    float value;
    unsigned want;
  };
  // 16-bit samples stop at the host's full scale 32768.
  for (Row r : {Row{3, 1.5f, 32768}, Row{3, 2.5f, 32768}, Row{3, -0.1f, 0}, Row{1, 1.5f, 255}, Row{1, -1.0f, 0},
                Row{1, 0.5f + 0.5f / 256, 128}}) {
    RgbImage src(r.type, 20, 10), dst = src;
    BlockProcC3P3 p(false);
    ASSERT_EQ(initOn(p, src, dst, 1024, 0.015625f), 1);
    walk(p, [&](GIMG<float>** planes, IMG3<float>* block) { fillBlock(planes, block, r.value); });
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(dst.at(x, y, 2), r.want) << r.type << " " << r.value;
  }
}

// Blocks start at 0, 1008, 2016 and 2048. The first ends at 1024, so setting the one at 2016 would
// leave columns 1024 to 2015 without data, and setBlock refuses.
TEST(WriteBack, OutOfOrderSetWritesNothing) {
  RgbImage src(1, 3072, 2), dst = src;
  src.randomise(3);
  BlockProcC3P3 p(false);
  ASSERT_EQ(initOn(p, src, dst, 1024, 0.015625f), 1);
  ASSERT_NE(p.nextBlock(), nullptr);
  ASSERT_EQ(p.setBlock(), 1);
  ASSERT_NE(p.nextBlock(), nullptr);
  ASSERT_NE(p.nextBlock(), nullptr);  // skips setting the block at 1008
  ASSERT_EQ(p.x, 2016);
  EXPECT_EQ(p.setBlock(), 0);
  EXPECT_EQ(p.doneX, 1024);
  // Even the first block, which was set, has not reached the destination yet: a row of blocks is
  // gathered in the strip first.
  for (unsigned char b : dst.bytes) ASSERT_EQ(b, 0);
}

TEST(BlockProcInit, RefusesWhatItCannotWalk) {
  RgbImage img(1, 40, 30), out(1, 40, 30);
  // Each case breaks one condition. The short rows have 100 bytes where 40 pixels of 3 bytes need
  // 120; the last case would write rows 5 to 14 of the buffer while reading rows 0 to 9.
  struct Row {
    const char* what;
    int type;
    const unsigned char* src;
    int srcStride;
    unsigned char* dst;
    int w, h, request;
    float overlap;
  };
  unsigned char* s = img.data();
  const Row rows[] = {
      {"type 5", 5, s, img.stride, out.data(), 40, 30, 64, 0.1f},
      {"type 0", 0, s, img.stride, out.data(), 40, 30, 64, 0.1f},
      {"zero width", 1, s, img.stride, out.data(), 0, 30, 64, 0.1f},
      {"zero height", 1, s, img.stride, out.data(), 40, 0, 64, 0.1f},
      {"no request", 1, s, img.stride, out.data(), 40, 30, 0, 0.1f},
      {"overlap 1", 1, s, img.stride, out.data(), 40, 30, 64, 1.0f},
      {"no source", 1, nullptr, img.stride, out.data(), 40, 30, 64, 0.1f},
      {"no destination", 1, s, img.stride, nullptr, 40, 30, 64, 0.1f},
      {"short rows", 1, s, 100, out.data(), 40, 30, 64, 0.1f},
      {"in place", 1, s, img.stride, s, 40, 30, 64, 0.1f},
      {"destination inside the source", 1, s, img.stride, s + 5 * img.stride, 20, 10, 64, 0.1f},
  };
  for (const Row& r : rows) {
    // Starting from a working processor shows that a refused init also drops the earlier setup, so
    // a caller cannot go on with the old images.
    BlockProcC3P3 p(false);
    ASSERT_EQ(initOn(p, img, out, 64, 0.1f), 1);
    EXPECT_EQ(p.init(r.type, r.src, r.srcStride, r.dst, img.stride, r.w, r.h, r.request, r.request, r.overlap, nullptr,
                     nullptr, nullptr),
              0)
        << r.what;
    EXPECT_EQ(p.nextBlock(), nullptr) << r.what << ": nothing left of the earlier init";
    EXPECT_EQ(p.setBlock(), 0) << r.what;
  }
}

TEST(BlockProcInit, AgainStartsOverAtTheOrigin) {
  RgbImage a(3, 300, 200), b(3, 150, 90), outA = a, outB = b;
  a.randomise(1);
  b.randomise(2);
  BlockProcC3P3 p(true);
  ASSERT_EQ(initOn(p, a, outA, 128, 0.1f), 1);
  // Three blocks take the walk away from the origin and leave blended data in the strip, which the
  // second init must not carry over.
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(p.nextBlockPlanar(), nullptr);
    p.setBlock();
  }
  ASSERT_EQ(initOn(p, b, outB, 64, 0.2f), 1);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(passThrough(p).front(), (std::pair<int, int>{0, 0}));
  EXPECT_TRUE(outB.samePixels(b));
}

// A host allocator that keeps a ledger. Its functions are static because init takes plain function
// pointers; the object comes back through the user argument and so must outlive the processor that
// frees through it.
struct Callbacks {
  int allocs = 0, frees = 0, lastSize = 0;
  bool refuse = false;
  std::vector<void*> live;
  static void* alloc(int size, void* user) {
    auto* c = static_cast<Callbacks*>(user);
    ++c->allocs;
    c->lastSize = size;
    if (c->refuse) return nullptr;
    void* p = ::operator new(static_cast<std::size_t>(size));
    c->live.push_back(p);
    return p;
  }
  static void free(void* p, void* user) {
    auto* c = static_cast<Callbacks*>(user);
    ++c->frees;
    std::erase(c->live, p);
    ::operator delete(p);
  }
};

TEST(Strip, MemoryFromTheCallersCallbacksOrTheHeap) {
  RgbImage src(3, 333, 100), dst = src;
  src.randomise(5);
  {
    Callbacks cb;
    {
      // The inner scope ends the processor's life before the ledger is read, because its
      // destructor returns the last strip.
      BlockProcC3P3 p(false);
      ASSERT_EQ(p.init(3, src.data(), src.stride, dst.data(), dst.stride, 333, 100, 64, 64, 0.1f, Callbacks::alloc,
                       Callbacks::free, &cb),
                1);
      // 333 x 6 bytes rounded down to 8, plus 8, for blockH + 1 rows; and the guard byte.
      EXPECT_EQ(p.stripStride, 2000);
      // 333 x 6 = 1998 goes down to 1992, and 8 more make 2000. Adding 8 after rounding down keeps
      // the stride above the row's own bytes.
      EXPECT_EQ(cb.lastSize, 2000 * (p.blockH + 1) + 1);
      EXPECT_EQ(p.strip->hostAllocated, true);
      passThrough(p);
      ASSERT_EQ(p.init(3, src.data(), src.stride, dst.data(), dst.stride, 333, 100, 64, 64, 0.1f, Callbacks::alloc,
                       Callbacks::free, &cb),
                1);
      EXPECT_EQ(cb.allocs, 2);
      EXPECT_EQ(cb.frees, 1) << "the first strip went back at the second init";
    }
    EXPECT_EQ(cb.frees, 2);
    EXPECT_TRUE(cb.live.empty());
    EXPECT_TRUE(dst.samePixels(src));
  }
  {
    Callbacks cb;
    cb.refuse = true;  // the heap stands in
    BlockProcC3P3 p(false);
    ASSERT_EQ(p.init(3, src.data(), src.stride, dst.data(), dst.stride, 333, 100, 64, 64, 0.1f, Callbacks::alloc,
                     Callbacks::free, &cb),
              1);
    // The host was asked once and refused. hostAllocated must then be false, or heap memory would
    // be taken for the host's.
    EXPECT_EQ(cb.allocs, 1);
    EXPECT_FALSE(p.strip->hostAllocated);
  }
  {
    Callbacks cb;  // one callback alone is not used
    BlockProcC3P3 p(false);
    ASSERT_EQ(p.init(3, src.data(), src.stride, dst.data(), dst.stride, 333, 100, 64, 64, 0.1f, Callbacks::alloc,
                     nullptr, &cb),
              1);
    // Without a free callback, host memory could not be given back, so the host is not even asked.
    EXPECT_EQ(cb.allocs, 0);
  }
}

TEST(Strip, HeapFailureAndDamagedGuard) {
  HostBuffer b;
  // Makes the next allocation fail, and allocate reports that by throwing an int. The count
  // returns to 0 afterwards so that the rest of the test can allocate.
  imaging::injectAllocFailures(1);
  EXPECT_THROW(b.allocate(100, nullptr, nullptr, nullptr), int);
  imaging::injectAllocFailures(0);

  b.allocate(100, nullptr, nullptr, nullptr);
  ASSERT_EQ(b.size, 100);
  EXPECT_EQ(b.data[100], 'm');
  b.data[100] = 0;  // something wrote past the end
  // release looks at the guard before it frees. On damage it throws and keeps data, so restoring
  // the byte lets a second release succeed.
  try {
    b.release();
    FAIL() << "a damaged guard went unnoticed";
  } catch (int e) {
    EXPECT_EQ(e, 104);
  }
  ASSERT_NE(b.data, nullptr) << "nothing is freed";
  b.data[100] = 'm';
  b.release();
  EXPECT_EQ(b.data, nullptr);
}

}  // namespace
