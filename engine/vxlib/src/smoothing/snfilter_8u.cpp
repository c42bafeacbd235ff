/*
 * Smooths a region of byte planes by weighted means over a square window in n frames, with small
 * integer weights looked up by absolute difference from the destination's present value. Each call
 * builds its range tables once from the thresholds, and each offset then scales them by its
 * spatial weight into byte tables, which the pixel loops read while adding to float numerator and
 * denominator planes. The destination serves as the reference throughout, so it is written only at
 * the very end. With centreFlag 0 its medians are first taken into separate planes, and
 * writeRegion falls back to them for pixels that gathered no weight.
 */
#include "vxlib/smoothing/snfilter_8u.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "imaging/core.h"
#include "imaging/median.h"
#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/snsmooth_internal.h"

namespace {

using U8 = unsigned char;
using snsmooth::kSpatialCut;
using snsmooth::RegionPlanes;

// Range weights by absolute difference, held as 32-bit integers.
using RangeTable = std::array<int, 256>;
// Range weights of one offset, already scaled by its spatial multiplier.
using OffsetWeights = std::array<U8, 256>;

int rangeEntry(int d, float t) {
  const double q = d / static_cast<double>(t);
  // Truncated, not rounded: d = 0 gives 250, and d = t gives 91.97, stored as 91.
  const double v = 250.0 * std::exp(-(q * q));
  // v == v fails only for NaN, which arises from 0 / 0 at d = 0 and t = 0. Larger differences then
  // give exp(-inf) = 0, so a threshold of 0 yields an all-zero table.
  return v == v ? static_cast<int>(v) : 0;
}

template <std::size_t N>
std::array<RangeTable, N> rangeTables(const float* t) {
  // t must hold at least N thresholds. Each pass of the loop fills its own index d in the N
  // tables, so the threads share no entry.
  std::array<RangeTable, N> tables;
#pragma omp parallel for schedule(static)
  for (int d = 0; d < 256; ++d)
    for (std::size_t c = 0; c < N; ++c) tables[c][d] = rangeEntry(d, t[c]);
  return tables;
}

// The spatial weight as a byte multiplier of 128ths.
int byteMultiplier(float s) { return static_cast<int>(std::min(128.0f * s, 32768.0f)); }

// table[d] * m / 128, rounded half to even and saturated, the rounding of a scaled byte
// multiply; one table per offset replaces the per-pixel multiply.
OffsetWeights offsetWeights(const RangeTable& table, int m) {
  OffsetWeights w;
  for (int d = 0; d < 256; ++d) {
    const long long v = static_cast<long long>(table[d]) * m;
    const long long q = v >> 7, rem = v & 127;
    // With m = 64 an entry of 91 gives 5824 = 45 * 128 + 64, a tie that goes up to the even 46,
    // while 93 gives 46 * 128 + 64 and stays at 46. The largest entry, 250, reaches the limit of
    // 255 from m = 131 on.
    w[d] = static_cast<U8>(std::min<long long>(q + (rem > 64 || (rem == 64 && (q & 1))), 255));
  }
  return w;
}

// The result lies in 0..255 and so indexes a 256-entry table without a range check.
inline int absDiff(U8 a, U8 b) { return std::abs(static_cast<int>(a) - static_cast<int>(b)); }

// 3x3 median of the reference around every region pixel (it reads one pixel beyond).
void medianOfRegion(const ImPlane<U8>& ref, const ImRect& rc, const ImPlane<U8>& out) {
  const imaging::Status s =
      imaging::filterMedian(pixelAt(ref, rc.x, rc.y), ref.step, out.data, out.step, {rc.width, rc.height}, {3, 3});
  // Any failure of the filter is reported as MemoryException. The callers take their medians
  // before writing, so dst is still unchanged at that point.
  if (s != imaging::ok) throw MemoryException();
}

enum class Norm { divide, reciprocal };

// The region of dst takes the rounded mean, or the median where the denominator's mask byte
// (by `maskCvt`) is 0 when there is a median plane.
template <class MaskCvt>
void writeRegion(const ImPlane<U8>& dst, const ImRect& rc, const ImPlane<float>& num, const ImPlane<float>& den,
                 const ImPlane<U8>* median, Norm norm, MaskCvt maskCvt) {
  // The output is converted with this rounding in every case; maskCvt affects only the choice
  // between mean and median.
  const imaging::SatRound<U8> cvt;
  for (int y = 0; y < rc.height; ++y) {
    U8* d = pixelAt(dst, rc.x, rc.y + y);
    const float* nu = num.row(y);
    const float* de = den.row(y);
    // Without a median plane a pixel that gathered no weight becomes 0, because its numerator is 0
    // and the denominator's small start keeps the quotient finite.
    if (!median) {
      if (norm == Norm::divide)
        for (int x = 0; x < rc.width; ++x) d[x] = cvt(nu[x] / de[x]);
      else
        for (int x = 0; x < rc.width; ++x) d[x] = cvt(nu[x] * (1.0f / de[x]));
      continue;
    }
    const U8* m = median->row(y);
    for (int x = 0; x < rc.width; ++x) {
      const float mean = norm == Norm::divide ? nu[x] / de[x] : nu[x] * (1.0f / de[x]);
      // Weights are whole numbers, so a denominator is either its tiny start, which converts to 0,
      // or at least 1. The conversion has to saturate: one that wrapped would turn a sum of 256
      // into 0 and wrongly pick the median.
      d[x] = maskCvt(de[x]) != 0 ? cvt(mean) : m[x];
    }
  }
}

// Visits every offset of one frame before the next, the centre included: 9 per frame at radius 1
// and 169 at radius 6. Callers drop an offset by returning from visit.
template <class Visit>
void forEachOffset(int n, int r, Visit&& visit) {
  for (int k = 0; k < n; ++k)
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) visit(k, dx, dy);
}

}  // namespace

int snSmoothing_8uFn(const ImPlane<U8>* const* frames, int n, ImPlane<U8>* dst, const ImRect* region, float t,
                     float sigma, const float* weights, int centreFlag) {
  // The radius follows from sigma alone; acceptCall needs it to judge the region.
  const int r = ovsndn_masksize(&sigma, 1);
  if (!weights || !snsmooth::acceptCall(frames, n, dst, region, r)) return 0;
  const ImRect rc = *region;
  const auto tables = rangeTables<1>(&t);

  RegionPlanes<float> acc(rc, 2);
  // No median planes are requested when centreFlag is non-zero, so medians[0] may be used only in
  // the other case.
  RegionPlanes<U8> medians(rc, centreFlag == 0 ? 1 : 0);
  const ImPlane<float> num = acc[0], den = acc[1];
  setPlane(0.0f, num);
  // Far too small to alter a real weight sum, this start only replaces the zero that would make an
  // empty pixel 0 / 0.
  setPlane(1e-12f, den);

  forEachOffset(n, r, [&](int k, int dx, int dy) {
    if (snsmooth::skipCentre(dx, dy, centreFlag, weights[k])) return;
    const float s = snsmooth::spatialWeight(weights[k], dx, dy, sigma);
    // The negated form also skips a NaN weight.
    if (!(s > kSpatialCut)) return;
    // The table depends on the frame's weight and on the offset, so it is rebuilt for each offset
    // but serves every pixel of the region.
    const OffsetWeights wt = offsetWeights(tables[0], byteMultiplier(s));
    for (int y = 0; y < rc.height; ++y) {
      const U8* f = pixelAt(*frames[k], rc.x + dx, rc.y + y + dy);
      const U8* c = pixelAt(*dst, rc.x, rc.y + y);
      float* nu = num.row(y);
      float* de = den.row(y);
      for (int x = 0; x < rc.width; ++x) {
        const float a = wt[absDiff(f[x], c[x])];
        de[x] += a;
        // With t = 10, s = 0.5 and a reference of 100, a sample of 100 weighs 125 and one of 110
        // weighs 46. Those two alone give 17560 / 171 = 102.69, stored as 103.
        nu[x] += a * static_cast<float>(f[x]);
      }
    }
  });

  if (centreFlag != 0) {
    writeRegion(*dst, rc, num, den, nullptr, Norm::divide, imaging::SatRound<U8>{});
  } else {
    const ImPlane<U8> med = medians[0];
    // The median reads neighbouring pixels of dst, so it must be complete before writeRegion
    // starts to replace them.
    medianOfRegion(*dst, rc, med);
    writeRegion(*dst, rc, num, den, &med, Norm::divide, imaging::SatRound<U8>{});
  }
  return 1;
}

int snSmoothing_8uRGBFn(const ImPlane3<U8>* const* frames, int n, ImPlane3<U8>* dst, const ImRect* region,
                        const float* t, const float* sigma, const float* weights, int centreFlag) {
  if (!t || !sigma || !weights) return 0;
  // The widest of the three radii sizes the common window.
  const int r = ovsndn_masksize(sigma, 3);
  if (!snsmooth::acceptCall(frames, n, dst, region, r)) return 0;
  const ImRect rc = *region;
  const auto tables = rangeTables<3>(t);

  RegionPlanes<float> acc(rc, 4);
  RegionPlanes<U8> medians(rc, centreFlag == 0 ? 3 : 0);
  const ImPlane<float> num[3] = {acc[0], acc[1], acc[2]}, den = acc[3];
  for (const auto& p : num) setPlane(0.0f, p);
  setPlane(1e-11f, den);
  const ImPlane<U8> ref[3] = {planeOf(*dst, 0), planeOf(*dst, 1), planeOf(*dst, 2)};

  forEachOffset(n, r, [&](int k, int dx, int dy) {
    if (snsmooth::skipCentre(dx, dy, centreFlag, weights[k])) return;
    float s[3];
    for (int c = 0; c < 3; ++c) s[c] = snsmooth::spatialWeight(weights[k], dx, dy, sigma[c]);
    // The offset is skipped only if no channel passes the cut.
    if (!(s[0] > kSpatialCut || s[1] > kSpatialCut || s[2] > kSpatialCut)) return;
    // The red channel's multiplier scales all three; the others only open the offset.
    const int m = byteMultiplier(s[0]);
    // An offset opened by green or blue alone still uses red's multiplier: s[0] = 0.04 gives m = 5
    // and a largest weight of 1250 / 128, rounded to 10.
    const OffsetWeights wr = offsetWeights(tables[0], m), wg = offsetWeights(tables[1], m),
                        wb = offsetWeights(tables[2], m);
    const ImPlane<U8> f[3] = {planeOf(*frames[k], 0), planeOf(*frames[k], 1), planeOf(*frames[k], 2)};
    for (int y = 0; y < rc.height; ++y) {
      const U8 *fr = pixelAt(f[0], rc.x + dx, rc.y + y + dy), *fg = pixelAt(f[1], rc.x + dx, rc.y + y + dy),
               *fb = pixelAt(f[2], rc.x + dx, rc.y + y + dy);
      const U8 *cr = pixelAt(ref[0], rc.x, rc.y + y), *cg = pixelAt(ref[1], rc.x, rc.y + y),
               *cb = pixelAt(ref[2], rc.x, rc.y + y);
      float *nr = num[0].row(y), *ng = num[1].row(y), *nb = num[2].row(y), *de = den.row(y);
      for (int x = 0; x < rc.width; ++x) {
        // The least similar channel decides: weights of 125, 46 and 3 give 3, so an edge in one
        // channel keeps the sample out of all three.
        const float a =
            std::min(std::min(wr[absDiff(fr[x], cr[x])], wg[absDiff(fg[x], cg[x])]), wb[absDiff(fb[x], cb[x])]);
        // One denominator serves the three numerators because each sample has a single weight for
        // all its channels.
        de[x] += a;
        nr[x] += a * static_cast<float>(fr[x]);
        ng[x] += a * static_cast<float>(fg[x]);
        nb[x] += a * static_cast<float>(fb[x]);
      }
    }
  });

  if (centreFlag != 0) {
    for (int c = 0; c < 3; ++c)
      writeRegion(ref[c], rc, num[c], den, nullptr, Norm::reciprocal, imaging::SatTrunc<U8>{});
  } else {
    const ImPlane<U8> med[3] = {medians[0], medians[1], medians[2]};
    // All medians are taken before the first write, so a failure in any channel leaves the whole
    // triple as it was.
    for (int c = 0; c < 3; ++c) medianOfRegion(ref[c], rc, med[c]);
    // Truncating the denominator for the mask selects the same pixels as rounding would, since no
    // sum lies between the 1e-11 start and 1.
    for (int c = 0; c < 3; ++c)
      writeRegion(ref[c], rc, num[c], den, &med[c], Norm::reciprocal, imaging::SatTrunc<U8>{});
  }
  return 1;
}

int snSmoothing_8uYUVFn(const ImPlane3<U8>* const* frames, int n, ImPlane3<U8>* dst, const ImRect* region,
                        const float* t, const float* sigma, const float* weights, int centreFlag) {
  if (!t || !sigma || !weights) return 0;
  // Only two sigmas are read, the first for luma and the second for both chroma planes; the wider
  // radius is used for both.
  const int r = ovsndn_masksize(sigma, 2);
  if (!snsmooth::acceptCall(frames, n, dst, region, r)) return 0;
  const ImRect rc = *region;
  const auto tables = rangeTables<2>(t);
  // The luma difference enters the chroma weight through the table of the wider sigma's kind.
  const RangeTable& lumaInChroma = sigma[0] > sigma[1] ? tables[0] : tables[1];

  RegionPlanes<float> acc(rc, 5);
  RegionPlanes<U8> medians(rc, centreFlag == 0 ? 3 : 0);
  const ImPlane<float> num[3] = {acc[0], acc[1], acc[2]}, lumaDen = acc[3], chromaDen = acc[4];
  for (const auto& p : num) setPlane(0.0f, p);
  // The start is well under one half, so a pixel without weight still converts to mask byte 0 and
  // takes its median.
  setPlane(1e-7f, lumaDen);
  setPlane(1e-7f, chromaDen);
  const ImPlane<U8> ref[3] = {planeOf(*dst, 0), planeOf(*dst, 1), planeOf(*dst, 2)};

  forEachOffset(n, r, [&](int k, int dx, int dy) {
    if (snsmooth::skipCentre(dx, dy, centreFlag, weights[k])) return;
    const float sy = snsmooth::spatialWeight(weights[k], dx, dy, sigma[0]);
    const float sc = snsmooth::spatialWeight(weights[k], dx, dy, sigma[1]);
    const ImPlane<U8> f[3] = {planeOf(*frames[k], 0), planeOf(*frames[k], 1), planeOf(*frames[k], 2)};
    // Luma and chroma are gated separately, each with its own multiplier, so the narrower of the
    // two simply contributes nothing at the outer offsets.
    if (sy > kSpatialCut) {
      const OffsetWeights wy = offsetWeights(tables[0], byteMultiplier(sy));
      for (int y = 0; y < rc.height; ++y) {
        const U8* fy = pixelAt(f[0], rc.x + dx, rc.y + y + dy);
        const U8* cy = pixelAt(ref[0], rc.x, rc.y + y);
        float *nu = num[0].row(y), *de = lumaDen.row(y);
        for (int x = 0; x < rc.width; ++x) {
          const float a = wy[absDiff(fy[x], cy[x])];
          de[x] += a;
          nu[x] += a * static_cast<float>(fy[x]);
        }
      }
    }
    if (sc > kSpatialCut) {
      const int m = byteMultiplier(sc);
      // Both tables carry the chroma multiplier, even when the luma difference is read through the
      // luma curve. wc serves both chroma planes, as they share one threshold.
      const OffsetWeights wx = offsetWeights(lumaInChroma, m), wc = offsetWeights(tables[1], m);
      for (int y = 0; y < rc.height; ++y) {
        const U8 *fy = pixelAt(f[0], rc.x + dx, rc.y + y + dy), *fu = pixelAt(f[1], rc.x + dx, rc.y + y + dy),
                 *fv = pixelAt(f[2], rc.x + dx, rc.y + y + dy);
        const U8 *cy = pixelAt(ref[0], rc.x, rc.y + y), *cu = pixelAt(ref[1], rc.x, rc.y + y),
                 *cv = pixelAt(ref[2], rc.x, rc.y + y);
        float *nu = num[1].row(y), *nv = num[2].row(y), *de = chromaDen.row(y);
        for (int x = 0; x < rc.width; ++x) {
          // The luma difference takes part so that chroma is not averaged across a brightness
          // edge, even where the chroma samples agree.
          const float b =
              std::min(std::min(wx[absDiff(fy[x], cy[x])], wc[absDiff(fu[x], cu[x])]), wc[absDiff(fv[x], cv[x])]);
          // Both chroma planes are later divided by this one sum, which keeps their weighting
          // identical.
          de[x] += b;
          nu[x] += b * static_cast<float>(fu[x]);
          nv[x] += b * static_cast<float>(fv[x]);
        }
      }
    }
  });

  const imaging::SatRound<U8> rounded;
  if (centreFlag != 0) {
    writeRegion(ref[0], rc, num[0], lumaDen, nullptr, Norm::divide, rounded);
    for (int c = 1; c < 3; ++c) writeRegion(ref[c], rc, num[c], chromaDen, nullptr, Norm::reciprocal, rounded);
  } else {
    const ImPlane<U8> med[3] = {medians[0], medians[1], medians[2]};
    // As the fallback for each plane comes from its unsmoothed values, this loop has to finish
    // before the writes below.
    for (int c = 0; c < 3; ++c) medianOfRegion(ref[c], rc, med[c]);
    writeRegion(ref[0], rc, num[0], lumaDen, &med[0], Norm::divide, rounded);
    for (int c = 1; c < 3; ++c) writeRegion(ref[c], rc, num[c], chromaDen, &med[c], Norm::reciprocal, rounded);
  }
  return 1;
}
