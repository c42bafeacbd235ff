#include "imaging/lut.h"

#include <algorithm>
#include <memory>
#include <new>

namespace imaging {

namespace {

// One interval's curve in powers of t = v - x0, so that a sample costs one subtraction and a
// Horner chain whatever the curve's degree.
struct Segment {
  float x0 = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0;
};

bool validKnots(const float* values, const float* levels, int n, int minKnots) {
  if (!values || !levels || n < minKnots) return false;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(levels[i])) return false;
  return true;
}

bool nonDecreasing(const float* levels, int n) {
  for (int i = 1; i < n; ++i)
    if (levels[i] < levels[i - 1]) return false;
  return true;
}

Segment linearSegment(const float* values, const float* levels, int k) {
  const double slope = (static_cast<double>(values[k + 1]) - values[k]) /
                       (static_cast<double>(levels[k + 1]) - static_cast<double>(levels[k]));
  return {levels[k], values[k], static_cast<float>(slope), 0, 0};
}

// Lagrange cubic through knots j0 .. j0 + 3, expanded around levels[k].
Segment cubicSegment(const float* values, const float* levels, int k, int j0) {
  double d[4];
  for (int i = 0; i < 4; ++i) d[i] = static_cast<double>(levels[j0 + i]) - levels[k];
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (d[i] == d[j]) return linearSegment(values, levels, k);
  double c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    double r[3];
    double denom = 1;
    for (int j = 0, m = 0; j < 4; ++j)
      if (j != i) {
        r[m++] = d[j];
        denom *= d[i] - d[j];
      }
    // (t - r0)(t - r1)(t - r2) = t^3 - (r0 + r1 + r2) t^2 + (r0 r1 + r1 r2 + r0 r2) t - r0 r1 r2
    const double w = values[j0 + i] / denom;
    c[3] += w;
    c[2] -= w * (r[0] + r[1] + r[2]);
    c[1] += w * (r[0] * r[1] + r[1] * r[2] + r[0] * r[2]);
    c[0] -= w * r[0] * r[1] * r[2];
  }
  return {levels[k], static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
          static_cast<float>(c[3])};
}

// segments[c] serves the samples with exactly c levels at or below them: 1 .. n - 1 are the
// intervals 0 .. n - 2; 0 and n (below and above the curve) keep the sample. With
// non-decreasing levels that count is the interval; otherwise each sample scans for the first
// interval holding it.
Status applySegments(float* p, int step, Size roi, const float* levels, int n, const Segment* segments) {
  constexpr int kChunk = 256;
  const bool sorted = nonDecreasing(levels, n);
  const bool scan = n <= 16;
  const float first = levels[0], last = levels[n - 1];
  return forRowsInPlace(p, step, roi.width, roi, [&](float* row) {
    int count[kChunk];
    for (int x0 = 0; x0 < roi.width; x0 += kChunk) {
      float* v = row + x0;
      const int len = std::min(kChunk, roi.width - x0);
      if (!sorted) {
        for (int i = 0; i < len; ++i) {
          count[i] = 0;
          if (!(v[i] >= first && v[i] < last)) continue;
          for (int k = 0; k + 1 < n; ++k)
            if (levels[k] <= v[i] && v[i] < levels[k + 1]) {
              count[i] = k + 1;
              break;
            }
        }
      } else if (scan) {
        // Counting the levels at or below each sample vectorises, unlike a search.
        for (int i = 0; i < len; ++i) count[i] = 0;
        for (int j = 0; j < n; ++j) {
          const float level = levels[j];
          for (int i = 0; i < len; ++i) count[i] += v[i] >= level;
        }
      } else {
        for (int i = 0; i < len; ++i)
          count[i] = v[i] >= first ? static_cast<int>(std::upper_bound(levels, levels + n, v[i]) - levels) : 0;
      }
      for (int i = 0; i < len; ++i) {
        const int c = count[i];
        if (c == 0 || c == n) continue;
        const Segment& q = segments[c];
        const float t = v[i] - q.x0;
        v[i] = q.a0 + t * (q.a1 + t * (q.a2 + t * q.a3));
      }
    }
  });
}

template <class MakeSegment>
Status applyCurve(float* p, int step, Size roi, const float* levels, int n, MakeSegment makeSegment) {
  if (Status s = checkRegion(p, step, roi, roi.width); s != ok) return s;
  std::unique_ptr<Segment[]> segments(new (std::nothrow) Segment[static_cast<std::size_t>(n) + 1]);
  if (!segments) return errMemAlloc;
  for (int k = 0; k + 1 < n; ++k)
    if (levels[k] < levels[k + 1]) segments[k + 1] = makeSegment(k);
  return applySegments(p, step, roi, levels, n, segments.get());
}

}  // namespace

Status lutLinear(float* p, int step, Size roi, const float* values, const float* levels, int nLevels) {
  if (!validKnots(values, levels, nLevels, 2)) return errBadArg;
  return applyCurve(p, step, roi, levels, nLevels, [&](int k) { return linearSegment(values, levels, k); });
}

Status lutCubic(float* p, int step, Size roi, const float* values, const float* levels, int nLevels) {
  if (!validKnots(values, levels, nLevels, 4)) return errBadArg;
  return applyCurve(p, step, roi, levels, nLevels,
                    [&](int k) { return cubicSegment(values, levels, k, std::clamp(k - 1, 0, nLevels - 4)); });
}

Status lutLinear16s(const short* src, int srcStep, short* dst, int dstStep, Size roi, const int* values,
                    const int* levels, int nLevels) {
  if (!values || !levels || nLevels < 2) return errBadArg;
  for (int k = 1; k < nLevels; ++k)
    if (levels[k] < levels[k - 1]) return errBadArg;
  const int n = nLevels, w = roi.width;
  return forRows(src, srcStep, w, dst, dstStep, w, roi, [&](const short* s, short* d) {
    for (int x = 0; x < w; ++x) {
      const int v = s[x];
      if (v < levels[0]) {
        d[x] = static_cast<short>(v);
        continue;
      }
      if (v >= levels[n - 1]) {
        d[x] = saturate<short>(values[n - 1]);
        continue;
      }
      int k = 0;
      while (!(levels[k] <= v && v < levels[k + 1])) ++k;
      const long long num = static_cast<long long>(v - levels[k]) * (values[k + 1] - values[k]);
      const long long den = static_cast<long long>(levels[k + 1]) - levels[k];
      // num / den rounded to nearest, halves to even (den > 0).
      long long q = num / den, r = num % den;
      if (r < 0) {
        r += den;
        --q;
      }
      if (2 * r > den || (2 * r == den && (q & 1))) ++q;
      d[x] = saturate<short>(values[k] + q);
    }
  });
}

}  // namespace imaging
