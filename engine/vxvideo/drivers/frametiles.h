// The tile grid and the progress-polled parallel tile loop shared by the frame classes.
#pragma once

#include <algorithm>
#include <atomic>

#include "ovutils/containers/omperrors.h"
#include "ovutils/runtime/ovlibutils.h"
#include "vxvideo/frames/Frame2X.h"

// nx x ny tiles of tileW x tileH from the origin; tiles whose origin lies outside the frame
// are skipped.
struct FrameTileGrid {
  int nx = 0, ny = 0, tileW = 0, tileH = 0;
};

// At least `minTiles` a side, else one tile per 128 pixels; tiles 2 wider than the share, raised
// to a multiple of `widthStep` (columns) and `heightStep` (rows), at most the frame.
inline FrameTileGrid frameTileGrid(int W, int H, int minTiles, int widthStep, int heightStep) {
  FrameTileGrid g;
  g.nx = std::max(minTiles, W / 128);
  g.ny = std::max(minTiles, H / 128);
  auto raise = [](int v, int step) { return (v + step - 1) / step * step; };
  g.tileW = raise(std::min(W, W / g.nx + 2), widthStep);
  g.tileH = raise(std::min(H, H / g.ny + 2), heightStep);
  return g;
}

// Runs tile(x0, y0) for every tile of the grid inside the W x H frame in a parallel loop (one
// tile a chunk). Before every tile, inside the engine's one unnamed critical section shared
// with its other progress polls, `progress` (null: go on) is asked while the shared result is
// still 0; once it answers non-zero no further tile starts. The eight-bit forms trace the
// answer. Exceptions of the tiles leave after the loop. Returns the progress result.
template <bool Trace, class Tile>
int pollTiles(const FrameTileGrid& g, int W, int H, FrameProgressFn progress, void* user, Tile&& tile) {
  std::atomic<int> rc{0};
  OmpErrors errors;
  const int tiles = g.nx * g.ny;
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < tiles; ++k)
    errors.run([&] {
      int now;
#pragma omp critical
      {
        if (rc.load() == 0) {
          const int r = progress ? progress(user) : 0;
          if constexpr (Trace) traceMsg("CB: Progress  rc=", r);
          rc.store(r);
        }
        now = rc.load();
      }
      const int x0 = (k % g.nx) * g.tileW, y0 = (k / g.nx) * g.tileH;
      if (now == 0 && x0 < W && y0 < H) tile(x0, y0);
    });
  errors.rethrow();
  return rc.load();
}
