// Geometry shared by the bilateral grids: cells of s pixels across the image and range cells
// of rs across [lo, hi], each side padded; the range index of the grids is 8-bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/alloc.h"
#include "imaging/gauss.h"
#include "ovutils/filters/borders.h"

inline constexpr int kMaxRangeCells = 256;

struct GridGeometry {
  long long nx;
  long long ny;
  int nz;
};

// False for settings the grids refuse: a spatial sampling below 2, an empty image, a range
// sampling that is not positive and finite, bounds that are not finite or not increasing,
// more range cells than the index addresses, or a cell count whose float size overflows.
inline bool bilateralGridGeometry(int w, int h, float lo, float hi, int s, float rs, int padXY, int padZ,
                                  GridGeometry* g) {
  if (s < 2 || w <= 0 || h <= 0) return false;
  if (!(rs > 0.0f) || !std::isfinite(rs) || !std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return false;
  const float diff = hi - lo;
  if (!std::isfinite(diff)) return false;
  const double q = static_cast<double>(diff) / rs;
  const int maxBins = kMaxRangeCells - 2 * padZ - 2;
  if (!(q <= maxBins)) return false;
  int bins = static_cast<int>(q);
  if (static_cast<float>(bins) * rs < diff) ++bins;
  if (bins > maxBins) return false;
  g->nx = (static_cast<long long>(w) + s - 1) / s + 2 * padXY + 2;
  g->ny = (static_cast<long long>(h) + s - 1) / s + 2 * padXY + 2;
  g->nz = bins + 2 * padZ + 2;
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float) - 1;
  return static_cast<std::size_t>(g->nx) <= limit / static_cast<std::size_t>(g->ny) &&
         static_cast<std::size_t>(g->nx * g->ny) <= limit / static_cast<std::size_t>(g->nz);
}

// Every grid carries one guard float behind its cells, checked when it is released.
inline constexpr std::uint32_t kGridGuard = 0x6D6D6D6Du;

// n cells and the guard behind them; null when the memory cannot be had.
inline float* allocGuardedGrid(std::size_t n) {
  if (n >= std::numeric_limits<std::size_t>::max() / sizeof(float)) return nullptr;
  unsigned char* p = imaging::allocBytes((n + 1) * sizeof(float));
  if (!p) return nullptr;
  float* g = reinterpret_cast<float*>(p);
  std::memcpy(g + n, &kGridGuard, sizeof kGridGuard);
  return g;
}

inline bool gridGuardIntact(const float* g, std::size_t n) {
  return std::memcmp(g + n, &kGridGuard, sizeof kGridGuard) == 0;
}

inline void freeGuardedGrid(float*& g) {
  imaging::freeBytes(reinterpret_cast<unsigned char*>(g));
  g = nullptr;
}

// ---- Smoothing -------------------------------------------------------------------------
// A grid is ny slices of nx rows of nz cells. Its smoothing is a 3x3 Gaussian within each
// slice (across x and range) into a scratch grid, then [1 2 1] across slices back into the
// grid, on the inner cells; the ring around them is read as copies of their neighbours.

// Slice y: the ring of its inner area becomes copies of the area's edge, and the area's 3x3
// Gaussian goes to the same cells of `temp`.
inline void smoothSliceXZ(float* grid, float* temp, int y, int nx, int nz) {
  const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(y) * nx * nz;
  const int step = nz * static_cast<int>(sizeof(float));
  float* inner = grid + slice + nz + 1;
  borderReplicate_32f(inner, step, nz - 2, nx - 2, 1, 1, 1, 1);
  imaging::filterGauss3x3(inner, step, temp + slice + nz + 1, step, {nz - 2, nx - 2});
}

// The scratch grid's slices 1 and ny - 2 become copies of slices 2 and ny - 3.
inline void replicateEndSlices(float* temp, int nx, int ny, int nz) {
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  const std::size_t sliceBytes = static_cast<std::size_t>(sliceCells) * sizeof(float);
  std::memcpy(temp + sliceCells, temp + 2 * sliceCells, sliceBytes);
  std::memcpy(temp + (ny - 2) * sliceCells, temp + (ny - 3) * sliceCells, sliceBytes);
}

// The inner cells of slice y (0 < y < ny - 1) become the scratch grid's slices y - 1, y and
// y + 1 weighted 1, 2, 1, left unnormalised.
inline void smoothSliceY(float* grid, const float* temp, int y, int nx, int nz) {
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  for (int x = 1; x < nx - 1; ++x) {
    const std::ptrdiff_t row = y * sliceCells + static_cast<std::ptrdiff_t>(x) * nz;
    float* __restrict d = grid + row;
    const float* __restrict below = temp + row - sliceCells;
    const float* __restrict mid = temp + row;
    const float* __restrict above = temp + row + sliceCells;
    for (int z = 1; z < nz - 1; ++z) d[z] = below[z] + 2.0f * mid[z] + above[z];
  }
}
