// Geometry shared by the bilateral grids: cells of s pixels across the image and range cells
// of rs across [lo, hi], each side padded; the range index of the grids is 8-bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "imaging/alloc.h"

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
