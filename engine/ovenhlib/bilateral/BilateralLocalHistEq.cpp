#include "ovenhlib/bilateral/BilateralLocalHistEq.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "ovenhlib/bilateral/bilateralgrid.h"
#include "ovutils/containers/overrors.h"

namespace {

constexpr int kSizeMismatch = 2;
constexpr int kRefused = 4;
constexpr int kSamplingTooSmall = 5;
constexpr float kTiny = 1e-12f;     // keeps every cumulative histogram rising
constexpr int kSplatStrip = 256;    // pixels of a row that one splat task takes at least
constexpr int kLanes = 4;           // interleaved histograms of the splat
constexpr int kLanedCell = 16;      // cell side from which the splat counts in lanes
constexpr int kPartials = 8;        // partial sums over a cell's bins
constexpr int kTasksPerThread = 4;  // splat tasks wanted per thread, for balance
// Grids of fewer cells are filled and smoothed on the calling thread: waking the team would
// cost more than the work, and much more on a machine whose other programs keep it busy.
constexpr std::size_t kParallelCells = 1 << 15;

int ceilDiv(int a, int b) { return a / b + (a % b != 0); }

// Bins of the range [min, max] at sampling r, or 0 when the range cannot be binned into at
// most kMaxRangeCells (t is the integer part of (max - min) / r, plus one when the single-precision
// product t * r still falls short of max - min).
int binCount(float min, float max, float r, int pad) {
  if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(r) || !(r > 0) || !(max > min)) return 0;
  const double q = (static_cast<double>(max) - min) / r;
  if (q > kMaxRangeCells) return 0;
  int t = static_cast<int>(q);
  if (static_cast<float>(t) * r < max - min) ++t;
  const int nz = t + 2 * pad + 2;
  return nz <= kMaxRangeCells ? nz : 0;
}

float* newGrid(std::size_t count) {
  float* g = allocGuardedGrid(count);
  if (!g) throw static_cast<int>(errWorkAlloc);
  return g;
}

// Frees a grid whose guard float is intact; reports false (and keeps the memory, which a
// stray write may have corrupted) when it is not.
bool freeGrid(float*& g, std::size_t count) {
  if (!g) return true;
  const bool intact = gridGuardIntact(g, count);
  if (intact)
    freeGuardedGrid(g);
  else
    g = nullptr;
  return intact;
}

// Row buffers of `perThread` elements for each of `threads` worker threads.
template <class T>
std::unique_ptr<T[]> threadRows(int threads, std::size_t perThread) {
  std::unique_ptr<T[]> rows(new (std::nothrow) T[static_cast<std::size_t>(threads) * perThread]);
  if (!rows) throw static_cast<int>(errWorkAlloc);
  return rows;
}

// Sum of term(h[z]) over one cell's bins, in interleaved partial sums: a single running sum
// would chain every addition on the previous one and does not vectorise.
template <class Term>
float binSum(const float* h, int nz, Term term) {
  float acc[kPartials] = {};
  int z = 0;
  for (; z + kPartials <= nz; z += kPartials)
    for (int l = 0; l < kPartials; ++l) acc[l] += term(h[z + l]);
  float sum = 0;
  for (; z < nz; ++z) sum += term(h[z]);
  for (int l = 0; l < kPartials; ++l) sum += acc[l];
  return sum;
}

float binPeak(const float* h, int nz) {
  float acc[kPartials];
  std::fill_n(acc, kPartials, h[0]);
  int z = 0;
  for (; z + kPartials <= nz; z += kPartials)
    for (int l = 0; l < kPartials; ++l) acc[l] = std::max(acc[l], h[z + l]);
  float peak = h[0];
  for (; z < nz; ++z) peak = std::max(peak, h[z]);
  for (int l = 0; l < kPartials; ++l) peak = std::max(peak, acc[l]);
  return peak;
}

// Clip (limit tall bins, share the excess evenly) and blend toward flat, for one cell.
void clipAndFlatten(float* h, int nz, int innerBins, float clipFactor, float clipStrength, float s) {
  const float sum = binSum(h, nz, [](float v) { return v; });
  const float peak = binPeak(h, nz);
  const float g = clipFactor * sum / static_cast<float>(nz);
  float limit = clipStrength * g;
  // Above 0.8 the limit rises continuously to the peak, so that 1.0 never clips.
  if (clipStrength > 0.8f && peak > g) limit = 0.8f * g + (peak - 0.8f * g) * (clipStrength - 0.8f) / 0.2f;
  if (peak > limit) {  // else no bin has an excess and the clip changes nothing
    const float excess = binSum(h, nz, [limit](float v) { return std::max(v - limit, 0.0f); });
    const float share = excess / static_cast<float>(nz);
    for (int z = 0; z < nz; ++z) h[z] = std::min(h[z], limit) + share;
  }
  if (s < 0.99f) {
    const float clipped = binSum(h, nz, [](float v) { return v; });
    const float flat = clipped / static_cast<float>(innerBins) * (1 - s);
    for (int z = 0; z < nz; ++z) h[z] = h[z] * s + flat;
  }
}

}  // namespace

BilateralLocalHistEq::~BilateralLocalHistEq() noexcept(false) { releaseGrid(); }

float BilateralLocalHistEq::binGain(int k) const {
  const double k0 = static_cast<double>(mid) * nz;
  const double offset = k - k0;
  const double side = offset > 0 ? gainWidth * (1.0 - mid) * nz : gainWidth * static_cast<double>(mid) * nz;
  const double f = offset / (side + 1e-6);
  const double e = std::exp(-f * f);
  return static_cast<float>(contrast > 0 ? 1 + contrast * e : 1 - contrast * (1 - e));
}

void BilateralLocalHistEq::allocGrid() {
  const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;
  grid = newGrid(count);
  smoothGrid = newGrid(count);
  if (historyFlag) historyGrid = newGrid(count);
}

void BilateralLocalHistEq::releaseGrid() {
  const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;
  bool intact = freeGrid(grid, count);
  intact = freeGrid(smoothGrid, count) && intact;
  intact = freeGrid(historyGrid, count) && intact;
  if (!intact && std::uncaught_exceptions() == 0) throw static_cast<int>(errGuardByte);
}

int BilateralLocalHistEq::init(int w, int h, float min, float max, int R, float r, float shadowLevel,
                               float highlightSpan, float contrastAmount, float gainMid, int history) {
  if (R < 2) return kSamplingTooSmall;
  if (w < 1 || h < 1) return kRefused;
  const int bins = binCount(min, max, r, padZ);
  if (bins == 0) return kRefused;
  const int cellsX = ceilDiv(w, R) + 2 * padXY + 2;
  const int cellsY = ceilDiv(h, R) + 2 * padXY + 2;
  if (static_cast<std::size_t>(cellsX) * cellsY > SIZE_MAX / sizeof(float) / static_cast<std::size_t>(bins) - 1)
    return kRefused;

  const bool sizeChanged = w != width || h != height;
  width = w;
  height = h;
  minValue = min;
  maxValue = max;
  spatialSampling = R;
  rangeSampling = r;
  shadow = shadowLevel;
  highlight = highlightSpan;
  contrast = contrastAmount;
  mid = gainMid;
  if (sizeChanged || !grid || cellsX != nx || cellsY != ny || bins != nz || (history != 0) != (historyFlag != 0)) {
    releaseGrid();
    nx = cellsX;
    ny = cellsY;
    nz = bins;
    historyFlag = history;
    allocGrid();
  }
  firstRun = 1;
  return 0;
}

int BilateralLocalHistEq::run(GIMG<float>& plane, float strength, float historyWeight, float clip) {
  if (!grid || plane.width != width || plane.height != height || plane.roiWidth != width || plane.roiHeight != height)
    return kSizeMismatch;
  clipStrength = clip;
  const std::size_t sliceSize = static_cast<std::size_t>(nx) * nz;
  // A quarter count in every bin keeps every histogram non-empty.
#pragma omp parallel for schedule(static) if (sliceSize * ny >= kParallelCells)
  for (int y = 0; y < ny; ++y) std::fill_n(grid + y * sliceSize, sliceSize, 0.25f);
  buildGrid(plane, strength);
  if (historyFlag) {
    const std::size_t count = sliceSize * ny;
    if (!firstRun) {
      const float w = std::clamp(historyWeight, 0.0f, 1.0f);
      for (std::size_t i = 0; i < count; ++i) grid[i] = (1 - w) * grid[i] + w * historyGrid[i];
    }
    std::copy_n(grid, count, historyGrid);
  }
  interpGrid(plane);
  firstRun = 0;
  return 0;
}

int BilateralLocalHistEq::buildGrid(GIMG<float>& plane, float strength) {
  const float s = std::clamp(strength, 0.0f, 1.0f);
  const int R = spatialSampling;
  const float lo = minValue, r = rangeSampling, offset = static_cast<float>(padZ + 1);
  const std::size_t sliceSize = static_cast<std::size_t>(nx) * nz;

  // Range index and splat. A task takes a strip of cells of one cell row, so that no two
  // threads share a cell. In cells of many pixels the counts first gather in integer
  // histograms, one per lane of neighbouring pixels, so that runs of equal values (the rule in
  // smooth images) do not chain every increment on the previous one; small cells count
  // straight into the grid, where clearing and folding the lanes would cost more than it
  // saves. When large cells leave too few strips to keep the threads busy, each strip's rows
  // are shared out too and the tasks meet in integer totals. Either way the counts are the
  // same whatever the thread count.
  const int threads = omp_get_max_threads();
  const int cellRows = ceilDiv(height, R), cellCols = ceilDiv(width, R);
  const int stripCells = std::max(1, kSplatStrip / R);
  const int strips = ceilDiv(cellCols, stripCells);
  const bool laned = R >= kLanedCell;
  const int chunks = laned ? std::clamp(ceilDiv(kTasksPerThread * threads, cellRows * strips), 1, R) : 1;
  const int chunkRows = ceilDiv(R, chunks);
  const int laneSize = laned ? stripCells * nz : 0;
  auto indices = threadRows<int>(threads, width);
  auto lanes = threadRows<std::uint32_t>(threads, static_cast<std::size_t>(kLanes) * laneSize);
  const std::size_t totalsSize = chunks > 1 ? static_cast<std::size_t>(cellRows) * cellCols * nz : 0;
  auto totals = threadRows<std::uint32_t>(1, totalsSize);
  std::fill_n(totals.get(), totalsSize, 0u);
  const float topBin = static_cast<float>(nz - 1);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int task = 0; task < cellRows * strips * chunks; ++task) {
    const int cy = task / (strips * chunks);
    const int firstCell = task / chunks % strips * stripCells;
    const int chunk = task % chunks;
    const int x0 = firstCell * R, x1 = std::min(width, (firstCell + stripCells) * R);
    const int y0 = cy * R + chunk * chunkRows, y1 = std::min({height, (cy + 1) * R, y0 + chunkRows});
    const int usedBins = ceilDiv(x1 - x0, R) * nz;
    int* idx = indices.get() + static_cast<std::size_t>(omp_get_thread_num()) * width;
    std::uint32_t* hist = lanes.get() + static_cast<std::size_t>(omp_get_thread_num()) * kLanes * laneSize;
    float* cells = grid + static_cast<std::size_t>(cy + padXY + 1) * sliceSize +
                   static_cast<std::size_t>(firstCell + padXY + 1) * nz;
    if (laned)
      for (int l = 0; l < kLanes; ++l) std::fill_n(hist + l * laneSize, usedBins, 0u);
    for (int y = y0; y < y1; ++y) {
      const float* v = plane.roiRow(y);
      // Truncation of the position clamped to [0, nz - 1], NaN to 0: the index saturated to
      // 8 bits and limited to the last bin, in a form that vectorises.
      for (int x = x0; x < x1; ++x) {
        float u = (v[x] - lo) / r + offset;
        u = u > 0 ? u : 0;
        u = u < topBin ? u : topBin;
        idx[x] = static_cast<int>(u);
      }
      for (int c = x0, local = 0; c < x1; c += R, local += nz) {
        const int end = std::min(x1, c + R);
        if (laned)
          for (int x = c; x < end; ++x) ++hist[(x & (kLanes - 1)) * laneSize + local + idx[x]];
        else
          for (int x = c; x < end; ++x) cells[local + idx[x]] += 1.0f;
      }
    }
    if (!laned) continue;
    std::uint32_t* total = totals.get() + (static_cast<std::size_t>(cy) * cellCols + firstCell) * nz;
    for (int i = 0; i < usedBins; ++i) {
      std::uint32_t n = 0;
      for (int l = 0; l < kLanes; ++l) n += hist[l * laneSize + i];
      if (chunks == 1) {
        cells[i] += static_cast<float>(n);
      } else if (n) {
#pragma omp atomic
        total[i] += n;
      }
    }
  }
  const bool wideGrid = sliceSize * ny >= kParallelCells;
  if (chunks > 1) {
#pragma omp parallel for schedule(static) if (wideGrid)
    for (int cy = 0; cy < cellRows; ++cy) {
      float* cells =
          grid + static_cast<std::size_t>(cy + padXY + 1) * sliceSize + static_cast<std::size_t>(padXY + 1) * nz;
      const std::uint32_t* total = totals.get() + static_cast<std::size_t>(cy) * cellCols * nz;
      for (int i = 0; i < cellCols * nz; ++i) cells[i] += static_cast<float>(total[i]);
    }
  }

  // Each slice is clipped and then smoothed across cells in x and across bins: a slice is an
  // image of nx rows of nz bins. The area's own outer cells and bins become copies of their
  // inner neighbours; the Gaussian reads the untouched outer ring as its border.
  const int innerBins = nz - 2 * padZ - 2;
#pragma omp parallel for schedule(dynamic, 1) if (wideGrid)
  for (int y = 0; y < ny; ++y) {
    float* g = grid + y * sliceSize;
    float* sm = smoothGrid + y * sliceSize;
    for (int x = 0; x < nx; ++x)
      clipAndFlatten(g + static_cast<std::size_t>(x) * nz, nz, innerBins, clipFactor, clipStrength, s);
    std::fill_n(sm, sliceSize, 0.0f);
    smoothSliceXZ(grid, smoothGrid, y, nx, nz);
  }
  replicateEndSlices(smoothGrid, nx, ny, nz);

  // Then slice by slice, as both steps read nothing of the grid outside their own slice:
  // smoothing in y, [1 2 1] left unnormalised (the mapping divides by the total), and the
  // mapping: the gain-weighted cumulative histogram, scaled to [shadow, shadow + highlight *
  // (1 - shadow)]. Bin k holds the mapping at the top edge of bin k.
  std::array<float, kMaxRangeCells> gain;
  for (int k = 0; k < nz; ++k) gain[k] = binGain(k);
  const float floor = shadow, span = highlight, lift = 1 - shadow;
  const int firstSlice = std::min(1, padXY), endSlice = std::max(ny - 1, ny - padXY);
#pragma omp parallel for schedule(dynamic, 1) if (wideGrid)
  for (int y = firstSlice; y < endSlice; ++y) {
    if (y >= 1 && y < ny - 1) smoothSliceY(grid, smoothGrid, y, nx, nz);
    if (y < padXY || y > ny - padXY - 1) continue;
    for (int x = padXY; x <= nx - padXY - 1; ++x) {
      float* h = grid + y * sliceSize + static_cast<std::size_t>(x) * nz;
      for (int k = 0; k <= padZ; ++k) h[k] = gain[k] * kTiny;
      float total = kTiny;
      for (int k = padZ + 1; k <= nz - padZ - 2; ++k) {
        total += gain[k] * h[k];
        h[k] = total;
      }
      for (int k = nz - padZ - 1; k < nz; ++k) h[k] = gain[k] * total;
      const float d = total / span / lift;
      for (int k = 0; k < nz; ++k) h[k] = h[k] / d + floor;
    }
  }
  return 0;
}

int BilateralLocalHistEq::interpGrid(GIMG<float>& plane) {
  const float R = static_cast<float>(spatialSampling);
  const float lo = minValue, hi = maxValue, r = rangeSampling, offset = static_cast<float>(padZ);
  const float cellOffset = static_cast<float>(padXY) + 0.5f;
  const int topIndex = nz - 2;
  auto cellAt = threadRows<std::ptrdiff_t>(1, width);
  auto wxAt = threadRows<float>(1, width);
  const int threads = omp_get_max_threads();
  auto positions = threadRows<float>(threads, width);
  const std::size_t rowCells = static_cast<std::size_t>(nx) * nz;
  auto blended = threadRows<float>(threads, rowCells);

  for (int x = 0; x < width; ++x) {
    const float gx = static_cast<float>(x) / R + cellOffset;
    const int ix = static_cast<int>(gx);
    cellAt[x] = static_cast<std::ptrdiff_t>(ix) * nz;
    wxAt[x] = gx - static_cast<float>(ix);
  }

#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int y = 0; y < height; ++y) {
    float* v = plane.roiRow(y);
    float* u = positions.get() + static_cast<std::size_t>(omp_get_thread_num()) * width;
    // Clamped first: a value just outside [min, max] must not reach past the mapped bins.
    for (int x = 0; x < width; ++x) {
      float c = v[x] > lo ? v[x] : lo;  // NaN reads as min
      c = c < hi ? c : hi;
      u[x] = (c - lo) / r + offset;
    }
    const float gy = static_cast<float>(y) / R + cellOffset;
    const int iy = static_cast<int>(gy);
    const float wy = gy - static_cast<float>(iy);
    const float* top = grid + static_cast<std::size_t>(iy) * rowCells;
    const float* bottom = top + rowCells;
    float* g = blended.get() + static_cast<std::size_t>(omp_get_thread_num()) * rowCells;
    const std::ptrdiff_t first = cellAt[0], last = cellAt[width - 1] + 2 * nz;
    for (std::ptrdiff_t i = first; i < last; ++i) g[i] = top[i] * (1 - wy) + bottom[i] * wy;
    for (int x = 0; x < width; ++x) {
      const int iz = std::min(static_cast<int>(u[x]), topIndex);
      const float wz = u[x] - static_cast<float>(iz), wx = wxAt[x];
      const float* a = g + cellAt[x] + iz;
      const float va = a[0] * (1 - wz) + a[1] * wz;
      const float vb = a[nz] * (1 - wz) + a[nz + 1] * wz;
      v[x] = va * (1 - wx) + vb * wx;
    }
  }
  return 0;
}
