// The sequence drivers' loops around a tile driver: which tiles run, with what progress, and
// what the drivers copy and fill around them. The tile drivers are passed in as callables, so
// the loops are the same for every core they carry.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "vxvideo/drivers/srdizoom_drivers.h"
#include "vxvideo/drivers/srdizoom_internal.h"

namespace srdizoom {

// ---- Parallel drivers ------------------------------------------------------------------------
// Two-times denoising of the middle of exactly 7 frames into a 2 width x 2 height output:
// tile(x, y, grid) for each tile, then, unless stopped, the last output row and column (which
// no tile writes) repeat their neighbours. 1 when finished, 0 when stopped or refused.
template <class TileFn>
int denoise2XTiles(TileFn&& tile, int frameCount, int width, int height, unsigned char* dst, int dstStep,
                   ProgressFn progress, void* user, int progressStart, int progressEnd) {
  if (frameCount != 7) return 0;
  const Grid grid = twoTimesGrid(width, height);
  TileProgress prog(progress, user, progressStart, progressEnd, grid.count());
  if (!runTileGrid(grid, width, height, prog, [&](int x, int y) { tile(x, y, grid); })) return 0;
  const int w2 = 2 * width, h2 = 2 * height;
  auto row = [&](int y) { return dst + static_cast<std::ptrdiff_t>(y) * dstStep; };
  for (int x = 0; x < w2; ++x) std::memcpy(row(h2 - 1) + 4 * x, row(h2 - 2) + 4 * x, 3);
  for (int y = 0; y < h2; ++y) std::memcpy(row(y) + 4 * (w2 - 1), row(y) + 4 * (w2 - 2), 3);
  return 1;
}

// Source-size denoising: tile(x, y, grid) for each tile. The window holds
// frameCount / 2 x 2 + 1 frames, which the caller hands on to its tile driver.
template <class TileFn>
int denoise1XTiles(TileFn&& tile, int width, int height, ProgressFn progress, void* user, int progressStart,
                   int progressEnd) {
  const Grid grid = sourceSizeGrid(width, height);
  TileProgress prog(progress, user, progressStart, progressEnd, grid.count());
  return runTileGrid(grid, width, height, prog, [&](int x, int y) { tile(x, y, grid); });
}

inline int oddWindow(int frameCount) { return frameCount / 2 * 2 + 1; }

// ---- Serial drivers --------------------------------------------------------------------------
// Packed three-byte tile buffers, one per frame, filled from the frames at every tile.
class TileBuffers {
 public:
  TileBuffers(int count, int tileW, int tileH) : tileW_(tileW), tileH_(tileH) {
    for (int k = 0; k < count; ++k) {
      buffers_.push_back(allocBytes(planeBytes(3 * tileW, tileH)));
      if (!buffers_.back()) return;
      pointers_.push_back(buffers_.back().get());
    }
  }
  bool ok() const { return pointers_.size() == buffers_.size(); }
  unsigned char** data() { return pointers_.data(); }
  unsigned char* operator[](int k) { return pointers_[k]; }
  // False when a frame refuses the copy (a size the copy cannot clip to): the buffers then
  // hold nothing that may be stored.
  bool fetch(unsigned char* const* frames, int srcStep, int width, int height, const TileIter& it) {
    for (std::size_t k = 0; k < pointers_.size(); ++k)
      if (tileCopy4to3(pointers_[k], 3 * tileW_, tileW_, tileH_, frames[k], srcStep, width, height, it.x, it.y) != 1)
        return false;
    return true;
  }

 private:
  int tileW_, tileH_;
  std::vector<Bytes> buffers_;
  std::vector<unsigned char*> pointers_;
};

// Two-times serial twin: tile(buffers, out) turns seven fetched tiles into a packed output of
// twice the tile size, whose inner part goes to the output at twice the inner position.
template <class TileFn>
int denoise2XSerial(TileFn&& tile, unsigned char* const* frames, int frameCount, int srcStep, int width, int height,
                    unsigned char* dst, int dstStep, ProgressFn progress, void* user, int progressStart,
                    int progressEnd) {
  if (frameCount != 7) return 0;
  const SerialGrid g = twoTimesSerialGrid(width, height);
  TileBuffers in(7, g.tileW, g.tileH);
  Bytes out = allocBytes(planeBytes(6 * g.tileW, 2 * g.tileH));
  if (!in.ok() || !out) return 0;
  TileProgress prog(progress, user, progressStart, progressEnd, g.tilesX * g.tilesY);
  return runSerialTiles(g, width, height, prog, [&](const TileIter& it) {
    if (!in.fetch(frames, srcStep, width, height, it)) return false;
    tile(in.data(), out.get(), g);
    tileCopy3to4(dst, dstStep, 2 * (it.x + g.marginX), 2 * (it.y + g.marginY), 2 * it.innerWidth, 2 * it.innerHeight,
                 out.get(), 6 * g.tileW, 2 * g.marginX, 2 * g.marginY);
    return true;
  });
}

// Source-size serial twin over an odd window of 3 to 9 frames: tile(buffers) leaves the
// filtered tile in the middle frame's buffer.
template <class TileFn>
int denoise1XSerial(TileFn&& tile, unsigned char* const* frames, int frameCount, int srcStep, int width, int height,
                    unsigned char* dst, int dstStep, ProgressFn progress, void* user, int progressStart,
                    int progressEnd) {
  if (frameCount < 3 || frameCount > 9 || frameCount % 2 == 0) return 0;
  const SerialGrid g = sourceSizeSerialGrid(width, height, frameCount);
  TileBuffers in(frameCount, g.tileW, g.tileH);
  if (!in.ok()) return 0;
  TileProgress prog(progress, user, progressStart, progressEnd, g.tilesX * g.tilesY);
  return runSerialTiles(g, width, height, prog, [&](const TileIter& it) {
    if (!in.fetch(frames, srcStep, width, height, it)) return false;
    tile(in.data(), g);
    tileCopy3to4(dst, dstStep, it.x + g.marginX, it.y + g.marginY, it.innerWidth, it.innerHeight, in[frameCount / 2],
                 3 * g.tileW, g.marginX, g.marginY);
    return true;
  });
}

// ---- Deinterlacing ---------------------------------------------------------------------------
// Flags of the five-frame drivers: the field to rebuild from and the field that comes first.
struct FieldFlags {
  int parity;
  int fieldOrder;
};
inline FieldFlags fiveFrameFlags(int orderBit, int invertSelect) {
  return {invertSelect == 0 ? orderBit : orderBit == 0 ? 1 : 0, orderBit == 0 ? 1 : 0};
}

// Seven progressive frames at field rate from eight interlaced ones, over frames 0..6 once all
// are complete. tile(window, out, x, y, grid, flags, strength) rebuilds one tile of output k
// from the five frames k / 2 .. k / 2 + 4 into `out`, a copy of the window's middle frame.
// 1 when done, when there is nothing to do (codes 0, 1, 4), or when stopped (frames
// untouched); the code itself for codes outside 0..4; -1 without memory.
template <class TileFn>
int deinterlaceFrames(TileFn&& tile, unsigned char* const* frames, int srcStep, int width, int height,
                      const NoiseLevels& noise, int fieldOrder, ProgressFn progress, void* user, int progressStart,
                      int progressEnd) {
  if (fieldOrder == 0 || fieldOrder == 1 || fieldOrder == 4) return 1;
  if (fieldOrder != 2 && fieldOrder != 3) return fieldOrder;
  const std::size_t bytes = planeBytes(srcStep, height);
  Bytes work[7];
  for (auto& w : work)
    if (!(w = allocBytes(bytes))) return -1;
  const float strength = std::min(8.0f, std::max(5.0f, noise.y));
  const int step = (progressEnd - progressStart) / 7;
  const Grid grid = deinterlaceGrid(width, height);
  for (int k = 0; k < 7; ++k) {
    const unsigned char* const window[5] = {frames[k / 2], frames[k / 2 + 1], frames[k / 2 + 2], frames[k / 2 + 3],
                                            frames[k / 2 + 4]};
    const FieldFlags flags{fieldOrder == (k % 2 == 0 ? 3 : 2) ? 1 : 0, fieldOrder == 3 ? 1 : 0};
    // The lines and columns the tiles leave keep the middle frame's pixels.
    std::memcpy(work[k].get(), window[2], bytes);
    OmpErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < grid.count(); ++i)
      errors.run([&] {
        tile(window, work[k].get(), (i % grid.tilesX) * grid.tileW, (i / grid.tilesX) * grid.tileH, grid, flags,
             strength);
      });
    errors.rethrow();
    if (progress && progress(user, progressStart + (k + 1) * step) == 0) return 1;
  }
  for (int k = 0; k < 7; ++k) std::memcpy(frames[k], work[k].get(), bytes);
  return 1;
}

// Middle of a five-frame window rebuilt from one of its fields: tile(x, y, grid, flags) for
// every tile in a parallel loop. 0 for a count other than 5.
template <class TileFn>
int deinterlace5Tiles(TileFn&& tile, int frameCount, int width, int height, int orderBit, int invertSelect) {
  if (frameCount != 5) return 0;
  const Grid grid = deinterlaceGrid(width, height);
  const FieldFlags flags = fiveFrameFlags(orderBit, invertSelect);
  OmpErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < grid.count(); ++i)
    errors.run([&] { tile((i % grid.tilesX) * grid.tileW, (i / grid.tilesX) * grid.tileH, grid, flags); });
  errors.rethrow();
  return 1;
}

// The serial twin: tile(buffers, grid, flags) leaves the rebuilt tile in buffer 2.
template <class TileFn>
int deinterlace5Serial(TileFn&& tile, unsigned char* const* frames, int frameCount, int srcStep, int width, int height,
                       unsigned char* dst, int dstStep, int orderBit, int invertSelect) {
  if (frameCount != 5) return 0;
  const SerialGrid g = deinterlaceSerialGrid(width, height);
  TileBuffers in(5, g.tileW, g.tileH);
  if (!in.ok()) return 0;
  const FieldFlags flags = fiveFrameFlags(orderBit, invertSelect);
  TileProgress none(nullptr, nullptr, 0, 0, 1);
  return runSerialTiles(g, std::abs(width), std::abs(height), none, [&](const TileIter& it) {
    if (!in.fetch(frames, srcStep, width, height, it)) return false;
    tile(in.data(), g, flags);
    tileCopy3to4(dst, dstStep, it.x + g.marginX, it.y + g.marginY, it.innerWidth, it.innerHeight, in[2], 3 * g.tileW,
                 g.marginX, g.marginY);
    return true;
  });
}

}  // namespace srdizoom
