// Runs a single-threaded primitive over an image on the worker threads: the rows are cut
// into bands of a few rows, small enough that the planes a band touches stay in the cache
// between the steps a body chains on it. Threads take the bands one at a time as they come
// free, so that a worker the system deschedules holds up no share of its own; each band is
// written by one thread, so the result does not depend on who takes it. Images too small
// to repay waking the team run on the calling thread. The body must not throw; primitives
// report through their status instead.
#pragma once

#include <algorithm>

inline constexpr int kRowBandRows = 16;
inline constexpr long long kRowBandParallelSamples = 1 << 16;

// body(firstRow, rowCount) for every band of `height` rows of `rowSamples` samples.
template <class Body>
void forRowBands(int height, int rowSamples, Body&& body) {
  const int bands = (std::max(height, 0) + kRowBandRows - 1) / kRowBandRows;
  const bool wide = bands > 1 && static_cast<long long>(height) * rowSamples >= kRowBandParallelSamples;
#pragma omp parallel for schedule(dynamic, 1) if (wide)
  for (int b = 0; b < bands; ++b) {
    const int y0 = b * kRowBandRows;
    body(y0, std::min(kRowBandRows, height - y0));
  }
}
