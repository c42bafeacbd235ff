// Brightness tables, spatial masks and the rule from a spatial sigma to a mask radius.
#include <algorithm>
#include <climits>
#include <cmath>

#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace ovsn {

namespace {

// trunc toward zero and the low 8 bits; a value that is not a number stores 0, the case of
// 0/0 at a threshold or sigma of 0.
unsigned char lowByteOfTrunc(double v) {
  // With a threshold of 0 just k = 0 gets here as NaN; the other entries are exp(-inf) = 0, so the
  // whole table is 0.
  if (std::isnan(v)) return 0;
  // Both callers pass 100 times the exp of a non-positive number, so the value lies in 0..100 and
  // the mask changes nothing.
  return static_cast<unsigned char>(static_cast<int>(v) & 0xFF);
}

}  // namespace

std::size_t imageBytes(int width, int height, int channels) {
  if (width <= 0 || height <= 0 || channels <= 0) return 0;
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t c = static_cast<std::size_t>(channels);
  const std::size_t maxSize = static_cast<std::size_t>(-1);
  // Dividing first keeps the test itself from overflowing; w * h in the second half is evaluated
  // only once the first half has shown that it fits.
  if (w > maxSize / h || w * h > maxSize / c) throw static_cast<int>(errSusanAlloc);
  return w * h * c;
}

// Form 6 falls off as exp(-q^6), any other form as exp(-q^2). For k = 10 and threshold 20 that
// gives 98 against 77; at k = threshold both give 36.
unsigned char brightnessEntry(int k, int threshold, int form) {
  const float q = static_cast<float>(k) / static_cast<float>(threshold);
  const float q2 = q * q;
  const float e = form == 6 ? -((q2 * q2) * q2) : -q2;
  const double scaled = static_cast<double>(std::exp(e)) * 100.0;
  // The product is narrowed to float before truncation, unlike in spatialWeight, which can change
  // an entry that lies next to an integer.
  return lowByteOfTrunc(static_cast<float>(scaled));
}

void fillBrightnessTable(unsigned char* handle, int threshold, int form, bool parallel) {
#pragma omp parallel for schedule(static) if (parallel)
  // handle is the entry for difference 0, so 256 entries must exist on either side of it.
  for (int k = -256; k <= 256; ++k) handle[k] = brightnessEntry(k, threshold, form);
}

BrightnessTable::BrightnessTable(int threshold, int form, bool parallel)
    : buffer_(allocBuffer<unsigned char>(kTableBytes)) {
  fillBrightnessTable(buffer_.get() + kTableCentre, threshold, form, parallel);
}

unsigned char spatialWeight(int i, int j, float sigma) {
  // For i = j = 1 and sigma 2 this is 2 / -4, giving exp(-0.5) and a stored 60.
  const float q = static_cast<float>(i * i + j * j) / -(sigma * sigma);
  return lowByteOfTrunc(static_cast<double>(std::exp(q)) * 100.0);
}

void fillSpatialMask(unsigned char* dst, int r, float sigma, int stride) {
  for (int i = -r; i <= r; ++i)
    for (int j = -r; j <= r; ++j, dst += stride) *dst = spatialWeight(i, j, sigma);
}

int parallelMaxRadius(const float* sigmas, int count) {
  int best = INT_MIN;
#pragma omp parallel
  {
    int mine = INT_MIN;
#pragma omp for schedule(static)
    for (int i = 0; i < count; ++i) mine = std::max(mine, susanMaskRadius(sigmas[i]));
#pragma omp critical(ovsn_max_radius)
    // Each thread merges its own maximum once, so the lock is not taken per sigma.
    best = std::max(best, mine);
  }
  return std::max(best, 0);
}

}  // namespace ovsn

int susanMaskRadius(float sigma) {
  const double d = static_cast<double>(sigma) * 1.5;
  if (!(d >= 0.0)) return 1;  // negative and NaN
  if (d >= 6.0) return 6;     // also keeps the truncation inside int for huge sigmas
  // Sigma 0.5 gives 0.75 and radius 1; sigma 2 gives 3.0 and radius 4.
  return std::max(1, static_cast<int>(d) + 1);
}

int maskSizeN(const float* sigmas, int count) {
  if (count < 1) return 0;
  return ovsn::parallelMaxRadius(sigmas, count);
}

int ovsndn_masksize(const float* sigmas, int count) {
  if (count == 1) return susanMaskRadius(sigmas[0]);
  return maskSizeN(sigmas, count);
}

void susan_brightnessLut(unsigned char*& tableRef, int threshold, int form) {
  ovsn::Buffer<unsigned char> buffer = ovsn::allocBuffer<unsigned char>(ovsn::kTableBytes);
  ovsn::fillBrightnessTable(buffer.get() + ovsn::kTableCentre, threshold, form, false);
  // The caller takes ownership, but the pointer is kTableCentre past the start of the allocation
  // and must be moved back before it is freed.
  tableRef = buffer.release() + ovsn::kTableCentre;
}
