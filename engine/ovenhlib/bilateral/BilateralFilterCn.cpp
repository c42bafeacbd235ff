#include "ovenhlib/bilateral/BilateralFilterCn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "ovenhlib/bilateral/bilateralgrid.h"
#include "ovutils/containers/overrors.h"

namespace {

// Weight of an empty cell: no division by zero, and it vanishes beside one sample.
constexpr float kEmptyWeight = 1e-11f;
// Below this many cells or pixels a loop stays on the calling thread.
constexpr std::size_t kParallelMin = 1 << 15;

// Frees a grid; true when its guard float was intact.
bool deleteGrid(float*& g, std::size_t n) {
  if (!g) return true;
  const bool intact = gridGuardIntact(g, n);
  freeGuardedGrid(g);
  return intact;
}

}  // namespace

BilateralFilterCn::~BilateralFilterCn() noexcept(false) { releaseGrid(); }

std::size_t BilateralFilterCn::cellCount() const {
  return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
}

int BilateralFilterCn::init(int ch, int w, int h, float lo, float hi, int s, float rs) {
  constexpr int kInvalid = 5;
  if (ch < 1 || ch > kMaxChannels) return kInvalid;
  GridGeometry g;
  if (!bilateralGridGeometry(w, h, lo, hi, s, rs, padXY, padZ, &g)) return kInvalid;
  const long long cellsX = g.nx, cellsY = g.ny;
  const int cellsZ = g.nz;

  const bool resized = w != width || h != height;
  width = w;
  height = h;
  rangeMin = lo;
  rangeMax = hi;
  spatialSampling = s;
  rangeSampling = rs;
  if (!weightGrid || resized || cellsX != nx || cellsY != ny || cellsZ != nz || ch != channels) {
    releaseGrid();
    nx = static_cast<int>(cellsX);
    ny = static_cast<int>(cellsY);
    nz = cellsZ;
    channels = ch;
  }
  // Allocates only what is missing; the column tables follow R, which can change alone.
  allocGrid();
  return 0;
}

void BilateralFilterCn::allocGrid() {
  const std::size_t n = cellCount();
  try {
    if (!weightGrid) {
      weightGrid = allocGuardedGrid(n);
      for (int c = 0; c < channels; ++c) valueGrids[c] = allocGuardedGrid(n);
      smoothGrid = allocGuardedGrid(n);
      bool complete = weightGrid && smoothGrid;
      for (int c = 0; c < channels; ++c) complete = complete && valueGrids[c];
      if (!complete) throw static_cast<int>(errWorkAlloc);
      rangeIndex = new GIMG<unsigned char>(width, height);
      rangeFraction = new GIMG<float>(width, height);
    }
    splatColumn_.resize(static_cast<std::size_t>(width));
    sliceColumn_.resize(static_cast<std::size_t>(width));
    sliceFx_.resize(static_cast<std::size_t>(width));
  } catch (const std::bad_alloc&) {
    releaseGrid();
    throw static_cast<int>(errWorkAlloc);
  } catch (...) {
    releaseGrid();
    throw;
  }
  // The slice reads a pixel at x / R + padXY + 0.5, half a cell below its splat cell, so a
  // pixel in the middle of a cell's span reads that cell alone.
  const float s = static_cast<float>(spatialSampling);
  for (int x = 0; x < width; ++x) {
    splatColumn_[x] = static_cast<std::ptrdiff_t>(x / spatialSampling + padXY + 1) * nz;
    const float gx = static_cast<float>(x) / s + (static_cast<float>(padXY) + 0.5f);
    const int ix = static_cast<int>(gx);
    sliceColumn_[x] = static_cast<std::ptrdiff_t>(ix) * nz;
    sliceFx_[x] = gx - static_cast<float>(ix);
  }
}

void BilateralFilterCn::releaseGrid() {
  const std::size_t n = cellCount();
  bool intact = deleteGrid(weightGrid, n);
  for (float*& g : valueGrids) intact = deleteGrid(g, n) && intact;
  intact = deleteGrid(smoothGrid, n) && intact;
  // Both images go even when the first one's guard raises.
  GIMG<unsigned char>* index = std::exchange(rangeIndex, nullptr);
  GIMG<float>* fraction = std::exchange(rangeFraction, nullptr);
  try {
    delete index;
  } catch (...) {
    delete fraction;
    throw;
  }
  delete fraction;
  if (!intact && std::uncaught_exceptions() == 0) throw static_cast<int>(errGuardByte);
}

void BilateralFilterCn::rangePositions(const GIMG<float>& guide, float offset, bool keepFraction) {
  const float lo = rangeMin, hi = rangeMax, rs = rangeSampling;
  // A guide at the very top of the range would land in the top padding bin, which the blur
  // overwrites from the bin below, and its pixel would count nowhere: it joins that bin.
  const int zTop = keepFraction ? kMaxRangeCells - 1 : nz - padZ - 2;
  const int w = width;
  GIMG<unsigned char>& index = *rangeIndex;
  GIMG<float>& fraction = *rangeFraction;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
#pragma omp parallel for schedule(static) if (pixels >= kParallelMin)
  for (int y = 0; y < height; ++y) {
    const float* g = guide.roiRow(y);
    float* f = fraction.row(y);
    unsigned char* z = index.row(y);
    for (int x = 0; x < w; ++x) {
      // Above hi goes to hi, then everything not at least lo (NaN included) to lo.
      float v = g[x] > hi ? hi : g[x];
      v = v >= lo ? v : lo;
      f[x] = (v - lo) / rs + offset;
    }
    for (int x = 0; x < w; ++x) {
      const int iz = std::min(static_cast<int>(f[x]), zTop);
      z[x] = static_cast<unsigned char>(iz);
      if (keepFraction) f[x] -= static_cast<float>(iz);
    }
  }
}

// [1 2 1] along every axis: per y slice a 3x3 Gaussian over x and range, after the inner
// rectangle's outermost ring was replicated from the cells inside it; then [1 2 1] across
// slices without its divisor, which cancels in the division of values by weights. Only inner
// rectangles of the scratch grid are read, each after it was written.
void BilateralFilterCn::blurGrid(float* grid) {
  const bool parallel = cellCount() >= kParallelMin;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (int y = 0; y < ny; ++y) smoothSliceXZ(grid, smoothGrid, y, nx, nz);
  replicateEndSlices(smoothGrid, nx, ny, nz);
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (int y = 1; y < ny - 1; ++y) smoothSliceY(grid, smoothGrid, y, nx, nz);
}

int BilateralFilterCn::buildGrid(GIMG<float>* const images[], const GIMG<float>* guide) {
  rangePositions(*guide, static_cast<float>(padZ + 1), false);

  // Splat. Each grid slice takes one band of R image rows, so slices fill independently and
  // every cell sums its samples in row order, whatever the thread count.
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  const int s = spatialSampling, w = width;
  const int bands = (height + s - 1) / s;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::ptrdiff_t* const column = splatColumn_.data();
#pragma omp parallel for schedule(dynamic, 1) if (pixels >= kParallelMin)
  for (int j = 0; j < bands; ++j) {
    const std::ptrdiff_t slice = static_cast<std::ptrdiff_t>(padXY + 1 + j) * sliceCells;
    const int yEnd = std::min(height, (j + 1) * s);
    for (int y = j * s; y < yEnd; ++y) {
      const unsigned char* z = rangeIndex->row(y);
      float* wg = weightGrid + slice;
      for (int x = 0; x < w; ++x) wg[column[x] + z[x]] += 1.0f;
      for (int c = 0; c < channels; ++c) {
        const float* v = images[c]->roiRow(y);
        float* vg = valueGrids[c] + slice;
        for (int x = 0; x < w; ++x) vg[column[x] + z[x]] += v[x];
      }
    }
  }

  blurGrid(weightGrid);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(cellCount());
  for (int c = 0; c < channels; ++c) {
    blurGrid(valueGrids[c]);
    float* const vg = valueGrids[c];
    const float* const wg = weightGrid;
#pragma omp parallel for schedule(static) if (static_cast <std::size_t>(n) >= kParallelMin)
    for (std::ptrdiff_t i = 0; i < n; ++i) vg[i] /= wg[i];
  }
  return 0;
}

int BilateralFilterCn::interpGrid(GIMG<float>* const images[], const GIMG<float>* guide) {
  // Positions first, from the whole guide, so the guide may be one of the images.
  rangePositions(*guide, static_cast<float>(padZ) + 0.5f, true);
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  const float s = static_cast<float>(spatialSampling);
  const float offset = static_cast<float>(padXY) + 0.5f;
  const int w = width;
  const std::ptrdiff_t* const column = sliceColumn_.data();
  const float* const fxRow = sliceFx_.data();
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (int c = 0; c < channels; ++c) {
    const float* const grid = valueGrids[c];
    GIMG<float>& img = *images[c];
#pragma omp parallel for schedule(static) if (pixels >= kParallelMin)
    for (int y = 0; y < height; ++y) {
      const float gy = static_cast<float>(y) / s + offset;
      const int iy = static_cast<int>(gy);
      const float fy = gy - static_cast<float>(iy);
      const float* g0 = grid + iy * sliceCells;
      const float* g1 = g0 + sliceCells;
      const unsigned char* zRow = rangeIndex->row(y);
      const float* fzRow = rangeFraction->row(y);
      float* out = img.roiRow(y);
      for (int x = 0; x < w; ++x) {
        const std::ptrdiff_t o = column[x] + zRow[x];
        const float fz = fzRow[x], fx = fxRow[x];
        const float a = g0[o] * (1.0f - fz) + g0[o + 1] * fz;
        const float b = g0[o + nz] * (1.0f - fz) + g0[o + nz + 1] * fz;
        const float e = g1[o] * (1.0f - fz) + g1[o + 1] * fz;
        const float d = g1[o + nz] * (1.0f - fz) + g1[o + nz + 1] * fz;
        out[x] = (a * (1.0f - fx) + b * fx) * (1.0f - fy) + (e * (1.0f - fx) + d * fx) * fy;
      }
    }
  }
  return 0;
}

int BilateralFilterCn::run(GIMG<float>* const images[], const GIMG<float>* guide) {
  constexpr int kMismatch = 2;
  if (!weightGrid) return kMismatch;
  const GIMG<float>& first = *images[0];
  if (first.roiWidth != guide->roiWidth || first.roiHeight != guide->roiHeight || first.width != width ||
      first.height != height || first.roiWidth != width || first.roiHeight != height)
    return kMismatch;

  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(cellCount());
  const bool parallel = cellCount() >= kParallelMin;
  float* const wg = weightGrid;
#pragma omp parallel for schedule(static) if (parallel)
  for (std::ptrdiff_t i = 0; i < n; ++i) wg[i] = kEmptyWeight;
  for (int c = 0; c < channels; ++c) std::fill(valueGrids[c], valueGrids[c] + n, 0.0f);

  buildGrid(images, guide);
  interpGrid(images, guide);
  return 0;
}
