/*
 * Works out the numbers the tile loops run on: how a frame is cut into tiles, how strongly the
 * tiles are filtered and how far progress moves per tile. Parallel grids lay their tiles edge to
 * edge, while serial ones widen each tile by a margin on both sides; both start from the same
 * split of each axis. Threads of a loop share one progress object, so its value and callback are
 * handled under one lock.
 */
#include "vxvideo/drivers/srdizoom_drivers.h"

#include <algorithm>
#include <cstdlib>

namespace srdizoom {
namespace {

int roundUpEven(int v) { return v + (v & 1); }
int roundUpTo4(int v) { return (v + 3) & ~3; }

// tiles = max(least, side / divisor); tile = min(side, side / tiles + addend).
void split(int side, int divisor, int least, int addend, int& tiles, int& tile) {
  tiles = std::max(least, side / divisor);
  // The quotient is rounded down, so an addend of at least 1 makes the tiles reach the end of the
  // side: 1080 with divisor 128 gives 8 tiles of 136, 1088 in all.
  tile = std::min(side, side / tiles + addend);
}

// Grid of at least 2 x 2 tiles, sizes rounded up to even.
Grid evenGrid(int width, int height, int divX, int divY, int addend) {
  Grid g{};
  split(width, divX, 2, addend, g.tilesX, g.tileW);
  split(height, divY, 2, addend, g.tilesY, g.tileH);
  g.tileW = roundUpEven(g.tileW);
  g.tileH = roundUpEven(g.tileH);
  return g;
}

SerialGrid serialGrid(int width, int height, int divX, int divY, int addX, int addY, int marginX, int marginY) {
  SerialGrid g{};
  split(width, divX, 1, addX, g.tilesX, g.tileW);
  split(height, divY, 1, addY, g.tilesY, g.tileH);
  g.tileW = std::max(roundUpEven(g.tileW), 2 * marginX + 2);
  g.tileH = std::max(roundUpEven(g.tileH), 2 * marginY + 2);
  g.marginX = marginX;
  g.marginY = marginY;
  return g;
}

}  // namespace

Grid twoTimesGrid(int width, int height) { return evenGrid(width, height, 192, 128, 2); }

Grid sourceSizeGrid(int width, int height) { return evenGrid(width, height, 96, 96, 1); }

Grid deinterlaceGrid(int width, int height) {
  Grid g{};
  split(std::abs(width), 128, 2, 1, g.tilesX, g.tileW);
  split(std::abs(height), 128, 2, 1, g.tilesY, g.tileH);
  g.tileW = roundUpEven(g.tileW);
  g.tileH = roundUpTo4(g.tileH);
  return g;
}

// Each addend is twice the margin plus 1, so the parts inside the margins still cover the side:
// 640 gives 4 tiles of 214 with 162 inner pixels each, 648 in all.
SerialGrid twoTimesSerialGrid(int width, int height) { return serialGrid(width, height, 140, 76, 53, 53, 26, 26); }

SerialGrid sourceSizeSerialGrid(int width, int height, int frameCount) {
  // Seven frames give margin 24 and divisor 48; the divisor stays above 0 only up to 17 frames.
  const int g = 4 * (frameCount / 2) + 12, d = 96 - 2 * g;
  return serialGrid(width, height, d, d, 2 * g + 1, 2 * g + 1, g, g);
}

SerialGrid deinterlaceSerialGrid(int width, int height) {
  return serialGrid(std::abs(width), std::abs(height), 180, 104, 77, 153, 38, 76);
}

DenoiseParams denoiseParams(const NoiseLevels& noise, float strength) {
  DenoiseParams p{};
  // Levels of 3 each give e = 6; at strength 0.5, se is 3, spread is {3, 6, 6, 6} and threshold is
  // held at 4.
  const float e = (noise.cb + noise.cr) / 2.0f + noise.y, se = strength * e;
  const float t = std::max({e, 4.0f, se});
  p.spread[0] = se;
  p.spread[1] = p.spread[2] = p.spread[3] = t;
  p.threshold = std::max(4.0f, se);
  const int levels = strength < 0.5f ? 2 : strength < 1.5f ? 3 : 4;
  p.bandLevels[0] = p.bandLevels[1] = levels;
  p.refWeight = 0.5f / static_cast<float>(levels + 1);
  std::fill_n(p.refWeights, 4, 1.0f / 255.0f);
  std::fill_n(p.chromaGains, 4, 1.0f);
  std::fill_n(p.temporalShares, 4, 0.62f);
  std::fill_n(p.sigmas, 4, 4.5f);
  p.keySigma[0] = p.keySigma[1] = 4.5f;
  return p;
}

TileProgress::TileProgress(ProgressFn fn, void* user, int start, int end, int tiles)
    : fn_(fn), user_(user), value_(start), step_(std::max(1, (end - start) / std::max(1, tiles))), end_(end) {}

bool TileProgress::tileDone() {
  bool go;
#pragma omp critical
  {
    const int v = value_.load(std::memory_order_relaxed);
    // The inner max keeps the value from falling when the start already lies past the end.
    value_.store(std::min(v + step_, std::max(end_, v)), std::memory_order_relaxed);
    if (run_.load(std::memory_order_relaxed) && fn_ && fn_(user_, value_.load(std::memory_order_relaxed)) == 0)
      run_.store(false, std::memory_order_release);
    go = run_.load(std::memory_order_relaxed);
  }
  return go;
}

}  // namespace srdizoom
