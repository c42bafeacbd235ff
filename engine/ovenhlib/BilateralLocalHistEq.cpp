#include "BilateralLocalHistEq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "borders.h"
#include "imaging/convert.h"
#include "imaging/gauss.h"
#include "overrors.h"

namespace {

constexpr int kSizeMismatch = 2;
constexpr int kRefused = 4;
constexpr int kSamplingTooSmall = 5;
constexpr int kMaxBins = 256;  // the range index is an 8-bit image
constexpr std::uint32_t kGridGuard = 0x6D6D6D6Du;
constexpr float kTiny = 1e-12f;  // keeps every cumulative histogram rising

int ceilDiv(int a, int b) { return a / b + (a % b != 0); }

// Bins of the range [min, max] at sampling r, or 0 when the range cannot be binned into at
// most kMaxBins (t is the integer part of (max - min) / r, plus one when the single-precision
// product t * r still falls short of max - min).
int binCount(float min, float max, float r, int pad) {
  if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(r) || !(r > 0) || !(max > min)) return 0;
  const double q = (static_cast<double>(max) - min) / r;
  if (q > kMaxBins) return 0;
  int t = static_cast<int>(q);
  if (static_cast<float>(t) * r < max - min) ++t;
  const int nz = t + 2 * pad + 2;
  return nz <= kMaxBins ? nz : 0;
}

float* newGrid(std::size_t count) {
  float* g = new (std::nothrow) float[count + 1];
  if (!g) throw static_cast<int>(errWorkAlloc);
  std::memcpy(g + count, &kGridGuard, sizeof(kGridGuard));
  return g;
}

// Frees a grid whose guard float is intact; reports false (and keeps the memory, which a
// stray write may have corrupted) when it is not.
bool freeGrid(float*& g, std::size_t count) {
  if (!g) return true;
  const bool intact = std::memcmp(g + count, &kGridGuard, sizeof(kGridGuard)) == 0;
  if (intact) delete[] g;
  g = nullptr;
  return intact;
}

template <class T>
T* newImage(int w, int h) {
  T* img = new (std::nothrow) T(w, h);
  if (!img) throw static_cast<int>(errWorkAlloc);
  return img;
}

// Deletes an image, keeping the first guard-row code so that the remaining buffers are
// still released before it is raised.
template <class T>
void deleteImage(T*& img, int& firstError) {
  try {
    delete std::exchange(img, nullptr);
  } catch (int e) {
    if (!firstError) firstError = e;
  }
}

// Clip (limit tall bins, share the excess evenly) and blend toward flat, for one cell.
void clipAndFlatten(float* h, int nz, int innerBins, float clipFactor, float clipStrength, float s) {
  float sum = 0, peak = h[0];
  for (int z = 0; z < nz; ++z) {
    sum += h[z];
    peak = std::max(peak, h[z]);
  }
  const float g = clipFactor * sum / static_cast<float>(nz);
  float limit = clipStrength * g;
  // Above 0.8 the limit rises continuously to the peak, so that 1.0 never clips.
  if (clipStrength > 0.8f && peak > g) limit = 0.8f * g + (peak - 0.8f * g) * (clipStrength - 0.8f) / 0.2f;
  float excess = 0;
  for (int z = 0; z < nz; ++z) excess += std::max(h[z] - limit, 0.0f);
  const float share = excess / static_cast<float>(nz);
  for (int z = 0; z < nz; ++z) h[z] = std::min(h[z], limit) + share;
  if (s < 0.99f) {
    float clipped = 0;
    for (int z = 0; z < nz; ++z) clipped += h[z];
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
  rangeIndex = newImage<GIMG<unsigned char>>(width, height);
  work = newImage<GIMG<float>>(width, height);
  fraction = newImage<GIMG<float>>(width, height);
}

void BilateralLocalHistEq::releaseGrid() {
  const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;
  bool intact = freeGrid(grid, count);
  intact = freeGrid(smoothGrid, count) && intact;
  intact = freeGrid(historyGrid, count) && intact;
  int imageError = 0;
  deleteImage(rangeIndex, imageError);
  deleteImage(work, imageError);
  deleteImage(fraction, imageError);
  if (std::uncaught_exceptions() != 0) return;
  if (!intact) throw static_cast<int>(errGuardByte);
  if (imageError) throw imageError;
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
#pragma omp parallel for schedule(static)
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
  const unsigned char topBin = static_cast<unsigned char>(nz - 1);
  const std::size_t sliceSize = static_cast<std::size_t>(nx) * nz;

  // Range index of every pixel.
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    const float* v = plane.roiRow(y);
    float* u = work->row(y);
    unsigned char* idx = rangeIndex->row(y);
    for (int x = 0; x < width; ++x) u[x] = (v[x] - lo) / r + offset;
    imaging::convert(u, 0, idx, 0, {width, 1}, 1, imaging::SatTrunc<unsigned char>{});
    for (int x = 0; x < width; ++x) idx[x] = std::min(idx[x], topBin);
  }

  // Splat: one worker per row of cells, so no two threads share a cell and the counts are
  // the same whatever the thread count.
  const int cellRows = ceilDiv(height, R);
#pragma omp parallel for schedule(dynamic, 1)
  for (int cy = 0; cy < cellRows; ++cy) {
    float* slice = grid + static_cast<std::size_t>(cy + padXY + 1) * sliceSize;
    for (int y = cy * R; y < std::min(height, (cy + 1) * R); ++y) {
      const unsigned char* idx = rangeIndex->row(y);
      for (int x0 = 0, cx = padXY + 1; x0 < width; x0 += R, ++cx) {
        float* cell = slice + static_cast<std::size_t>(cx) * nz;
        for (int x = x0; x < std::min(width, x0 + R); ++x) cell[idx[x]] += 1.0f;
      }
    }
  }

  const int innerBins = nz - 2 * padZ - 2;
#pragma omp parallel for schedule(dynamic, 1)
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      clipAndFlatten(grid + y * sliceSize + static_cast<std::size_t>(x) * nz, nz, innerBins, clipFactor, clipStrength,
                     s);

  // Smoothing across cells in x and across bins: each slice is an image of nx rows of nz
  // bins. The area's own outer cells and bins become copies of their inner neighbours; the
  // Gaussian reads the untouched outer ring as its border.
  const int rowStep = nz * static_cast<int>(sizeof(float));
  const imaging::Size area{nz - 2, nx - 2};
#pragma omp parallel for schedule(dynamic, 1)
  for (int y = 0; y < ny; ++y) {
    float* g = grid + y * sliceSize;
    float* sm = smoothGrid + y * sliceSize;
    std::fill_n(sm, sliceSize, 0.0f);
    borderReplicate_32f(g + nz + 1, rowStep, area.width, area.height, 1, 1, 1, 1);
    imaging::filterGauss3x3(g + nz + 1, rowStep, sm + nz + 1, rowStep, area);
  }
  std::copy_n(smoothGrid + 2 * sliceSize, sliceSize, smoothGrid + sliceSize);
  std::copy_n(smoothGrid + (ny - 3) * sliceSize, sliceSize, smoothGrid + (ny - 2) * sliceSize);

  // Smoothing in y, [1 2 1] left unnormalised: the mapping divides by the total.
#pragma omp parallel for schedule(dynamic, 1)
  for (int y = 1; y < ny - 1; ++y) {
    const float* a = smoothGrid + (y - 1) * sliceSize;
    const float* b = a + sliceSize;
    const float* c = b + sliceSize;
    float* g = grid + y * sliceSize;
    for (int x = 1; x < nx - 1; ++x) {
      const std::size_t o = static_cast<std::size_t>(x) * nz;
      for (int z = 1; z < nz - 1; ++z) g[o + z] = a[o + z] + 2 * b[o + z] + c[o + z];
    }
  }

  // Mapping: the gain-weighted cumulative histogram, scaled to [shadow, shadow + highlight *
  // (1 - shadow)]. Bin k holds the mapping at the top edge of bin k.
  std::array<float, kMaxBins> gain;
  for (int k = 0; k < nz; ++k) gain[k] = binGain(k);
  const float floor = shadow, span = highlight, lift = 1 - shadow;
#pragma omp parallel for schedule(dynamic, 1)
  for (int y = padXY; y <= ny - padXY - 1; ++y) {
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
  const unsigned char topIndex = static_cast<unsigned char>(nz - 2);
  std::unique_ptr<int[]> cellAt(new (std::nothrow) int[width]);
  std::unique_ptr<float[]> wxAt(new (std::nothrow) float[width]);
  if (!cellAt || !wxAt) throw static_cast<int>(errWorkAlloc);

#pragma omp parallel for schedule(static)
  for (int x = 0; x < width; ++x) {
    const float gx = static_cast<float>(x) / R + cellOffset;
    const int ix = static_cast<int>(gx);
    cellAt[x] = ix * nz;
    wxAt[x] = gx - static_cast<float>(ix);
  }

  const std::size_t rowCells = static_cast<std::size_t>(nx) * nz;
#pragma omp parallel for schedule(dynamic, 1)
  for (int y = 0; y < height; ++y) {
    float* v = plane.roiRow(y);
    float* u = fraction->row(y);
    unsigned char* iz = rangeIndex->row(y);
    // Clamped first: a value just outside [min, max] must not reach past the mapped bins.
    for (int x = 0; x < width; ++x) {
      float c = v[x] > lo ? v[x] : lo;  // NaN reads as min
      c = c < hi ? c : hi;
      u[x] = (c - lo) / r + offset;
    }
    imaging::convert(u, 0, iz, 0, {width, 1}, 1, imaging::SatTrunc<unsigned char>{});
    for (int x = 0; x < width; ++x) {
      iz[x] = std::min(iz[x], topIndex);
      u[x] -= static_cast<float>(iz[x]);
    }

    const float gy = static_cast<float>(y) / R + cellOffset;
    const int iy = static_cast<int>(gy);
    const float wy = gy - static_cast<float>(iy);
    const float* top = grid + static_cast<std::size_t>(iy) * rowCells;
    for (int x = 0; x < width; ++x) {
      const float* a = top + cellAt[x] + iz[x];
      const float* b = a + nz;
      const float* c = a + rowCells;
      const float* d = c + nz;
      const float wz = u[x], wx = wxAt[x];
      const float va = a[0] * (1 - wz) + a[1] * wz;
      const float vb = b[0] * (1 - wz) + b[1] * wz;
      const float vc = c[0] * (1 - wz) + c[1] * wz;
      const float vd = d[0] * (1 - wz) + d[1] * wz;
      const float upper = va * (1 - wx) + vb * wx;
      const float lower = vc * (1 - wx) + vd * wx;
      v[x] = upper * (1 - wy) + lower * wy;
    }
  }
  return 0;
}
