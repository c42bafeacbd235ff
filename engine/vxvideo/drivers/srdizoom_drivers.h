// What the sequence drivers share: their tile grids, the parameters they derive from the noise
// levels, and the tile loops with progress and stop requests.
#pragma once

#include <atomic>

#include "ovutils/containers/omperrors.h"
#include "vxvideo/drivers/srdizoom.h"
#include "vxvideo/drivers/tileiter.h"

namespace srdizoom {

// Tiles of a parallel driver: tile i has its origin at ((i mod tilesX) tileW, (i / tilesX) tileH).
struct Grid {
  int tilesX;
  int tilesY;
  int tileW;
  int tileH;
  int count() const { return tilesX * tilesY; }
};
Grid twoTimesGrid(int width, int height);
Grid sourceSizeGrid(int width, int height);
// On |width| and |height|; tile rows start on lines that are multiples of 4.
Grid deinterlaceGrid(int width, int height);

// Tiles of a serial driver: tileW x tileH with margins, over the whole frame. Tiles are never
// cut smaller than twice their margin plus 2, so each has an inner part even in a frame
// smaller than that.
struct SerialGrid {
  int tilesX;
  int tilesY;
  int tileW;
  int tileH;
  int marginX;
  int marginY;
};
SerialGrid twoTimesSerialGrid(int width, int height);
SerialGrid sourceSizeSerialGrid(int width, int height, int frameCount);
SerialGrid deinterlaceSerialGrid(int width, int height);

// Parameters of the denoise drivers from the noise levels and the user's strength s, with the
// noise sum e = (Cb + Cr) / 2 + Y.
struct DenoiseParams {
  float spread[4];  // two-times thresholds {s e, T, T, T}, T = max(e, 4, s e)
  float threshold;  // source size: max(4, s e)
  int bandLevels[2];
  float refWeight;  // source size: 0.5 / (levels + 1)
  float refWeights[4];
  float chromaGains[4];
  float temporalShares[4];
  float sigmas[4];    // spatial and temporal sigma of the serial two-times twin
  float keySigma[2];  // of the serial source-size twin
};
DenoiseParams denoiseParams(const NoiseLevels& noise, float strength);

// The running progress value and run flag of one tile loop. Every tile, done or skipped,
// advances the value by `step` = max(1, (end - start) / tiles) but never past `end`; the
// callback runs in the engine's one unnamed critical section, so calls never overlap and see
// rising values, and a 0 from it clears the flag for good.
class TileProgress {
 public:
  TileProgress(ProgressFn fn, void* user, int start, int end, int tiles);
  bool running() const { return run_.load(std::memory_order_acquire); }
  // Returns whether the loop may go on.
  bool tileDone();

 private:
  ProgressFn fn_;
  void* user_;
  std::atomic<int> value_;
  int step_;
  int end_;
  std::atomic<bool> run_{true};
};

// Runs tile(x, y) for every tile of the grid that starts inside the frame, in a parallel loop
// (dynamic, one tile a chunk) while the run flag holds; returns 1, or 0 after a stop. An
// exception from a tile ends the loop and is raised again after it.
template <class TileFn>
int runTileGrid(const Grid& grid, int width, int height, TileProgress& progress, TileFn&& tile) {
  OmpErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < grid.count(); ++i)
    errors.run([&] {
      const int x = (i % grid.tilesX) * grid.tileW, y = (i / grid.tilesX) * grid.tileH;
      if (progress.running() && x < width && y < height) tile(x, y);
      progress.tileDone();
    });
  errors.rethrow();
  return progress.running() ? 1 : 0;
}

// Runs tile(it) for every tile of the serial grid over the frame, on the calling thread:
// 1 when all ran, 0 when a tile returned false (it could not fetch its input) or the progress
// callback asked to stop (after the current tile).
template <class TileFn>
int runSerialTiles(const SerialGrid& grid, int width, int height, TileProgress& progress, TileFn&& tile) {
  TileIter it;
  if (!tileIterInit(&it, grid.tileW, grid.tileH, grid.marginX, grid.marginY, 0, 0, width, height)) return 0;
  for (;;) {
    if (!tile(static_cast<const TileIter&>(it))) return 0;
    const bool more = tileIterNext(&it) == 1;
    if (!progress.tileDone()) return 0;
    if (!more) return 1;
  }
}

}  // namespace srdizoom
