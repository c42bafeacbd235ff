#include "ovenhlib/bilateral/BilateralFilter.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "imaging/alloc.h"
#include "ovenhlib/bilateral/bilateralgrid.h"
#include "ovutils/containers/overrors.h"

namespace {

// The range cell of a pixel is an 8-bit index, so the range axis, border cells included,
// has at most 256 cells.
// Weight of a cell without data: small enough to vanish beside one sample, large enough
// that 0 / weight stays 0.
constexpr float kEmptyWeight = 1e-11f;
// Below this many pixels or cells a loop runs on the calling thread: waking the team would
// cost more than the work.
constexpr std::size_t kParallelMin = 1 << 15;
// Scratch slices a thread of the blur keeps: five for each of the two grids.
constexpr int kScratchSlices = 10;

// Range position of one guide row: (clamp(g) - lo) / rs + offset. The clamp takes values
// above hi to hi first, then everything not at least lo (NaN included) to lo.
inline void rangeRow(const float* g, int w, float lo, float hi, float rs, float offset, float* t) {
  for (int x = 0; x < w; ++x) {
    float v = g[x] > hi ? hi : g[x];
    v = v >= lo ? v : lo;
    t[x] = (v - lo) / rs + offset;
  }
}

}  // namespace

BilateralFilter::~BilateralFilter() noexcept(false) { releaseGrid(); }

std::size_t BilateralFilter::cellCount() const {
  return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
}

int BilateralFilter::init(int w, int h, float lo, float hi, int s, float rs, int temporalFlag) {
  constexpr int kInvalid = 5;
  GridGeometry g;
  if (!bilateralGridGeometry(w, h, lo, hi, s, rs, padXY, padZ, &g)) return kInvalid;
  const long long cellsX = g.nx, cellsY = g.ny;
  const int newNz = g.nz;

  width = w;
  height = h;
  rangeMin = lo;
  rangeMax = hi;
  spatialSampling = s;
  rangeSampling = rs;
  const int newTemporal = temporalFlag != 0 ? 1 : 0;
  if (!weightGrid || cellsX != nx || cellsY != ny || newNz != nz || newTemporal != temporal) {
    releaseGrid();
    nx = static_cast<int>(cellsX);
    ny = static_cast<int>(cellsY);
    nz = newNz;
    temporal = newTemporal;
    allocGrid();
  }
  firstRun = 1;
  return 0;
}

void BilateralFilter::allocGrid() {
  const std::size_t n = cellCount();
  weightGrid = allocGuardedGrid(n);
  valueGrid = allocGuardedGrid(n);
  tempGrid = allocGuardedGrid(n);
  if (temporal) historyGrid = allocGuardedGrid(n);
  if (!weightGrid || !valueGrid || !tempGrid || (temporal && !historyGrid)) {
    releaseGrid();
    throw static_cast<int>(errWorkAlloc);
  }
}

void BilateralFilter::releaseGrid() {
  const std::size_t n = cellCount();
  bool damaged = false;
  for (float** grid : {&weightGrid, &valueGrid, &tempGrid, &historyGrid}) {
    if (!*grid) continue;
    if (!gridGuardIntact(*grid, n)) damaged = true;
    freeGuardedGrid(*grid);
  }
  nx = ny = nz = 0;
  if (damaged && std::uncaught_exceptions() == 0) throw static_cast<int>(errGuardByte);
}

void BilateralFilter::prepareTables(int threads) {
  const std::size_t w = static_cast<std::size_t>(width);
  try {
    splatColumn_.resize(w);
    sliceColumn_.resize(w);
    sliceFx_.resize(w);
    rowPos_.resize(w * static_cast<std::size_t>(threads));
    rowFz_.resize(w * static_cast<std::size_t>(threads));
    rowZ_.resize(w * static_cast<std::size_t>(threads));
  } catch (const std::bad_alloc&) {
    throw static_cast<int>(errWorkAlloc);
  }
  tableThreads_ = threads;
  // Splat: column x adds into cell column padXY + 1 + floor(x / s). Slice: the pixel sits at
  // (padXY + 0.5) + x / s, half a cell below, so a pixel at the centre of a cell's span reads
  // that cell alone.
  const float s = static_cast<float>(spatialSampling);
  for (int x = 0; x < width; ++x) {
    splatColumn_[x] = static_cast<std::ptrdiff_t>(nz) * (padXY + 1 + x / spatialSampling);
    const float pos = (static_cast<float>(padXY) + 0.5f) + static_cast<float>(x) / s;
    const int x0 = static_cast<int>(pos);
    sliceColumn_[x] = static_cast<std::ptrdiff_t>(nz) * x0;
    sliceFx_[x] = pos - static_cast<float>(x0);
  }
}

void BilateralFilter::buildGrid(const GIMG<float>& values, const GIMG<float>& guide) {
  const std::size_t n = cellCount();
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  const float lo = rangeMin, hi = rangeMax, rs = rangeSampling;
  // A guide at the very top of the range would land in the top border cell, which the
  // smoothing overwrites from the cell below; it counts in that cell instead.
  const int zTop = nz - padZ - 2;
  const int w = width, s = spatialSampling;
  const int dataSlices = (height + s - 1) / s;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  float* const wg = weightGrid;
  float* const vg = valueGrid;

  // Each grid slice is cleared and takes the rows of one band of the image on one thread,
  // so slices are filled independently and every cell sums its samples in row order, as one
  // thread would.
#pragma omp parallel num_threads(tableThreads_) if (pixels >= kParallelMin || n >= kParallelMin)
  {
    const int t = omp_get_thread_num();
    float* pos = rowPos_.data() + static_cast<std::size_t>(t) * w;
    int* z = rowZ_.data() + static_cast<std::size_t>(t) * w;
    const std::ptrdiff_t* column = splatColumn_.data();
#pragma omp for schedule(dynamic, 1)
    for (int k = 0; k < ny; ++k) {
      float* vs = vg + k * sliceCells;
      float* ws = wg + k * sliceCells;
      for (std::ptrdiff_t i = 0; i < sliceCells; ++i) {
        ws[i] = kEmptyWeight;
        vs[i] = 0.0f;
      }
      const int j = k - padXY - 1;
      if (j < 0 || j >= dataSlices) continue;
      const int yEnd = std::min(height, (j + 1) * s);
      for (int y = j * s; y < yEnd; ++y) {
        rangeRow(guide.roiRow(y), w, lo, hi, rs, static_cast<float>(padZ + 1), pos);
        for (int x = 0; x < w; ++x) z[x] = std::min(static_cast<int>(pos[x]), zTop);
        const float* v = values.roiRow(y);
        for (int x = 0; x < w; ++x) {
          const std::ptrdiff_t c = column[x] + z[x];
          vs[c] += v[x];
          ws[c] += 1.0f;
        }
      }
    }
  }

  smoothAndNormalise();
}

// Blurs the weight and value grids with [1 2 1] along every axis and divides the values by
// the weights. Per y slice a 3x3 Gaussian over x and the range axis, after the inner
// rectangle's outermost ring was replicated from the cells inside it, into a scratch slice;
// then [1 2 1] across the scratch slices, without its divisor (both grids lack it, so it
// cancels in the division), written back over the inner rectangle of the slice; scratch
// slices 1 and ny-2 stand in for the replicated ones, 2 and ny-3. Only the inner rectangles
// of the scratch slices are read, and each is written before it is read.
//
// Each thread takes a run of slices and keeps three scratch slices a grid as it walks down
// them, so that a slice is read and written back while it is in the cache. The scratch
// slices of a run's first and last slice are made before any thread writes a slice, for the
// neighbouring runs to read.
void BilateralFilter::smoothAndNormalise() {
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  const int step = nz * static_cast<int>(sizeof(float));
  const int innerW = nz - 2, innerH = nx - 2;
  float* const grids[2] = {weightGrid, valueGrid};
  // Runs of at least kScratchSlices slices, so that the scratch slices of all runs fit in the
  // scratch grid; only a grid of fewer slices than that needs scratch of its own.
  const int team = cellCount() >= kParallelMin ? std::max(1, std::min(tableThreads_, ny / kScratchSlices)) : 1;
  const std::size_t scratchCells =
      static_cast<std::size_t>(team) * kScratchSlices * static_cast<std::size_t>(sliceCells);
  float* scratchBase = tempGrid;
  if (scratchCells > cellCount()) {
    try {
      smallScratch_.resize(scratchCells);
    } catch (const std::bad_alloc&) {
      throw static_cast<int>(errWorkAlloc);
    }
    scratchBase = smallScratch_.data();
  }

#pragma omp parallel num_threads(team) if (team > 1)
  {
    const int runs = omp_get_num_threads(), run = omp_get_thread_num();
    const int first = static_cast<int>(static_cast<long long>(ny) * run / runs);
    const int end = static_cast<int>(static_cast<long long>(ny) * (run + 1) / runs);
    // Slot k of grid g of `run`: 0 and 1 the scratch of its first and last slice, 2..4 the
    // walk's ring.
    auto slot = [&](int r, int k, int g) {
      return scratchBase + ((static_cast<std::ptrdiff_t>(r) * (kScratchSlices / 2) + k) * 2 + g) * sliceCells;
    };
    auto blurSlice = [&](int y, int k) {
      for (int g = 0; g < 2; ++g) {
        float* inner = grids[g] + y * sliceCells + nz + 1;
        borderReplicate_32f(inner, step, innerW, innerH, 1, 1, 1, 1);
        imaging::filterGauss3x3(inner, step, slot(run, k, g) + nz + 1, step, {innerW, innerH});
      }
    };
    if (first < end) {
      blurSlice(first, 0);
      if (end - 1 > first) blurSlice(end - 1, 1);
    }
#pragma omp barrier
    // Where the scratch of slice t is: a neighbour's edge slot, an own edge slot or the ring.
    auto scratch = [&](int t, int g) {
      if (t == 1) t = 2;
      if (t == ny - 2) t = ny - 3;
      if (t < first) return slot(run - 1, 1, g);
      if (t >= end) return slot(run + 1, 0, g);
      if (t == first) return slot(run, 0, g);
      if (t == end - 1) return slot(run, 1, g);
      return slot(run, 2 + t % 3, g);
    };
    for (int y = first; y < end; ++y) {
      if (y + 1 < end - 1) blurSlice(y + 1, 2 + (y + 1) % 3);
      if (y >= 1 && y < ny - 1)
        for (int g = 0; g < 2; ++g) {
          const float* below = scratch(y - 1, g);
          const float* mid = scratch(y, g);
          const float* above = scratch(y + 1, g);
          for (int x = 1; x < nx - 1; ++x) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(x) * nz;
            float* __restrict d = grids[g] + y * sliceCells + row;
            const float* __restrict b = below + row;
            const float* __restrict m = mid + row;
            const float* __restrict a = above + row;
            for (int z = 1; z < nz - 1; ++z) d[z] = 2.0f * m[z] + b[z] + a[z];
          }
        }
      float* __restrict vs = valueGrid + y * sliceCells;
      const float* __restrict ws = weightGrid + y * sliceCells;
      for (std::ptrdiff_t i = 0; i < sliceCells; ++i) vs[i] /= ws[i];
    }
  }
}

// Trilinear read of the normalised grid at every pixel's position and range position.
void BilateralFilter::interpGrid(GIMG<float>& values, const GIMG<float>& guide) {
  const std::ptrdiff_t sliceCells = static_cast<std::ptrdiff_t>(nx) * nz;
  const float lo = rangeMin, hi = rangeMax, rs = rangeSampling;
  const float s = static_cast<float>(spatialSampling);
  const float offset = static_cast<float>(padXY) + 0.5f;
  const int w = width;
  const float* const vg = valueGrid;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

#pragma omp parallel num_threads(tableThreads_) if (pixels >= kParallelMin)
  {
    const int t = omp_get_thread_num();
    float* pos = rowPos_.data() + static_cast<std::size_t>(t) * w;
    float* fzRow = rowFz_.data() + static_cast<std::size_t>(t) * w;
    int* zRow = rowZ_.data() + static_cast<std::size_t>(t) * w;
    const std::ptrdiff_t* column = sliceColumn_.data();
    const float* fxRow = sliceFx_.data();
#pragma omp for schedule(dynamic, 1)
    for (int y = 0; y < height; ++y) {
      const float Y = offset + static_cast<float>(y) / s;
      const int y0 = static_cast<int>(Y);
      const float fy = Y - static_cast<float>(y0);
      // The guide row is read whole before the output row is written, so values and guide
      // may be one image.
      rangeRow(guide.roiRow(y), w, lo, hi, rs, static_cast<float>(padZ) + 0.5f, pos);
      for (int x = 0; x < w; ++x) {
        const int z0 = static_cast<int>(pos[x]);
        zRow[x] = z0;
        fzRow[x] = pos[x] - static_cast<float>(z0);
      }
      const float* g0 = vg + y0 * sliceCells;
      const float* g1 = g0 + sliceCells;
      float* out = values.roiRow(y);
      for (int x = 0; x < w; ++x) {
        const std::ptrdiff_t o = column[x] + zRow[x];
        const float fz = fzRow[x], fx = fxRow[x];
        const float a00 = g0[o] * (1.0f - fz) + g0[o + 1] * fz;
        const float a10 = g0[o + nz] * (1.0f - fz) + g0[o + nz + 1] * fz;
        const float a01 = g1[o] * (1.0f - fz) + g1[o + 1] * fz;
        const float a11 = g1[o + nz] * (1.0f - fz) + g1[o + nz + 1] * fz;
        const float b0 = a00 * (1.0f - fx) + a10 * fx;
        const float b1 = a01 * (1.0f - fx) + a11 * fx;
        out[x] = b0 * (1.0f - fy) + b1 * fy;
      }
    }
  }
}

int BilateralFilter::run(GIMG<float>& values, const GIMG<float>& guide, float temporalBlend) {
  constexpr int kMismatch = 2;
  if (!weightGrid) return kMismatch;
  if (values.width != width || values.height != height || values.roiWidth != width || values.roiHeight != height ||
      guide.roiWidth != width || guide.roiHeight != height)
    return kMismatch;

  prepareTables(std::max(1, omp_get_max_threads()));
  buildGrid(values, guide);
  if (temporal) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(cellCount());
    const bool parallel = cellCount() >= kParallelMin;
    if (!firstRun) {
      const float b = temporalBlend > 1.0f ? 1.0f : (temporalBlend >= 0.0f ? temporalBlend : 0.0f);
      float* const hg = historyGrid;
      float* const vg = valueGrid;
#pragma omp parallel for schedule(static) if (parallel)
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        hg[i] *= b;
        vg[i] *= 1.0f - b;
        vg[i] += hg[i];
      }
    }
    std::memcpy(historyGrid, valueGrid, static_cast<std::size_t>(n) * sizeof(float));
  }
  interpGrid(values, guide);
  firstRun = 0;
  return 0;
}
