// The sequence drivers' grids, parameters, progress and tile loops, run around probe tile
// drivers that record their calls and write known values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

#include "vxvideo/drivers/srdizoom_sequence.h"

namespace {

using srdizoom::Grid;

// The expected tile counts times tile sizes overshoot the frame a little, as in 10 x 194 = 1940
// for a width of 1920 and 3 x 172 = 516 for a height of 508. Tiles therefore have to be clipped at
// the right and bottom edges, which the probe tiles below do themselves.
TEST(SequenceGrids, ParallelAndSerialTables) {
  auto same = [](Grid g, std::tuple<int, int, int, int> want) {
    return std::tuple{g.tilesX, g.tilesY, g.tileW, g.tileH} == want;
  };
  EXPECT_TRUE(same(srdizoom::twoTimesGrid(383, 255), {2, 2, 194, 130}));
  EXPECT_TRUE(same(srdizoom::twoTimesGrid(1920, 1080), {10, 8, 194, 138}));
  EXPECT_TRUE(same(srdizoom::sourceSizeGrid(1920, 1080), {20, 11, 98, 100}));
  EXPECT_TRUE(same(srdizoom::sourceSizeGrid(40, 30), {2, 2, 22, 16}));
  EXPECT_TRUE(same(srdizoom::deinterlaceGrid(720, 480), {5, 3, 146, 164}));
  EXPECT_TRUE(same(srdizoom::deinterlaceGrid(720, 508), {5, 3, 146, 172}));

  // Serial tiles carry a margin on both sides, so the inner part has to cover the frame: 198 - 2 x
  // 26 = 146, and 5 x 146 = 730 reaches 720. The source-size grid below works the same way with 98
  // - 2 x 24 = 50 and 15 x 50 = 750.
  const auto s = srdizoom::twoTimesSerialGrid(720, 576);
  EXPECT_EQ(std::tuple(s.tilesX, s.tilesY, s.tileW, s.tileH, s.marginX), std::tuple(5, 7, 198, 136, 26));
  // A frame smaller than two margins gets tiles of 2 x 26 + 2 (they were 40 x 30, without an
  // inner part).
  const auto t = srdizoom::twoTimesSerialGrid(40, 30);
  EXPECT_EQ(std::tuple(t.tileW, t.tileH), std::tuple(54, 54));
  const auto f = srdizoom::sourceSizeSerialGrid(720, 576, 7);
  EXPECT_EQ(std::tuple(f.tilesX, f.tilesY, f.tileW, f.tileH, f.marginX), std::tuple(15, 12, 98, 98, 24));
  // The two directions have different margins here: the inner part is 258 - 76 = 182 wide and 268
  // - 152 = 116 high.
  const auto d = srdizoom::deinterlaceSerialGrid(720, 576);
  EXPECT_EQ(std::tuple(d.tileW, d.tileH, d.marginX, d.marginY), std::tuple(258, 268, 38, 76));
}

// With equal levels of 3 the base spread is 6. Strength scales the first spread entry alone, so
// 0.5 gives 3 while the other three stay at 6.
TEST(SequenceParams, FromNoiseLevelsAndStrength) {
  const NoiseLevels n{3, 3, 3};
  auto p = srdizoom::denoiseParams(n, 1.0f);
  EXPECT_EQ(std::vector<float>(p.spread, p.spread + 4), std::vector<float>({6, 6, 6, 6}));
  EXPECT_EQ(p.bandLevels[0], 3);
  EXPECT_EQ(p.bandLevels[1], 3);
  EXPECT_EQ(p.threshold, 6.0f);
  p = srdizoom::denoiseParams(n, 0.5f);
  EXPECT_EQ(std::vector<float>(p.spread, p.spread + 4), std::vector<float>({3, 6, 6, 6}));
  EXPECT_EQ(p.bandLevels[0], 3);
  EXPECT_EQ(p.threshold, 4.0f);
  p = srdizoom::denoiseParams(n, 1.5f);
  EXPECT_EQ(p.bandLevels[0], 4);
  EXPECT_FLOAT_EQ(p.refWeight, 0.1f);
  // Just under 0.5 the first band level falls from 3 to 2, while 0.5 itself still gives 3, so this
  // pair pins which side the boundary belongs to.
  p = srdizoom::denoiseParams(n, 0.49f);
  EXPECT_EQ(p.bandLevels[0], 2);
  EXPECT_FLOAT_EQ(p.refWeight, 0.5f / 3);
  EXPECT_FLOAT_EQ(p.refWeights[2], 1 / 255.0f);
  EXPECT_FLOAT_EQ(p.temporalShares[1], 0.62f);
  p = srdizoom::denoiseParams({1, 20, 2}, 0.1f);  // e = 12: spread {1.2, 12, 12, 12}
  EXPECT_FLOAT_EQ(p.spread[0], 1.2f);
  EXPECT_FLOAT_EQ(p.spread[3], 12.0f);
}

// Progress callback that records every value, thread-safely, and answers 0 at call `stopAt`.
struct Recorder {
  std::mutex m;
  std::vector<int> values;
  // The call count is at least 1 when it is compared, so the default 0 never matches and the
  // recorder never asks for a stop.
  int stopAt = 0;
  static int call(void* self, int v) {
    auto* r = static_cast<Recorder*>(self);
    // The lock covers both the append and the size read, so with tiles on several threads exactly
    // one call can see the count equal to stopAt.
    std::lock_guard<std::mutex> lock(r->m);
    r->values.push_back(v);
    return static_cast<int>(r->values.size()) == r->stopAt ? 0 : 1;
  }
};

TEST(TileProgress, StepsRiseAndNeverPassTheEnd) {
  // The range of 400 over 80 tiles gives a step of 5. Over 1000 tiles the integer quotient is 0,
  // so the step is held at 1 and the value has to be capped at the end.
  for (auto [tiles, step] : {std::pair{80, 5}, {1000, 1}}) {
    Recorder rec;
    srdizoom::Grid grid{tiles, 1, 1, 1};
    srdizoom::TileProgress prog(&Recorder::call, &rec, 500, 900, tiles);
    ASSERT_EQ(srdizoom::runTileGrid(grid, tiles, 1, prog, [](int, int) {}), 1);
    // The callback still runs once per tile after the value has reached the end, so a caller can
    // stop the run until the last tile.
    ASSERT_EQ(rec.values.size(), std::size_t(tiles));
    EXPECT_EQ(rec.values.front(), 500 + step);
    // Values are stored in order of arrival, so a value that overtakes an earlier one on its way
    // to the callback fails here.
    EXPECT_TRUE(std::is_sorted(rec.values.begin(), rec.values.end()));
    EXPECT_EQ(rec.values.back(), 900);  // 1000 tiles end at 900, not 1500
  }
}

TEST(TileProgress, AStopEndsTheCallsAndAnExceptionLeavesTheLoop) {
  Recorder rec;
  rec.stopAt = 1;
  // Tiles may run on several threads, so the counter is atomic.
  std::atomic<int> ran{0};
  srdizoom::Grid grid{10, 8, 10, 10};
  srdizoom::TileProgress prog(&Recorder::call, &rec, 500, 900, grid.count());
  EXPECT_EQ(srdizoom::runTileGrid(grid, 100, 80, prog, [&](int, int) { ++ran; }), 0);
  EXPECT_EQ(rec.values.size(), 1u);
  // The bound is loose because tiles already under way at the stop may still finish. The number of
  // callback calls, in contrast, is exactly one.
  EXPECT_LT(ran.load(), 80);

  srdizoom::TileProgress quiet(nullptr, nullptr, 0, 10, 4);
  EXPECT_THROW(srdizoom::runTileGrid(Grid{2, 2, 5, 5}, 10, 10, quiet,
                                     [](int x, int y) {
                                       // Tiles receive pixel positions, not tile indices, so (5,
                                       // 5) is the last of the 2 x 2 tiles.
                                       if (x == 5 && y == 5) throw 405;
                                     }),
               int);
}

// Frames of four-byte pixels with random content and row padding.
struct Frames {
  int w, h, step;
  std::vector<std::vector<unsigned char>> data;
  std::vector<unsigned char*> ptrs;
  // The row padding of 12 bytes makes a mix-up of step and width * 4 visible. The seed depends on
  // width and count, so equal arguments give equal content. Copying a Frames copies the pointers
  // in ptrs as they are, still aimed at the first object's pixels; comparisons with a copy
  // therefore go through data or px.
  Frames(int count, int width, int height) : w(width), h(height), step(width * 4 + 12), data(count) {
    std::mt19937 rng(width + count);
    for (auto& f : data) {
      f.resize(static_cast<std::size_t>(step) * height);
      for (auto& v : f) v = static_cast<unsigned char>(rng());
      ptrs.push_back(f.data());
    }
  }
  const unsigned char* px(int k, int x, int y) const { return &data[k][y * step + x * 4]; }
};

// A probe two-times tile: writes 2 x 2 copies of frame 3's pixels over the clipped tile, but
// never the output's last row and column, as the two-times tiles do.
TEST(Denoise2X, TilesCoverTheOutputAndTheLastRowAndColumnRepeat) {
  const Frames in(7, 45, 31);
  const int w2 = 90, h2 = 62, dstStep = w2 * 4;
  std::vector<unsigned char> dst(dstStep * h2, 0);
  // The fourth byte is preset to 200 so that the check below can tell that the driver keeps it, in
  // the repeated last row and column too.
  for (int i = 3; i < int(dst.size()); i += 4) dst[i] = 200;
  auto tile = [&](int x, int y, const Grid& g) {
    // Tile positions and sizes are in source pixels and are doubled for the output. Overlapping
    // writes would do no harm, as the value depends on the position alone.
    for (int ty = 2 * y; ty < std::min(2 * (y + g.tileH), h2 - 1); ++ty)
      for (int tx = 2 * x; tx < std::min(2 * (x + g.tileW), w2 - 1); ++tx)
        std::copy_n(in.px(3, tx / 2, ty / 2), 3, &dst[ty * dstStep + tx * 4]);
  };
  Recorder rec;
  ASSERT_EQ(srdizoom::denoise2XTiles(tile, 7, in.w, in.h, dst.data(), dstStep, &Recorder::call, &rec, 500, 900), 1);
  EXPECT_EQ(rec.values.size(), 4u);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x)
      for (int c = 0; c < 4; ++c) {
        // The last column takes its neighbour's source: x = 89 becomes 88 and reads source column
        // 44. The output started at 0, so a border that was not repeated shows up.
        const int sx = std::min(x, w2 - 2) / 2, sy = std::min(y, h2 - 2) / 2;
        ASSERT_EQ(dst[y * dstStep + x * 4 + c], c == 3 ? 200 : in.px(3, sx, sy)[c]) << x << "," << y;
      }
  int calls = 0;
  // The two-times driver refuses 6 and 8 frames with 0 before any tile runs.
  for (int count : {6, 8})
    EXPECT_EQ(srdizoom::denoise2XTiles([&](int, int, const Grid&) { ++calls; }, count, in.w, in.h, dst.data(), dstStep,
                                       nullptr, nullptr, 0, 0),
              0);
  EXPECT_EQ(calls, 0);
}

// An even count is raised to the next odd one, so the window has a middle frame.
TEST(Denoise1X, EvenCountsReadOneMoreFrame) {
  EXPECT_EQ(srdizoom::oddWindow(7), 7);
  EXPECT_EQ(srdizoom::oddWindow(6), 7);
  EXPECT_EQ(srdizoom::oddWindow(8), 9);
  // The count must be exactly 1 per pixel, which proves both full cover and no overlap. Tiles that
  // share no pixel also need no atomic counters.
  std::vector<int> hits(40 * 30, 0);
  ASSERT_EQ(srdizoom::denoise1XTiles(
                [&](int x, int y, const Grid& g) {
                  for (int ty = y; ty < std::min(y + g.tileH, 30); ++ty)
                    for (int tx = x; tx < std::min(x + g.tileW, 40); ++tx) ++hits[ty * 40 + tx];
                },
                40, 30, nullptr, nullptr, 0, 0),
            1);
  for (int h : hits) ASSERT_EQ(h, 1);
}

// The serial twins on a 40 x 30 frame, smaller than two margins: probe tiles enlarge the middle
// buffer by pixel doubling (two-times) or leave it (source size), so the output must be frame
// 3 enlarged, or frame 3 itself, everywhere. Buffers are sized exactly, so the sanitizer build
// sees any access past a tile.
TEST(SerialTwins, SmallFrameComesOutWhole) {
  const Frames in(7, 40, 30);
  const int w2 = 80, h2 = 60;
  std::vector<unsigned char> big(w2 * 4 * h2, 0), same(in.w * 4 * in.h, 0);
  Recorder rec;
  // Tile buffers hold three bytes per pixel without padding, so an input row is 3 * tileW bytes
  // and a doubled output row 6 * tileW. Tile 3 is the middle of the seven frames.
  auto doubling = [&](unsigned char** tiles, unsigned char* out, const srdizoom::SerialGrid& g) {
    for (int y = 0; y < 2 * g.tileH; ++y)
      for (int x = 0; x < 2 * g.tileW; ++x)
        std::copy_n(tiles[3] + (y / 2) * 3 * g.tileW + (x / 2) * 3, 3, out + y * 6 * g.tileW + x * 3);
  };
  ASSERT_EQ(srdizoom::denoise2XSerial(doubling, in.ptrs.data(), 7, in.step, in.w, in.h, big.data(), w2 * 4,
                                      &Recorder::call, &rec, 100, 200),
            1);
  // 300 tiles of inner size 2 x 2; the step is counted from the frame's tile grid of one.
  EXPECT_EQ(rec.values, std::vector<int>(300, 200));
  // The source-size tile works in place on its buffers, so a tile that does nothing must give back
  // the middle frame.
  ASSERT_EQ(srdizoom::denoise1XSerial([](unsigned char**, const srdizoom::SerialGrid&) {}, in.ptrs.data(), 7, in.step,
                                      in.w, in.h, same.data(), in.w * 4, nullptr, nullptr, 0, 0),
            1);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x)
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(big[(y * w2 + x) * 4 + c], in.px(3, x / 2, y / 2)[c]) << x << "," << y;
        if (x < in.w && y < in.h) {
          ASSERT_EQ(same[(y * in.w + x) * 4 + c], in.px(3, x, y)[c]) << x << "," << y;
        }
      }
  EXPECT_EQ(big[3], 0);  // the fourth byte is not written
  std::vector<unsigned char> five(in.w * 4 * in.h, 0);
  ASSERT_EQ(srdizoom::deinterlace5Serial([](unsigned char**, const srdizoom::SerialGrid&, srdizoom::FieldFlags) {},
                                         in.ptrs.data(), 5, in.step, in.w, in.h, five.data(), in.w * 4, 1, 0),
            1);
  // The middle of five frames is frame 2. One byte per pixel is enough to tell it from the others.
  for (int i = 0; i < in.w * in.h; ++i) ASSERT_EQ(five[i * 4 + 1], in.px(2, i % in.w, i / in.w)[1]);
}

TEST(SerialTwins, CountsStopsAndShortMemory) {
  const Frames in(9, 300, 200);
  std::vector<unsigned char> dst(600 * 4 * 400);
  auto none2x = [](unsigned char**, unsigned char*, const srdizoom::SerialGrid&) {};
  auto none1x = [](unsigned char**, const srdizoom::SerialGrid&) {};
  EXPECT_EQ(srdizoom::denoise2XSerial(none2x, in.ptrs.data(), 6, in.step, in.w, in.h, dst.data(), 2400, nullptr,
                                      nullptr, 0, 0),
            0);
  // Counts 11, 18 and 19 exceed the nine pointers supplied, so they have to be refused before the
  // frame list is read.
  for (int count : {1, 2, 4, 11, 18, 19})
    EXPECT_EQ(srdizoom::denoise1XSerial(none1x, in.ptrs.data(), count, in.step, in.w, in.h, dst.data(), 1200, nullptr,
                                        nullptr, 0, 0),
              0)
        << count;
  Recorder rec;
  rec.stopAt = 2;
  int tiles = 0;
  EXPECT_EQ(srdizoom::denoise1XSerial([&](unsigned char**, const srdizoom::SerialGrid&) { ++tiles; }, in.ptrs.data(), 9,
                                      in.step, in.w, in.h, dst.data(), 1200, &Recorder::call, &rec, 0, 100),
            0);
  // The serial loop asks after each tile, so a stop at the second call means exactly two tiles,
  // unlike the loose bound of the parallel loop.
  EXPECT_EQ(tiles, 2);
  imaging::injectAllocFailures(1, 3);
  EXPECT_EQ(srdizoom::denoise2XSerial(none2x, in.ptrs.data(), 7, in.step, in.w, in.h, dst.data(), 2400, nullptr,
                                      nullptr, 0, 0),
            0);
  // The checks before this reset are EXPECT, not ASSERT: a failed ASSERT would leave the test
  // early and let the injected failures reach later tests.
  imaging::injectAllocFailures(0);
}

// Probe deinterlacing tiles write a value naming the output, its window and its flags over
// their clipped tile, but leave line 0 as the real tiles may.
struct DeintProbe {
  const std::vector<unsigned char*>* frames;
  int w, h, step;
  // The atomic makes the probe impossible to copy, so the tests pass it through std::ref, which
  // also keeps the count readable afterwards.
  std::atomic<int> calls{0};
  void operator()(const unsigned char* const window[5], unsigned char* out, int x, int y, const Grid& g,
                  srdizoom::FieldFlags flags, float strength) {
    ++calls;
    // The search has no end check: window[0] must be one of the caller's own frame pointers, not a
    // copy of a frame.
    int first = 0;
    while ((*frames)[first] != window[0]) ++first;
    // The two flags fill 0 to 3 and the window start adds tens, so a byte can be read back: 21
    // means a window from frame 2, parity 0 and field order 1.
    const unsigned char v = static_cast<unsigned char>(10 * first + 2 * flags.parity + flags.fieldOrder);
    for (int ty = std::max(y, 1); ty < std::min(y + g.tileH, h); ++ty)
      for (int tx = x; tx < std::min(x + g.tileW, w); ++tx) std::fill_n(out + ty * step + tx * 4, 3, v);
    EXPECT_EQ(strength, 8.0f);  // the Y level 9 clamped to 5..8
  }
};

TEST(DeinterlaceFrames, SevenFieldRateFramesAndProgress) {
  for (int code : {2, 3}) {
    Frames in(8, 130, 70);
    const Frames before = in;
    DeintProbe probe{&in.ptrs, in.w, in.h, in.step};
    Recorder rec;
    ASSERT_EQ(srdizoom::deinterlaceFrames(std::ref(probe), in.ptrs.data(), in.step, in.w, in.h, {9, 1, 1}, code,
                                          &Recorder::call, &rec, 50, 500),
              1);
    // The step is 450 / 7 = 64 in whole numbers, so the last value is 498 and not the end of the
    // range.
    EXPECT_EQ(rec.values, std::vector<int>({114, 178, 242, 306, 370, 434, 498}));
    EXPECT_EQ(probe.calls.load(), 7 * 4);  // 2 x 2 tiles a frame
    for (int k = 0; k < 7; ++k) {
      // Parity flips between the two outputs of a window. Code 3 begins with parity 1 and code 2
      // with parity 0.
      const int parity = code == (k % 2 == 0 ? 3 : 2), order = code == 3;
      const unsigned char v = static_cast<unsigned char>(10 * (k / 2) + 2 * parity + order);
      for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(in.px(k, x, y)[c], y > 0 && c < 3 ? v : before.px(k / 2 + 2, x, y)[c])
                << code << " frame " << k << " at " << x << "," << y << "," << c;
    }
    // Eight frames give seven outputs, so the last frame keeps its content.
    EXPECT_EQ(in.data[7], before.data[7]);
  }
}

TEST(DeinterlaceFrames, StopsCodesAndShortMemoryLeaveTheFrames) {
  Frames in(8, 64, 48);
  const Frames before = in;
  DeintProbe probe{&in.ptrs, in.w, in.h, in.step};
  Recorder rec;
  rec.stopAt = 3;
  // A stop also answers 1, so the return value does not tell it from success; the caller has to
  // remember its own answer.
  EXPECT_EQ(srdizoom::deinterlaceFrames(std::ref(probe), in.ptrs.data(), in.step, in.w, in.h, {9, 9, 9}, 3,
                                        &Recorder::call, &rec, 50, 500),
            1);
  EXPECT_EQ(rec.values.size(), 3u);
  // Codes 0, 1 and 4 answer 1, while 7 and -1 are handed back as they are.
  for (int code : {0, 1, 4, 7, -1})
    EXPECT_EQ(srdizoom::deinterlaceFrames(std::ref(probe), in.ptrs.data(), in.step, in.w, in.h, {9, 9, 9}, code,
                                          nullptr, nullptr, 50, 500),
              code == 7 || code == -1 ? code : 1);
  imaging::injectAllocFailures(1, 4);
  EXPECT_EQ(srdizoom::deinterlaceFrames(std::ref(probe), in.ptrs.data(), in.step, in.w, in.h, {9, 9, 9}, 2, nullptr,
                                        nullptr, 50, 500),
            -1);
  imaging::injectAllocFailures(0);
  // One comparison at the end covers the stop, the codes and the failed allocation, since none of
  // them may change a frame.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(in.data[k], before.data[k]);
}

// Parity is the exclusive or of the two arguments, and the field order is the inverse of the
// first: (0, 1) gives parity 1 and order 1.
TEST(Deinterlace5, FlagsAndCount) {
  auto flags = [](int o, int i) {
    const auto f = srdizoom::fiveFrameFlags(o, i);
    return std::pair(f.parity, f.fieldOrder);
  };
  EXPECT_EQ(flags(1, 0), std::pair(1, 0));
  EXPECT_EQ(flags(1, 1), std::pair(0, 0));
  EXPECT_EQ(flags(0, 0), std::pair(0, 1));
  EXPECT_EQ(flags(0, 1), std::pair(1, 1));
  std::atomic<int> calls{0};
  auto tile = [&](int, int, const Grid&, srdizoom::FieldFlags) { ++calls; };
  EXPECT_EQ(srdizoom::deinterlace5Tiles(tile, 4, 720, 480, 1, 0), 0);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(srdizoom::deinterlace5Tiles(tile, 5, 720, 480, 1, 0), 1);
  // The 720 x 480 grid has 5 x 3 tiles. The refused count of 4 before it added no calls.
  EXPECT_EQ(calls.load(), 15);
}

}  // namespace
