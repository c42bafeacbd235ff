// Sample-type conversions: widening conversions are exact, narrowing ones round to nearest
// (halves to even) and saturate; the scaled forms compute saturate(roundHalfEven(x * 2^-sf)).
#pragma once

#include "imaging/core.h"

namespace imaging {

template <class Src, class Dst, class Cvt = SatRound<Dst>>
Status convert(const Src* src, int srcStep, Dst* dst, int dstStep, Size roi, int channels = 1, Cvt cvt = Cvt{}) {
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [n, cvt](const Src* s, Dst* d) {
    for (int i = 0; i < n; ++i) d[i] = cvt(s[i]);
  });
}

template <class Src, class Dst>
Status convertScaled(const Src* src, int srcStep, Dst* dst, int dstStep, Size roi, int sf, int channels = 1) {
  return convert(src, srcStep, dst, dstStep, roi, channels, SatRoundScaled<Dst>{sf});
}

}  // namespace imaging
