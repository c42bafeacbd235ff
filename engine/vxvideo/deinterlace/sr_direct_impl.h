// The five-field YCbCr deinterlacer written once over the sample type; sr_direct.cpp and
// sr_direct16s.cpp instantiate it for 8 and 16 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/lut.h"
#include "imaging/norm.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/filters/imageops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/shiftsearch.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/cores/weightedmean.h"
#include "vxvideo/deinterlace/sr_direct.h"

namespace sr_direct_detail {

using srplanes::at;

template <class T>
constexpr bool kByte = std::is_same_v<T, unsigned char>;
template <class T>
constexpr float kFull = kByte<T> ? 255.0f : 32767.0f;

// The candidates read up to 2 * (u + 3) columns away from the pixel, and this border has to cover
// that: u = 4 gives 14, inside 20.
constexpr int kInnerX = 20, kInnerY = 14;  // origin of the filtered area
constexpr int kBlockX = 14, kBlockY = 8;   // origin of the motion blocks

// E1 first serves as scratch for A's part of E2 and only then receives its own result, so the
// order of the calls matters. With R = 100, GA = 97 and GB = 104, E2 is 3 + 4 = 7; with Y values
// 105 and 110, E1 is 5 and the sample 107.5, rounded to 108.
template <class T>
void missingCandidate(const ImPlane3<T>& A, const ImPlane3<T>& B, const ImPlane<T>& R, const ImPlane<T>& GA,
                      const ImPlane<T>& GB, int x, int y, int dx, int dA, int dB, ImPlane<T>& E1, ImPlane<T>& E2,
                      ImPlane3<T>& S) {
  const imaging::Size roi = toSize(E1.size);
  const int ax = x - dx, ay = y + dA, bx = x + dx, by = y + dB;
  const T* r = pixelAt(R, x, y);
  srplanes::absDiffSat(pixelAt(GB, bx, by), GB.step, r, R.step, E2.data, E2.step, roi);
  srplanes::absDiffSat(pixelAt(GA, ax, ay), GA.step, r, R.step, E1.data, E1.step, roi);
  imaging::addScaled(E2.data, E2.step, E1.data, E1.step, E2.data, E2.step, roi, 0);
  srplanes::absDiffSat(at(B, 0, bx, by), B.step, at(A, 0, ax, ay), A.step, E1.data, E1.step, roi);
  for (int c = 0; c < 3; ++c)
    imaging::addScaled(at(A, c, ax, ay), A.step, at(B, c, bx, by), B.step, S.plane(c), S.step, roi, 1);
}

template <class T>
void keptCandidate(const ImPlane3<T>& K, const ImPlane3<T>& A, const ImPlane3<T>& B, int x, int y, int dx, int dA,
                   int dB, ImPlane<T>& E, ImPlane3<T>& S) {
  const imaging::Size roi = toSize(E.size);
  const int ax = x - dx, ay = y + dA, bx = x + dx, by = y + dB;
  const T* k = at(K, 0, x, y);
  srplanes::absDiffSat(at(B, 0, bx, by), B.step, k, K.step, E.data, E.step, roi);
  // S.p0 lends its memory to A's difference, so S may be filled only after the two differences are
  // averaged. K = 100, A = 106 and B = 103 give 6 and 3, and a key of 4.5 rounded to 4.
  srplanes::absDiffSat(at(A, 0, ax, ay), A.step, k, K.step, S.p0, S.step, roi);
  imaging::addScaled(E.data, E.step, S.p0, S.step, E.data, E.step, roi, 1);
  for (int c = 0; c < 3; ++c)
    imaging::addScaled(at(A, c, ax, ay), A.step, at(B, c, bx, by), B.step, S.plane(c), S.step, roi, 1);
}

// Gaussian weights of the keys: a 256-byte table trunc(255 exp(-(k / spread)^2)) for 8 bits,
// the 13-knot curve on the 32767 scale for 16 bits (its 1/e point at spread, 0 from the last
// knot on).
constexpr int kKnotF[12] = {0, 19, 32, 64, 128, 160, 192, 224, 256, 288, 384, 640};
constexpr int kKnotValues[13] = {32767, 32038, 30782, 25519, 12054, 6868, 3454, 1532, 600, 207, 4, 0, 0};

template <class T>
struct Weights {
  unsigned char table[256];
  int levels[13];
  explicit Weights(float spread) {
    if constexpr (kByte<T>) {
      const double s = spread;
#pragma omp parallel for schedule(static)
      // Key 0 is set apart because 0 / 0 is not a number. At spread 10 a key of 10 weighs
      // trunc(93.8) = 93 and a key of 20 weighs 4.
      for (int i = 0; i < 256; ++i)  // an exact match weighs full, also for a spread of 0
        table[i] = i == 0 ? 255 : imaging::saturate<unsigned char>(std::trunc(255.0 * std::exp(-(i / s) * (i / s))));
    } else {
      // Factor 128 lands on the spread itself, and knots past the sample range are held at 32767.
      // A spread of 256 gives 0, 38, 64, 128, 256 and so on up to 1280.
      for (int k = 0; k < 12; ++k) levels[k] = static_cast<int>(std::min(32767.0f, kKnotF[k] * spread / 128.0f));
      levels[12] = static_cast<int>(std::min(32767.0f, 32767.0f * spread / 128.0f));
    }
  }
  void apply(const ImPlane<T>& key, ImPlane<T>& w) const {
    const imaging::Size roi = toSize(key.size);
    if constexpr (kByte<T>)
      imaging::lutPalette(key.data, key.step, w.data, w.step, roi, table);
    else
      imaging::lutLinear16s(key.data, key.step, w.data, w.step, roi, kKnotValues, levels, 13);
  }
};

template <class T>
void sepMedian5(ImPlane<T>& plane, ImPlane<T>& work) {
  if constexpr (kByte<T>)
    sepMedian5_8u(plane, work);
  else
    sepMedian5hv_16s(plane, work);
}

// Every work record of one call, released together: the smoothed Y planes and their scratch at
// the field size, the rest at the inner size.
template <class T>
struct Work {
  ImPlane<T> gk, gr, g1, g2, g3, g4, scratch;
  ImPlane<T> e1, e2, detail, weight, weightMap, median;
  ImPlane3<T> sample;
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  // Also runs when an allocation throws halfway, so freePlane then meets records that were never
  // allocated.
  ~Work() {
    for (auto* p : {&gk, &gr, &g1, &g2, &g3, &g4, &scratch, &e1, &e2, &detail, &weight, &weightMap, &median})
      freePlane(p);
    freePlanes3(&sample);
  }
};

// One pair of a candidate table: A at vertical offset a0 v + a1, B at b0 v + b1, with the
// horizontal offset of a field `steps` field periods away.
struct PairRow {
  int steps;
  int a0, a1, b0, b1;
};
// For one period a1 + b1 is 0, as those lines lie level with the missing line; for two it is 1,
// because lines y and y + 1 of kept's parity lie half a line above and below it. With v = 1 the
// second row reads A at y - 1 and B at y + 2, both one and a half lines away.
constexpr PairRow kMissingRows[5] = {
    {1, -1, 1, 1, -1}, {2, -2, 1, 2, 0}, {1, -1, 0, 1, 0}, {2, -2, 0, 2, 1}, {1, -1, -1, 1, 1}};
// Here the sums are -1 and 0: lines y - 1 and y of the other parity lie half a line either side of
// kept line y.
constexpr PairRow kKeptRows[3] = {{1, -1, 0, 1, -1}, {2, -2, 0, 2, 0}, {1, -1, -1, 1, 0}};

template <class T>
bool sameSize(const ImPlane3<T>* a, const ImPlane3<T>* b) {
  return a && b && a->p0 && a->size == b->size;
}

template <class T>
int deinterlace5(const ImPlane3<T>* kept, const ImPlane3<T>* before1, const ImPlane3<T>* before2,
                 const ImPlane3<T>* after1, const ImPlane3<T>* after2, ImPlane3<T>* keptOut, ImPlane3<T>* missingOut,
                 int diagnostic, float spreadKept, float spreadMissing, float refKept, float refMissing) {
  if (!kept || !kept->p0 || !keptOut || !missingOut) return 0;
  const int W = kept->size.width, H = kept->size.height, iw = W - 2 * kInnerX, ih = H - 2 * kInnerY;
  if (iw < 2 || ih < 2 || !sameSize(before1, kept) || !sameSize(before2, kept) || !sameSize(after1, kept) ||
      !sameSize(after2, kept) || missingOut->size != kept->size) {
    copyPlane(*kept, *keptOut);
    copyPlane(*kept, *missingOut);
    return 0;
  }
  // The floor keeps the mean defined where every candidate weighs 0, and wMissing is also a
  // divisor further down. A refMissing of 0.05 gives 12.75 in 8 bits.
  const float wKept = std::max(0.00001f, kFull<T> * refKept);
  const float wMissing = std::max(0.00001f, kFull<T> * refMissing);
  const ImPlane3<T>& K = *kept;
  ImPlane3<T>& M = *missingOut;
  // Comes before the early return because the interpolation is a result in its own right; later it
  // is the reference for the motion search, the detail allowance and the mean.
  if constexpr (kByte<T>)
    filterPhase3P_8u(K, M, 0, 1);
  else
    filterPhase3P_16s(K, M, 0, 1);
  // Spreads of 0.7 (kept) and 0.3 (missing) go on: the missing lines are filtered at 0.3, while
  // the 0.9 test further down merely copies the kept lines.
  if (static_cast<double>(spreadKept) < 0.6 && static_cast<double>(spreadMissing) < 0.6) {
    copyPlane(K, *keptOut);
    return 1;
  }

  Work<T> w;
  const ImPlane3<T>* fields[6] = {&K, &M, before1, before2, after1, after2};
  ImPlane<T>* smoothed[6] = {&w.gk, &w.gr, &w.g1, &w.g2, &w.g3, &w.g4};
  allocPlane(w.scratch, W, H);
  for (int i = 0; i < 6; ++i) {
    ImPlane<T>& g = *smoothed[i];
    allocPlane(g, W, H);
    imaging::copy(fields[i]->p0, fields[i]->step, g.data, g.step, {W, H});
    guass9Filter(g, 2.5f, 2.5f, w.scratch);
    if constexpr (!kByte<T>) imaging::thresholdLT(g.data, g.step, {W, H}, T(0));
  }
  const imaging::Size roi{iw, ih};
  for (auto* p : {&w.e1, &w.e2, &w.detail, &w.weight, &w.weightMap, &w.median}) allocPlane(*p, iw, ih);
  allocPlanes3(w.sample, iw, ih);
  WeightedMean<T> mean(iw, ih);

  // One global motion (u, v) a field period: the fields one period away against the
  // interpolated lines, those two periods away against the kept lines.
  const imaging::Size block{W - 2 * kBlockX, H - 2 * kBlockY};
  auto l1 = [&](const ImPlane<T>& p, const ImPlane<T>& q, int ox, int oy) {
    double d = 0;
    imaging::normDiffL1(pixelAt(p, kBlockX, kBlockY), p.step, pixelAt(q, kBlockX + ox, kBlockY + oy), q.step, block,
                        &d);
    return d;
  };
  int u = 0, v = 0;
  searchGlobalShift(
      4, 2,
      [&](int cu, int cv) {
        // Trial motion (3, 1) compares before1 shifted by (-3, -1), after1 by (3, 1) and the outer
        // fields by twice that, so the cost belongs to one straight path through time.
        return l1(w.gr, w.g1, -cu, -cv) + l1(w.gr, w.g3, cu, cv) + l1(w.gk, w.g2, -2 * cu, -2 * cv) +
               l1(w.gk, w.g4, 2 * cu, 2 * cv);
      },
      &u, &v);

  // How far the interpolated line departs from the kept lines above and below it.
  srplanes::absDiffSat(at(K, 0, kInnerX, kInnerY), K.step, at(M, 0, kInnerX, kInnerY), M.step, w.detail.data,
                       w.detail.step, roi);
  srplanes::absDiffSat(at(K, 0, kInnerX, kInnerY + 1), K.step, at(M, 0, kInnerX, kInnerY), M.step, w.e1.data, w.e1.step,
                       roi);
  // The allowance is a sixteenth of the two differences' sum, capped by the next call. In 8 bits
  // 40 and 24 give 4, while 80 and 80 give 10 and are held at 6.
  imaging::addScaled(w.detail.data, w.detail.step, w.e1.data, w.e1.step, w.detail.data, w.detail.step, roi, 4);
  imaging::thresholdGT(w.detail.data, w.detail.step, roi, T(kByte<T> ? 6 : 768));

  const ImPlane3<T>* before[2] = {before1, before2};
  const ImPlane3<T>* after[2] = {after1, after2};
  const ImPlane<T>* smoothBefore[2] = {&w.g1, &w.g2};
  const ImPlane<T>* smoothAfter[2] = {&w.g3, &w.g4};

  {
    const Weights<T> t1(spreadMissing);
    mean.start(M, kInnerX, kInnerY, wMissing);
    for (int a = -3; a <= 3; ++a)
      for (const PairRow& r : kMissingRows) {
        const int s = r.steps - 1, dx = r.steps * (u + a);
        missingCandidate(*before[s], *after[s], w.gr, *smoothBefore[s], *smoothAfter[s], kInnerX, kInnerY, dx,
                         r.a0 * v + r.a1, r.b0 * v + r.b1, w.e1, w.e2, w.sample);
        // Close to fine vertical detail the pair may differ a little without losing weight. A
        // difference of 9 less an allowance of 6 leaves 3; if the median keeps it, adding E2 = 7
        // makes the key 10, which weighs 93 at spread 10.
        imaging::subScaled(w.e1.data, w.e1.step, w.detail.data, w.detail.step, w.e1.data, w.e1.step, roi, 0);
        // A negative error would offset part of E2 and raise the weight.
        if constexpr (!kByte<T>) imaging::thresholdLT(w.e1.data, w.e1.step, roi, T(0));
        sepMedian5(w.e1, w.median);
        imaging::addScaled(w.e1.data, w.e1.step, w.e2.data, w.e2.step, w.e1.data, w.e1.step, roi, 0);
        t1.apply(w.e1, w.weight);
        mean.add(w.weight, w.sample);
      }
    // Scales a total of 6 x wMissing, the reference once and the candidates five times, to full:
    // for 12.75 the factor is 255 / 76.5, about 3.33.
    mean.weightMap(kFull<T> / (6.0f * wMissing), w.weightMap);
    mean.finish(M, kInnerX, kInnerY);
    // Has to follow finish, which writes the mean's Cr into the same window.
    if (diagnostic) imaging::copy(w.weightMap.data, w.weightMap.step, at(M, 2, kInnerX, kInnerY), M.step, roi);
  }

  if (spreadKept >= 0.9f) {
    if (keptOut->size != K.size) copyPlane(K, *keptOut);
    const Weights<T> t2(spreadKept);
    mean.start(K, kInnerX, kInnerY, wKept);
    for (int a = -3; a <= 3; ++a)
      for (const PairRow& r : kKeptRows) {
        const int s = r.steps - 1, dx = r.steps * (u + a);
        // The kept line is a real sample, so raw Y is compared with it directly, without smoothed
        // planes or a detail allowance.
        keptCandidate(K, *before[s], *after[s], kInnerX, kInnerY, dx, r.a0 * v + r.a1, r.b0 * v + r.b1, w.e1, w.sample);
        sepMedian5(w.e1, w.median);
        t2.apply(w.e1, w.weight);
        mean.add(w.weight, w.sample);
      }
    mean.finish(*keptOut, kInnerX, kInnerY);
  } else {
    copyPlane(K, *keptOut);
  }
  // Left until now because both branches above write keptOut's Cr plane.
  if (diagnostic)
    imaging::copy(at(M, 2, kInnerX, kInnerY), M.step, at(*keptOut, 2, kInnerX, kInnerY), keptOut->step, roi);
  return 1;
}

}  // namespace sr_direct_detail
