/*
 * Rebuilds the centre field and the lines between its lines from the four fields on either side.
 * The between plane is first interpolated from the centre, then one global motion and a detail map
 * are measured. Each pass tries field pairs around that motion, keeps each pixel's lowest-key
 * candidates in a sorted stack, and averages them with a reference under Gaussian weights. The
 * between pass runs first, and the centre pass reuses its planes and stack.
 */
#include "vxvideo/deinterlace/sr_di_v3.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/lut.h"
#include "imaging/norm.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/shiftsearch.h"
#include "vxvideo/cores/sr_2xframe.h"
#include "vxvideo/cores/sr_tempfilt.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/cores/weightedmean.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;
using srplanes::at;

// The margin covers the widest pair shift: U reaches 4, the passes add up to 3, and a pair four
// periods away moves by 4 * 7 = 28 columns. Vertically 4 * 2 + 3 = 11 rows fit into 18. Wider
// ranges need wider margins.
constexpr int kWinX = 28, kWinY = 18;      // window origin
// The search alone shifts by at most 4 * 4 = 16 columns and 4 * 2 = 8 rows.
constexpr int kBlockX = 20, kBlockY = 12;  // motion block origin
constexpr int kMaxLevels = 8;

// A pair of the fields k periods before and after the centre, at (-k h, -k V + a) and
// (k h, k V + b).
struct Pair {
  int k, a, b;
};
// Between-line cases i = -3..4: the check pair, then the sample pair.
constexpr Pair kBetweenCheck[8] = {{2, 2, -2}, {4, 3, -3}, {4, 1, -1}, {2, 0, 0},
                                   {4, -1, 1}, {4, -3, 3}, {2, -2, 2}, {4, 0, 0}};
// Equal indices of the two tables describe the same vertical velocity: at i = -2 the check pair
// spans 6 rows in 8 periods, the sample pair 3 rows in 4. Sample offsets add up to 0 for odd k and
// 1 for even k, which puts their midpoint on the between line. Change both tables together.
constexpr Pair kBetweenSample[8] = {{1, 1, -1}, {2, 2, -1}, {2, 1, 0},  {1, 0, 0},
                                    {2, 0, 1},  {2, -1, 2}, {1, -1, 1}, {3, 0, 0}};
// Centre-line cases i = -2..2.
constexpr Pair kCentre[5] = {{2, 1, -1}, {1, 0, -1}, {2, 0, 0}, {1, -1, 0}, {2, -1, 1}};

// The Gaussian weight table of one pass; an empty stack level (key 255) weighs nothing. An exact
// match weighs full whatever the spread: a spread of 0 would make its entry 0 / 0.
struct WeightTable {
  unsigned char t[256];
  explicit WeightTable(float spread) {
    // With spread 10, a key of 10 gives 255 / e = 93.8, cut to 93.
    const double s = spread;
#pragma omp parallel for schedule(static)
    for (int k = 0; k < 256; ++k)
      t[k] = k == 0 ? 255 : imaging::saturate<unsigned char>(std::trunc(255.0 * std::exp(-(k / s) * (k / s))));
    t[255] = 0;
  }
};

// The work planes and the stack of one call, released together.
struct Work {
  Plane8 key, scratch, detail, smoothDetail, weightMap, keys[kMaxLevels];
  Planes8 sample, samples[kMaxLevels];
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    // Levels from levelCount up are never allocated yet still reach freePlane, which must
    // therefore accept an empty record.
    for (auto* p : {&key, &scratch, &detail, &smoothDetail, &weightMap}) freePlane(p);
    for (auto& p : keys) freePlane(&p);
    freePlanes3(&sample);
    for (auto& p : samples) freePlanes3(&p);
  }
};

bool sameSize(const Planes8* p, const ImSize& s) { return p && p->p0 && p->size == s; }

}  // namespace

int sr_DI9YFieldYCbCr(const Planes8* centre, const Planes8* prev1, const Planes8* prev2, const Planes8* prev3,
                      const Planes8* prev4, const Planes8* next1, const Planes8* next2, const Planes8* next3,
                      const Planes8* next4, Planes8* centreOut, Planes8* betweenOut, int showWeights,
                      float centreSpread, float betweenSpread, float centreRefWeight, float betweenRefWeight,
                      int levelCount) {
  if (!centre || !centre->p0 || !centreOut || !betweenOut) return 0;
  const ImSize size = centre->size;
  const int w = size.width, h = size.height, W = w - 2 * kWinX, H = h - 2 * kWinY;
  const Planes8* prev[4] = {prev1, prev2, prev3, prev4};
  const Planes8* next[4] = {next1, next2, next3, next4};
  bool sizesMatch = betweenOut->size == size;
  for (int k = 0; k < 4; ++k) sizesMatch = sizesMatch && sameSize(prev[k], size) && sameSize(next[k], size);
  // The window needs a field of at least 58 x 38 pixels.
  if (W < 2 || H < 2 || levelCount < 1 || levelCount > kMaxLevels || !sizesMatch) {
    copyPlane(*centre, *centreOut);
    copyPlane(*centre, *betweenOut);
    return 0;
  }
  // The factor 255 puts the reference on the table's scale, so a weight of 1 counts like one exact
  // match. The floor keeps it positive when the caller passes 0.
  const float rc = std::max(255.0f * centreRefWeight, 0.00001f);
  const float rb = std::max(255.0f * betweenRefWeight, 0.00001f);
  const Planes8& K = *centre;
  Planes8& B = *betweenOut;
  filterPhase3P_8u(K, B, 0, 1);
  // This test runs in double, where 0.51f lies just below 0.51; the centre test further down runs
  // in float and lets 0.51f through.
  if (static_cast<double>(centreSpread) < 0.51 && static_cast<double>(betweenSpread) < 0.51) {
    copyPlane(K, *centreOut);
    return 1;
  }
  copyPlane(K, *centreOut);

  const imaging::Size roi{W, H};
  Work wk;
  for (auto* p : {&wk.key, &wk.scratch, &wk.detail, &wk.smoothDetail, &wk.weightMap}) allocPlane(*p, W, H);
  allocPlanes3(wk.sample, W, H);
  for (int l = 0; l < levelCount; ++l) {
    allocPlane(wk.keys[l], W, H);
    allocPlanes3(wk.samples[l], W, H);
    setPlanes3<unsigned char>(0, wk.samples[l]);
  }
  WeightedMean<unsigned char> mean(W, H);

  // One global motion (U, V) a field period; no field is compared across parities.
  const imaging::Size block{w - 2 * kBlockX, h - 2 * kBlockY};
  auto l1 = [&](const Planes8& p, int pk, const Planes8& q, int qk, int u, int v) {
    double d = 0;
    imaging::normDiffL1(at(p, 0, kBlockX + pk * u, kBlockY + pk * v), p.step,
                        at(q, 0, kBlockX + qk * u, kBlockY + qk * v), q.step, block, &d);
    return d;
  };
  int U = 0, V = 0;
  searchGlobalShift(
      4, 2,
      [&](int u, int v) {
        return l1(K, 0, *prev2, -2, u, v) + l1(K, 0, *next2, 2, u, v) + l1(K, 0, *prev4, -4, u, v) +
               l1(K, 0, *next4, 4, u, v) + l1(*prev1, -1, *next1, 1, u, v) + l1(*prev1, -1, *next3, 3, u, v) +
               l1(*prev3, -3, *next1, 1, u, v);
      },
      &U, &V);

  // detail = avg(mismatch of the interpolation against the centre lines around it, the
  // centre line's horizontal gradient).
  auto absDiff = [&](const unsigned char* a, int as, const unsigned char* b, int bs, Plane8& d) {
    imaging::absDiff(a, as, b, bs, d.data, d.step, roi);
  };
  const unsigned char* k0 = at(K, 0, kWinX, kWinY);
  const unsigned char* b0 = at(B, 0, kWinX, kWinY);
  // The key and scratch planes are borrowed here; both are overwritten before the passes need
  // them.
  Plane8 &detail = wk.detail, &t1 = wk.key, &t2 = wk.scratch;
  absDiff(k0, K.step, b0, B.step, detail);
  absDiff(at(K, 0, kWinX, kWinY + 1), K.step, b0, B.step, t1);
  imaging::addScaled(detail.data, detail.step, t1.data, t1.step, detail.data, detail.step, roi, 0);
  absDiff(k0, K.step, at(K, 0, kWinX - 1, kWinY), K.step, t1);
  absDiff(k0, K.step, at(K, 0, kWinX + 1, kWinY), K.step, t2);
  imaging::addScaled(t1.data, t1.step, t2.data, t2.step, t1.data, t1.step, roi, 1);
  imaging::addScaled(detail.data, detail.step, t1.data, t1.step, detail.data, detail.step, roi, 1);
  copyPlane(detail, wk.smoothDetail);
  guass9Filter(wk.smoothDetail, 1.25f, 1.25f, wk.scratch);

  // Samples need no clearing between passes, because a key of 255 already gives whatever they hold
  // a weight of 0.
  auto clearStack = [&] {
    for (int l = 0; l < levelCount; ++l) setPlane<unsigned char>(255, wk.keys[l]);
  };
  // Turns each level's keys into weights through scratch and accumulates them in the shared mean,
  // so start must come first and finish last.
  auto blend = [&](float spread, const Planes8& ref, float r, Planes8& out, bool map) {
    const WeightTable table(spread);
    mean.start(ref, kWinX, kWinY, r);
    for (int l = 0; l < levelCount; ++l) {
      imaging::lutPalette(wk.keys[l].data, wk.keys[l].step, wk.scratch.data, wk.scratch.step, roi, table.t);
      mean.add(wk.scratch, wk.samples[l]);
    }
    if (map) mean.weightMap(0.5f, wk.weightMap);
    mean.finish(out, kWinX, kWinY);
  };

  clearStack();
  for (int j = -3; j <= 3; ++j)
    for (int i = 0; i < 8; ++i) {
      // With U = 1, V = 0 and j = 2, case i = -3 checks prev2 at (-6, 2) against next2 at (6, -2)
      // and samples prev1 at (-3, 1) with next1 at (3, -1). In all, 7 shifts times 8 cases compete
      // for levelCount places.
      const int hv = U + j;
      const Pair& c = kBetweenCheck[i];
      const Pair& s = kBetweenSample[i];
      gridPairKey_8uP3(K, *prev[c.k - 1], *next[c.k - 1], kWinX, kWinY, -c.k * hv, -c.k * V + c.a, c.k * hv,
                       c.k * V + c.b, wk.key, wk.scratch);
      // The check key is corrected by the smoothed detail before phasePairKey_8uP3 continues on
      // the same plane, so the order of these calls matters.
      imaging::subScaled(wk.key.data, wk.key.step, wk.smoothDetail.data, wk.smoothDetail.step, wk.key.data, wk.key.step,
                         roi, 0);
      phasePairKey_8uP3(B, *prev[s.k - 1], *next[s.k - 1], kWinX, kWinY, -s.k * hv, -s.k * V + s.a, s.k * hv,
                        s.k * V + s.b, wk.key, wk.detail, wk.sample);
      // The median removes isolated key values, which would otherwise decide the ranking of single
      // pixels.
      medianFilterBySize(wk.key, 2, wk.scratch);
      sortedInsert_8uP3(wk.key, wk.keys, wk.sample, wk.samples, levelCount, wk.scratch);
    }
  // B is both reference and output: the pass blends the candidates into the interpolation they
  // were compared with.
  blend(betweenSpread, B, rb, B, showWeights != 0);

  if (!(centreSpread < 0.51f)) {
    clearStack();
    for (int j = -3; j <= 3; ++j)
      for (const Pair& c : kCentre) {
        // Only the horizontal shift is varied around the global motion; vertical variation comes
        // from the offsets in the pair table.
        const int hv = U + j;
        pairRefSumMean_8uP3(K, *prev[c.k - 1], *next[c.k - 1], kWinX, kWinY, -c.k * hv, -c.k * V + c.a, c.k * hv,
                            c.k * V + c.b, wk.key, wk.sample);
        medianFilterBySize(wk.key, 2, wk.scratch);
        sortedInsert_8uP3(wk.key, wk.keys, wk.sample, wk.samples, levelCount, wk.scratch);
      }
    blend(centreSpread, K, rc, *centreOut, false);
  }
  // Done last, since the blends write the third plane too. Both outputs receive the map of the
  // between pass, the only one that makes it, in place of their window's chroma.
  if (showWeights)
    for (Planes8* out : {centreOut, betweenOut})
      imaging::copy(wk.weightMap.data, wk.weightMap.step, at(*out, 2, kWinX, kWinY), out->step, roi);
  return 1;
}
