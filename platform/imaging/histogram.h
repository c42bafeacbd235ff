// Histograms of integer planes.
#pragma once

#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "imaging/core.h"

namespace imaging {

// Counts the samples of the region in the half-open ranges set by `levels`:
// hist[k] = number of v with levels[k] <= v < levels[k + 1], k = 0 .. nLevels - 2.
// Samples below levels[0] or at or above levels[nLevels - 1] are not counted. Levels must
// rise strictly and nLevels be at least 2 (else errBadArg, nothing written); a lookup table
// that cannot be allocated gives errMemAlloc. For 8- and 16-bit samples. With `channels`
// above 1, pixels are that many samples apart and the first sample of each is counted (offset
// `src` to count another).
template <class T>
Status histogramRange(const T* src, int step, Size roi, int* hist, const int* levels, int nLevels, int channels = 1) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 2, "8- and 16-bit samples");
  if (!hist || !levels) return errNullPtr;
  if (channels < 1) return errBadArg;
  if (Status s = checkRegion(src, step, roi, (roi.width - 1) * channels + 1); s != ok) return s;
  if (nLevels < 2) return errBadArg;
  for (int k = 1; k < nLevels; ++k)
    if (levels[k] <= levels[k - 1]) return errBadArg;

  // Bin of every sample value (-1: not counted), so each sample costs one lookup.
  constexpr int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  constexpr int span = hi - lo + 1;
  std::unique_ptr<int[]> bin(new (std::nothrow) int[span]);
  if (!bin) return errMemAlloc;
  for (int v = 0; v < span; ++v) bin[v] = -1;
  for (int k = 0; k + 1 < nLevels; ++k) {
    const int a = std::max(levels[k], lo), b = std::min(levels[k + 1] - 1, hi);
    for (int v = a; v <= b; ++v) bin[v - lo] = k;
  }
  for (int k = 0; k + 1 < nLevels; ++k) hist[k] = 0;
  for (int y = 0; y < roi.height; ++y) {
    const T* r = rowAt(src, step, y);
    for (int x = 0; x < roi.width; ++x) {
      const int k = bin[static_cast<int>(r[x * channels]) - lo];
      if (k >= 0) ++hist[k];
    }
  }
  return ok;
}

// Samples 0, 1 and 2 of four-sample pixels into hist[0], hist[1], hist[2] (each nLevels - 1
// bins); sample 3 is not read.
template <class T>
Status histogramRangeAC4(const T* src, int step, Size roi, int* const hist[3], const int* levels, int nLevels) {
  if (!hist || !hist[0] || !hist[1] || !hist[2]) return errNullPtr;
  if (Status s = checkRegion(src, step, roi, roi.width * 4); s != ok) return s;
  for (int c = 0; c < 3; ++c)
    if (Status s = histogramRange(src + c, step, roi, hist[c], levels, nLevels, 4); s != ok) return s;
  return ok;
}

}  // namespace imaging
