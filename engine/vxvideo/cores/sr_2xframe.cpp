/*
 * Enlarges the middle frame of a YCbCr sequence twice in each direction, as four outputs that
 * together form the finer grid. All outputs are interpolated first; those with a large enough
 * spread are then refined with pairs of samples from earlier and later frames, mirrored along the
 * estimated motion. A pair's mismatch becomes a byte key, the keys are kept sorted in a few
 * levels, and the levels are blended with the interpolation by weights that fall with the key. The
 * refinements share their work planes and run in index order, because phases 1 and 2 still need
 * the interpolated output 3.
 */
#include "vxvideo/cores/sr_2xframe.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/lut.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/filters/imageops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/frameshift.h"
#include "vxvideo/cores/sr_tempfilt.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;
using srplanes::at;

// Offset of the window from the left and top edges, taken off the right and bottom as well: a 100
// x 60 frame leaves 56 x 24. The shifted windows read into this border.
constexpr int kX0 = 22, kY0 = 18;
constexpr int kMaxLevels = 8;

// The three records of a pair kernel and where each is read.
struct PairWindows {
  // Only refers to the records, so it must not outlive them. The positions are absolute record
  // coordinates with the pair's offsets already added.
  const Planes8& ref;
  const Planes8& a;
  const Planes8& b;
  int x0, y0, ax, ay, bx, by;
  const unsigned char* R(int c) const { return at(ref, c, x0, y0); }
  const unsigned char* A(int c) const { return at(a, c, ax, ay); }
  const unsigned char* B(int c) const { return at(b, c, bx, by); }
};

void absDiff(const unsigned char* p, int ps, const unsigned char* q, int qs, const Plane8& d, imaging::Size roi) {
  imaging::absDiff(p, ps, q, qs, d.data, d.step, roi);
}
// A scale of 0 adds without halving, a scale of 1 halves the sum: 200 and 100 give 255 here and
// 150 in avg().
void addSat(const Plane8& p, const Plane8& q, const Plane8& d, imaging::Size roi) {
  imaging::addScaled(p.data, p.step, q.data, q.step, d.data, d.step, roi, 0);
}
void avg(const Plane8& p, const Plane8& q, const Plane8& d, imaging::Size roi) {
  imaging::addScaled(p.data, p.step, q.data, q.step, d.data, d.step, roi, 1);
}

// d = |B.Y - R.Y| + |A.Y - R.Y|, saturated, through `scratch`.
void refSum(const PairWindows& w, const Plane8& d, const Plane8& scratch, imaging::Size roi) {
  // Needs two different planes, since both differences exist at once before they are added. With R
  // = 104, A = 100 and B = 110 the result is 4 + 6 = 10.
  absDiff(w.B(0), w.b.step, w.R(0), w.ref.step, scratch, roi);
  absDiff(w.A(0), w.a.step, w.R(0), w.ref.step, d, roi);
  addSat(d, scratch, d, roi);
}

void pairMean(const PairWindows& w, Planes8& sample, imaging::Size roi) {
  for (int c = 0; c < 3; ++c)
    imaging::addScaled(w.A(c), w.a.step, w.B(c), w.b.step, sample.plane(c), sample.step, roi, 1);
}

// dst = sat(|p - r| + |q - r|) of the Y plane windows p and q against r, through `scratch`.
void mismatchSum(const unsigned char* p, int ps, const unsigned char* q, int qs, const unsigned char* r, int rs,
                 const Plane8& dst, const Plane8& scratch, imaging::Size roi) {
  absDiff(p, ps, r, rs, dst, roi);
  absDiff(q, qs, r, rs, scratch, roi);
  addSat(dst, scratch, dst, roi);
}

// Every work plane of one call, released together.
struct Work {
  // Level l of samples belongs to level l of keys. Only the first `levels` entries are allocated,
  // while the destructor goes over all of them.
  Planes8 sample, samples[kMaxLevels];
  ImPlane3<float> sums;
  Plane8 key, mask, detail, smooth, weightMap, scratch, keys[kMaxLevels];
  ImPlane<float> weightSum, floatWork;
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    freePlanes3(&sample);
    for (auto& s : samples) freePlanes3(&s);
    freePlanes3(&sums);
    for (auto* p : {&key, &mask, &detail, &smooth, &weightMap, &scratch}) freePlane(p);
    for (auto& k : keys) freePlane(&k);
    freePlane(&weightSum);
    freePlane(&floatWork);
  }
  void allocate(int w, int h, int levels) {
    allocPlanes3(sample, w, h);
    allocPlanes3(sums, w, h);
    for (auto* p : {&key, &mask, &detail, &smooth, &weightMap, &scratch}) allocPlane(*p, w, h);
    allocPlane(weightSum, w, h);
    allocPlane(floatWork, w, h);
    // The map may be shown although phase 3, the only one that fills it, was not refined; it then
    // has to be zero.
    setPlane(static_cast<unsigned char>(0), weightMap);
    for (int l = 0; l < levels; ++l) {
      // The keys get no value here because refine() fills them before each phase.
      allocPlane(keys[l], w, h);
      allocPlanes3(samples[l], w, h);
      setPlanes3(static_cast<unsigned char>(0), samples[l]);
    }
  }
};

// One candidate row of the phases off the frame grid: the check pair of frames b -+ k at
// +-aX (or aY), the sample pair of frames b -+ mm at cX and 1 - cX.
struct PhaseRow {
  int k, a, mm, c;
};
// Both pairs of a row follow the same motion. In {2, 3, 1, 2} a sample moves 1.5 per frame: the
// check pair sits at 3 = 2 x 1.5 two frames away, the sample pair at 2 = 0.5 + 1.5 one frame away,
// and its partner at 1 - 2 = -1 brings the mean to 0.5. For distances 3 and 2 the position c is
// rounded to a whole sample.
constexpr PhaseRow kPhaseRows[8] = {{2, 3, 1, 2}, {2, 1, 1, 1}, {2, -1, 1, 0}, {2, -3, 1, -1},
                                    {3, 2, 2, 2}, {3, 1, 2, 1}, {3, -1, 2, 0}, {3, -2, 2, -1}};

class Refiner {
 public:
  // Takes the window size from the key plane, so Work::allocate() must have run before.
  Refiner(const Planes8* frames, int b, Planes8* const out[4], int levels, Work& wk, int sx, int sy)
      : frames_(frames),
        b_(b),
        out_(out),
        levels_(levels),
        wk_(wk),
        sx_(sx),
        sy_(sy),
        roi_{wk.key.size.width, wk.key.size.height} {}

  void refine(int phase, float spread, float r, bool showWeights) {
    // 255 marks a level as empty. Samples of the previous phase may stay in place, as a key of 255
    // gets weight 0 in weightedMean().
    for (int l = 0; l < levels_; ++l) setPlane(static_cast<unsigned char>(255), wk_.keys[l]);
    if (phase == 0)
      gridCandidates();
    else {
      // Both maps must exist before the first candidate(), which lowers its keys by them.
      detailMaps(phase, spread);
      phaseCandidates(phase);
    }
    weightedMean(phase, spread, r, showWeights);
  }

 private:
  const Planes8& frame(int i) const { return frames_[i]; }
  const Planes8& mid() const { return frames_[b_]; }

  void insert() {
    // The mask plane is scratch for the median and then for the insertion. gridPairKey_8uP3 and
    // weightedMean() use it too, so nothing can be kept in it between these steps.
    sepMedian3_8u(wk_.key, wk_.mask);
    sortedInsert_8uP3(wk_.key, wk_.keys, wk_.sample, wk_.samples, levels_, wk_.mask);
  }

  void gridCandidates() {
    // With b = 3 the distances are 1 and 2, giving 2 x 25 = 50 pairs; from b = 4 on there are
    // three distances and 75 pairs.
    const int far = std::min(b_ - 1, 3);
    for (int g = 1; g <= far; ++g)
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
          // The motion grows with the distance while (i, j) does not: sx_ = 2, g = 2 and i = 1
          // give columns -5 and +5.
          pairRefSumMean_8uP3(*out_[0], frame(b_ - g), frame(b_ + g), kX0, kY0, -i - g * sx_, -j - g * sy_, i + g * sx_,
                              j + g * sy_, wk_.key, wk_.sample);
          insert();
        }
  }

  // A check pair (frames b -+ k) and a sample pair (frames b -+ mm) at the given offsets.
  void candidate(int phase, int k, int akx, int aky, int mm, int amx, int amy, int bmx, int bmy) {
    // The check pair is compared with real samples of the middle frame, not with interpolated
    // ones. Its key stays in wk_.key and phasePairKey_8uP3 adds to it, so the order of the two
    // calls is fixed.
    gridPairKey_8uP3(mid(), frame(b_ - k), frame(b_ + k), kX0, kY0, akx, aky, -akx, -aky, wk_.key, wk_.mask);
    imaging::subScaled(wk_.key.data, wk_.key.step, wk_.smooth.data, wk_.smooth.step, wk_.key.data, wk_.key.step, roi_,
                       0);
    phasePairKey_8uP3(*out_[phase], frame(b_ - mm), frame(b_ + mm), kX0, kY0, amx, amy, bmx, bmy, wk_.key, wk_.detail,
                      wk_.sample);
    insert();
  }

  void phaseCandidates(int phase) {
    const int sx = sx_, sy = sy_;
    if (phase == 1) {
      // v is an extra vertical motion per frame, so each pair multiplies it by its own distance.
      // The 5 values and 8 rows make 40 candidates.
      for (int v = -2; v <= 2; ++v)
        for (const PhaseRow& t : kPhaseRows)
          candidate(1, t.k, t.a - t.k * sx, -t.k * (sy + v), t.mm, t.c - t.mm * sx, -t.mm * (sy + v),
                    1 - t.c + t.mm * sx, t.mm * (sy + v));
    } else if (phase == 2) {
      // As for phase 1 with the axes exchanged.
      for (int u = -2; u <= 2; ++u)
        for (const PhaseRow& t : kPhaseRows)
          candidate(2, t.k, -t.k * (sx + u), t.a - t.k * sy, t.mm, -t.mm * (sx + u), t.c - t.mm * sy, t.mm * (sx + u),
                    1 - t.c + t.mm * sy);
    } else {
      // Both axes must use the same frames, so rows are combined only within a block: rows 0 to 3
      // share distances 2 and 1, rows 4 to 7 share 3 and 2. That makes 2 x 16 = 32 candidates.
      for (int block = 0; block < 2; ++block)
        for (int hr = 4 * block; hr < 4 * block + 4; ++hr)
          for (int vr = 4 * block; vr < 4 * block + 4; ++vr) {
            const PhaseRow &h = kPhaseRows[hr], &v = kPhaseRows[vr];
            const int k = h.k, mm = h.mm;
            candidate(3, k, h.a - k * sx, v.a - k * sy, mm, h.c - mm * sx, v.c - mm * sy, 1 - h.c + mm * sx,
                      1 - v.c + mm * sy);
          }
    }
  }

  // D: how far the interpolated sample of the phase stands from its four neighbours on the
  // two-times grid, less the spread's threshold; S: D smoothed.
  void detailMaps(int phase, float spread) {
    const Planes8& m = mid();
    // Phases 1 and 2 take output 3 as neighbour while it is still the plain interpolation, so
    // phase 3 must be refined after them.
    const Planes8 &o = *out_[phase], &o3 = *out_[3];
    const int ms = m.step, os = o.step, o3s = o3.step;
    const unsigned char* r = at(o, 0, kX0, kY0);
    const Plane8 &d = wk_.detail, &t = wk_.smooth, &s = wk_.scratch;
    auto mY = [&](int dx, int dy) { return at(m, 0, kX0 + dx, kY0 + dy); };
    auto o3Y = [&](int dx, int dy) { return at(o3, 0, kX0 + dx, kY0 + dy); };
    if (phase == 1) {
      // The phase lies halfway between two middle-frame samples in its row; output 3 supplies the
      // neighbours half a row below, at (0, 0), and above, at (0, -1).
      mismatchSum(mY(0, 0), ms, mY(1, 0), ms, r, os, d, s, roi_);
      mismatchSum(o3Y(0, 0), o3s, o3Y(0, -1), o3s, r, os, t, s, roi_);
    } else if (phase == 2) {
      mismatchSum(mY(0, 0), ms, mY(0, 1), ms, r, os, d, s, roi_);
      mismatchSum(o3Y(0, 0), o3s, o3Y(-1, 0), o3s, r, os, t, s, roi_);
    } else {
      mismatchSum(mY(0, 0), ms, mY(1, 0), ms, r, os, d, s, roi_);
      mismatchSum(mY(0, 1), ms, mY(1, 1), ms, r, os, t, s, roi_);
    }
    // Four neighbours that each differ by 10 give two sums of 20 and a mean of 20, twice the
    // average difference. A spread of 7.7 then subtracts trunc(8.1) = 8 and leaves 12.
    avg(d, t, d, roi_);
    // The threshold is a byte: spreads from 255.6 on subtract 255.
    const auto n = static_cast<unsigned char>(std::min(spread + 0.4f, 255.0f));
    imaging::subCScaled(d.data, d.step, n, d.data, d.step, roi_, 0);
    // The smooth plane held the second sum until now. It takes a copy so that the detail plane
    // stays unsmoothed: candidate() applies the smoothed map to the check key, phasePairKey_8uP3
    // the unsmoothed one to the sample key.
    imaging::copy(d.data, d.step, t.data, t.step, roi_);
    guass9Filter(wk_.smooth, 2.5f, 2.5f, wk_.scratch);
  }

  void weightedMean(int phase, float spread, float r, bool showWeights) {
    // Entry 255 is an empty level's key: a stored key is always below it.
    unsigned char table[256];
    const double sp = spread;
#pragma omp parallel for schedule(static)
    // With spread 10, key 0 weighs 255, key 10 weighs trunc(255 x 0.3679) = 93 and key 30 weighs
    // 0. Each iteration writes its own entry, so they can run in parallel.
    for (int i = 0; i < 256; ++i)
      table[i] = static_cast<unsigned char>(std::trunc(255.0 * std::exp(-(i / sp) * (i / sp))));
    table[255] = 0;

    Planes8& o = *out_[phase];
    float* ws = wk_.weightSum.data;
    float* fw = wk_.floatWork.data;
    const int wss = wk_.weightSum.step, fws = wk_.floatWork.step, ss = wk_.sums.step;
    // The sums start with the interpolation times r, which makes it one more sample in the mean.
    for (int c = 0; c < 3; ++c) {
      imaging::convert(at(o, c, kX0, kY0), o.step, wk_.sums.plane(c), ss, roi_);
      imaging::mulC(r, wk_.sums.plane(c), ss, roi_);
    }
    // r is at least 0.000001, which keeps the divisor above 0. Where every level is empty the
    // result is r x value / r, the interpolation itself.
    imaging::set(r, ws, wss, roi_);
    const Plane8& weight = wk_.mask;
    for (int l = 0; l < levels_; ++l) {
      imaging::lutPalette(wk_.keys[l].data, wk_.keys[l].step, weight.data, weight.step, roi_, table);
      imaging::convert(weight.data, weight.step, fw, fws, roi_);
      imaging::addInPlace(fw, fws, ws, wss, roi_);
      for (int c = 0; c < 3; ++c)
        imaging::addProduct(weight.data, weight.step, wk_.samples[l].plane(c), wk_.samples[l].step, wk_.sums.plane(c),
                            ss, roi_);
    }
    // Has to happen before floatWork is reused for the reciprocal below.
    if (phase == 3 && showWeights) {
      imaging::mulC(ws, wss, 0.5f, fw, fws, roi_);
      imaging::convert(fw, fws, wk_.weightMap.data, wk_.weightMap.step, roi_);
    }
    // One division per pixel gives 1 / weight sum, which then scales all three planes.
    imaging::set(1.0f, fw, fws, roi_);
    imaging::divInPlace(ws, wss, fw, fws, roi_);
    for (int c = 0; c < 3; ++c) {
      imaging::mulInPlace(fw, fws, wk_.sums.plane(c), ss, roi_);
      imaging::convert(wk_.sums.plane(c), ss, at(o, c, kX0, kY0), o.step, roi_);
    }
  }

  const Planes8* frames_;
  int b_;
  Planes8* const* out_;
  int levels_;
  Work& wk_;
  int sx_, sy_;
  imaging::Size roi_;
};

}  // namespace

void pairRefSumMean_8uP3(const Planes8& reference, const Planes8& frameA, const Planes8& frameB, int x0, int y0,
                         int dxA, int dyA, int dxB, int dyB, Plane8& key, Planes8& sample) {
  const PairWindows w{reference, frameA, frameB, x0, y0, x0 + dxA, y0 + dyA, x0 + dxB, y0 + dyB};
  const imaging::Size roi = toSize(key.size);
  // The first plane of `sample` is scratch for the sum, so pairMean() must come second and
  // overwrite it.
  refSum(w, key, planeOf(sample, 0), roi);
  pairMean(w, sample, roi);
}

void gridPairKey_8uP3(const Planes8& reference, const Planes8& frameA, const Planes8& frameB, int x0, int y0, int dxA,
                      int dyA, int dxB, int dyB, Plane8& key, Plane8& work) {
  const PairWindows w{reference, frameA, frameB, x0, y0, x0 + dxA, y0 + dyA, x0 + dxB, y0 + dyB};
  const imaging::Size roi = toSize(key.size);
  // The loop below averages each row of sums with the next, and the last row keeps its own: 10,
  // 20, 40 become 15, 30, 40.
  refSum(w, key, work, roi);
  // Top to bottom, so each row meets the next one's sums before they change.
  for (int y = 0; y + 1 < roi.height; ++y)
    imaging::addScaled(key.row(y), key.step, key.row(y + 1), key.step, key.row(y), key.step, {roi.width, 1}, 1);
}

void phasePairKey_8uP3(const Planes8& reference, const Planes8& frameA, const Planes8& frameB, int x0, int y0, int dxA,
                       int dyA, int dxB, int dyB, Plane8& key, const Plane8& detail, Planes8& sample) {
  const PairWindows w{reference, frameA, frameB, x0, y0, x0 + dxA, y0 + dyA, x0 + dxB, y0 + dyB};
  const imaging::Size roi = toSize(key.size);
  // Two planes of the output serve as scratch; pairMean() therefore comes last and replaces them
  // with the mean.
  const Plane8 s = planeOf(sample, 0), t = planeOf(sample, 1);
  absDiff(w.B(0), w.b.step, w.R(0), w.ref.step, s, roi);
  absDiff(w.A(0), w.a.step, w.R(0), w.ref.step, t, roi);
  avg(s, t, s, roi);
  // With R = 104, A = 100 and B = 110 the mean mismatch is 5; a detail value of 2 leaves 3, an
  // incoming key of 7 makes it 10, and averaging with |B - A| = 10 gives 10.
  imaging::subScaled(s.data, s.step, detail.data, detail.step, s.data, s.step, roi, 0);
  addSat(key, s, key, roi);
  absDiff(w.B(0), w.b.step, w.A(0), w.a.step, t, roi);
  avg(key, t, key, roi);
  pairMean(w, sample, roi);
}

int sr_2X_7YFrameYCbCr(const Planes8* frames, int b, Planes8* out0, Planes8* out1, Planes8* out2, Planes8* out3,
                       const float* spread, const float* refWeight, int levelCount, int showWeights) {
  if (b < 0) return 0;
  Planes8* const out[4] = {out0, out1, out2, out3};
  const Planes8& m = frames[b];
  const int iw = m.size.width - 2 * kX0, ih = m.size.height - 2 * kY0;
  // The interpolation writes every output at the middle frame's size.
  const bool badOutputs = std::any_of(out, out + 4, [&](const Planes8* o) {
    return o->size != m.size || !planeCovers(*o, m.size.width, m.size.height);
  });
  // The candidates reach three frames to either side, hence the limit on b. The level limit
  // matches the fixed arrays in Work.
  if (b < 3 || iw < 2 || ih < 2 || levelCount < 1 || levelCount > kMaxLevels || badOutputs) {
    for (Planes8* o : out) copyPlane(m, *o);
    return 0;
  }
  // All four are interpolated before any refinement, as phases 1 and 2 also read output 3.
  for (int k = 0; k < 4; ++k) filterPhase3P_8u(m, *out[k], k & 1, k >> 1);
  if (std::all_of(spread, spread + 4, [](float s) { return s < 0.51f; })) return 1;

  Work wk;
  wk.allocate(iw, ih, levelCount);
  const ImSize window(iw, ih);
  int sx = 0, sy = 0;
  // Starts the sequence at frame b - 3, so that index 3 of the seven frames passed is the middle
  // one.
  estimateShifts_8u(frames + (b - 3), 3, kX0, kY0, &window, 4, 3, &sx, &sy);
  Refiner refiner(frames, b, out, levelCount, wk, sx, sy);
  // The ascending order is required, see detailMaps(). The limit is compared in double, so a
  // spread of 0.51f, about 0.50999999, is not refined. The factor 255 makes a refWeight of 1 count
  // as much as a candidate with key 0.
  for (int k = 0; k < 4; ++k)
    if (static_cast<double>(spread[k]) > 0.51)
      refiner.refine(k, spread[k], std::max(255.0f * refWeight[k], 0.000001f), showWeights != 0);
  // Waits for phase 3, which fills the map, and then replaces the third plane of every output
  // inside the window.
  if (showWeights)
    for (Planes8* o : out) imaging::copy(wk.weightMap.data, wk.weightMap.step, at(*o, 2, kX0, kY0), o->step, {iw, ih});
  return 1;
}
