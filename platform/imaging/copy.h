// Copies, channel moves and fills of interleaved rows. Channels are a stride: a row of
// `roi.width` pixels holds roi.width * channels elements.
#pragma once

#include <algorithm>
#include <cstring>

#include "imaging/core.h"

namespace imaging {

template <class T>
Status copy(const T* src, int srcStep, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi,
                 [n](const T* s, T* d) { std::memmove(d, s, sizeof(T) * static_cast<std::size_t>(n)); });
}

// Moves channel `srcCh` of SrcN-channel pixels into channel `dstCh` of DstN-channel pixels;
// the other destination channels keep their values (C3C1, C4C1, C1C3, C1C4 and the like).
template <class T>
Status copyChannel(const T* src, int srcStep, int srcN, int srcCh, T* dst, int dstStep, int dstN, int dstCh, Size roi) {
  if (srcCh < 0 || srcCh >= srcN || dstCh < 0 || dstCh >= dstN) return errBadArg;
  const int w = roi.width;
  return forRows(src, srcStep, w * srcN, dst, dstStep, w * dstN, roi, [=](const T* s, T* d) {
    for (int x = 0; x < w; ++x) d[x * dstN + dstCh] = s[x * srcN + srcCh];
  });
}

// Sets every sample of the region to `value`.
template <class T>
Status set(T value, T* dst, int dstStep, Size roi, int channels = 1) {
  const int n = roi.width * channels;
  return forRowsInPlace(dst, dstStep, n, roi, [=](T* d) { std::fill_n(d, n, value); });
}

// ---- Planar to interleaved -------------------------------------------------------------
// Sample c of every destination pixel comes from plane c (P3C3, P4C4): `planes` holds
// `channels` plane pointers that share one row step.
template <class T>
Status copyPlanarToInterleaved(const T* const* planes, int srcStep, int channels, T* dst, int dstStep, Size roi) {
  if (!planes) return errNullPtr;
  if (channels < 1) return errBadArg;
  for (int c = 0; c < channels; ++c)
    if (Status s = checkRegion(planes[c], srcStep, roi, roi.width); s != ok) return s;
  const int w = roi.width;
  int y = 0;
  return forRowsInPlace(dst, dstStep, w * channels, roi, [&](T* d) {
    for (int c = 0; c < channels; ++c) {
      const T* s = rowAt(planes[c], srcStep, y);
      for (int x = 0; x < w; ++x) d[x * channels + c] = s[x];
    }
    ++y;
  });
}

}  // namespace imaging
