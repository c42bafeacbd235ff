// Tone curves on float planes, in place: piecewise linear and piecewise cubic look-up through
// a list of knots (level, value).
//
// Both forms share the interval rule: a sample v with levels[k] <= v < levels[k + 1] is
// replaced by the curve's value at v; a sample below levels[0], at or above the last level,
// or NaN keeps its value. An interval whose two levels are equal (knots of zero width) or
// decreasing takes no samples, so a curve whose levels are all equal leaves the plane
// unchanged. Tone curves built from user settings can fold back (a knee placed before the
// curve's start); where levels do not increase throughout, a sample takes the first interval
// that holds it.
#pragma once

#include "imaging/core.h"

namespace imaging {

// value[k] + (v - levels[k]) * (values[k + 1] - values[k]) / (levels[k + 1] - levels[k]).
// At least 2 knots and finite levels, else errBadArg and nothing is written.
Status lutLinear(float* p, int step, Size roi, const float* values, const float* levels, int nLevels);

// The cubic through the four knots k - 1 .. k + 2 around the interval (knots 0..3 for the
// first interval, the last four for the last one). Where two of those four knots share a
// level the cubic does not exist, and the interval falls back to the straight line between
// its own two knots. At least 4 knots and finite levels, else errBadArg.
Status lutCubic(float* p, int step, Size roi, const float* values, const float* levels, int nLevels);

// ---- Piecewise linear on 16-bit samples ------------------------------------------------
// Integer knots (levels[k], values[k]), levels non-decreasing, at least 2, else errBadArg. A
// sample v with levels[k] <= v < levels[k + 1] becomes
//   values[k] + roundHalfEven((v - levels[k]) (values[k + 1] - values[k]) / (levels[k + 1] - levels[k]))
// (the quotient exact, the sum saturated); a sample at or above the last level takes the last
// value, one below the first level keeps its value. Zero-width intervals take no samples.
// src may be dst.
Status lutLinear16s(const short* src, int srcStep, short* dst, int dstStep, Size roi, const int* values,
                    const int* levels, int nLevels);

// ---- 8-bit palette ---------------------------------------------------------------------
// dst = table[src] per sample, with a table of 256 entries; src may be dst (in place).
inline Status lutPalette(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi,
                         const unsigned char table[256], int channels = 1) {
  if (!table) return errNullPtr;
  const int n = roi.width * channels;
  return forRows(src, srcStep, n, dst, dstStep, n, roi, [=](const unsigned char* s, unsigned char* d) {
    for (int i = 0; i < n; ++i) d[i] = table[s[i]];
  });
}

}  // namespace imaging
