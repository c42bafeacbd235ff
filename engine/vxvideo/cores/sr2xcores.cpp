/*
 * Enlarges the middle frame of 2a + 1 frames twice in each direction, starting from an
 * interpolation and improving it with pairs of samples from the same frame and its neighbours. The
 * public functions pack their arguments for one class template, and small overloads lead each
 * record layout to its own kernels. The core checks its input, estimates the motion, sharpens the
 * frames in place, builds an edge map and then computes the phases one after another. The phases
 * share one sorted stack and one set of work planes, so the stack is cleared before each
 * refinement.
 */
#include "vxvideo/cores/sr2xcores.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/frameshift.h"
#include "vxvideo/cores/rankstack.h"
#include "vxvideo/cores/srkernel.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/cores/tvsharpen.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;
using Plane16 = ImPlane<short>;
using srplanes::at;

// Spatial pairs per phase: (u, v) names the middle-frame samples at (x + u, y + v) and
// (x + px - u, y + py - v), whose mean lies at the phase position.
struct Offset {
  int u, v;
};
// A pair is listed once, because (u, v) and its mirror image name the same two samples. (1, -3)
// pairs with (-1, 3), so half of the neighbourhood is enough.
constexpr Offset kSpatial00[] = {{0, -1}, {1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1},  {1, 2}, {1, 3},
                                 {2, -3}, {2, -1}, {2, 1},  {2, 3},  {3, -2}, {3, -1}, {3, 1}, {3, 2}};
// The partner column is 1 - u here: (2, -1) pairs with (-1, 1), whose mean column is 0.5. With u
// at 1 or more the partners fall at 0 or below, so no pair occurs twice.
constexpr Offset kSpatial10[] = {{1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1}, {1, 2},  {1, 3}, {2, -3},
                                 {2, -1}, {2, 1},  {2, 3},  {3, -1}, {3, 1}, {4, -1}, {4, 1}};
// The partner row is 1 - v: (0, 0) pairs with (0, 1), the samples directly above and below the
// phase position.
constexpr Offset kSpatial01[] = {{0, 0}, {1, -3}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
                                 {1, 4}, {2, -1}, {2, 0},  {2, 1},  {2, 2}, {3, 0}, {3, 1}};
constexpr Offset kSpatial11[] = {{1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, -2},
                                 {2, 0},  {2, 1},  {2, 3},  {3, -1}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}};
struct OffsetTable {
  const Offset* p;
  int n;
};
// Indexed by p = px + 2 py. The counts are written by hand and must follow the lengths of the
// arrays above when entries are added or removed.
constexpr OffsetTable kSpatial[4] = {{kSpatial00, 16}, {kSpatial10, 15}, {kSpatial01, 15}, {kSpatial11, 18}};

// Temporal lists [set][k - 1]: still, slow, fast; a count of 0 means no candidates.
struct OffsetList {
  int n;
  int v[6];
};
// Both signs are listed because u and -u exchange the frames the two samples come from. The x and
// y lists are combined as a full grid: a still tile has 5 x 5 = 25 pairs at distance 1 and 4 x 4 =
// 16 at distance 2.
constexpr OffsetList kIntegerLists[3][4] = {
    {{5, {-2, -1, 0, 1, 2}}, {4, {-3, -1, 1, 3}}, {4, {-2, -1, 1, 2}}, {2, {-1, 1}}},
    {{5, {-2, -1, 0, 1, 2}}, {4, {-3, -1, 1, 3}}, {2, {-1, 1}}, {2, {-1, 1}}},
    {{5, {-2, -1, 0, 1, 2}}, {4, {-3, -1, 1, 3}}, {2, {-1, 1}}, {0, {}}}};
// Each list is symmetric about 0.5, so the partner 1 - u is in it as well: in {-2, 0, 1, 3}, -2
// goes with 3 and 0 with 1.
constexpr OffsetList kHalfLists[3][4] = {
    {{6, {-2, -1, 0, 1, 2, 3}}, {4, {-2, 0, 1, 3}}, {4, {-1, 0, 1, 2}}, {2, {0, 1}}},
    {{6, {-2, -1, 0, 1, 2, 3}}, {4, {-2, 0, 1, 3}}, {2, {0, 1}}, {2, {0, 1}}},
    {{6, {-2, -1, 0, 1, 2, 3}}, {4, {-2, 0, 1, 3}}, {2, {0, 1}}, {0, {}}}};

// Gives the first index of both list tables: (0, 0) yields 0, (2, 1) yields 1 and (3, 0) yields 2,
// so one axis above 2 is enough for the last set.
int offsetSet(int dx, int dy) { return dx == 0 && dy == 0 ? 0 : dx <= 2 && dy <= 2 ? 1 : 2; }

// The low bits of trunc(v) that fit T, as the cores hand their constants to the kernels.
template <class T>
T lowBits(float v) {
  // The clamp keeps the value within long long, where the cast is defined; NaN and infinities
  // become 0. The narrowing that follows wraps and does not saturate: 300.7 becomes 300 and, as an
  // unsigned char, 44.
  const double t = std::isfinite(v) ? std::trunc(std::clamp(static_cast<double>(v), -1e15, 1e15)) : 0.0;
  return static_cast<T>(static_cast<long long>(t));
}

// ---- The per-layout services --------------------------------------------------------------
void shifts(Planes8* f, int a, int m, const ImSize& s, int* dx, int* dy) {
  estimateShifts_8u(f, a, m, m, &s, 4, 4, dx, dy);
}
void shifts(Plane8* f, int a, int m, const ImSize& s, int* dx, int* dy) {
  estimateShifts_8uC1(f, a, m, m, &s, 4, 4, dx, dy);
}
void shifts(Plane16* f, int a, int m, const ImSize& s, int* dx, int* dy) {
  estimateShifts_16s(f, a, m, m, &s, 4, 4, dx, dy);
}

void sharpen(SharpenWork<unsigned char>& w, Planes8& f, float gain) {
  // Only the luma plane takes the caller's gain; the chroma planes get a fixed 1.
  const float gains[3] = {gain, 1.0f, 1.0f};
  prepareWork_8uP3(w, f, gains, false);
}
void sharpen(SharpenWork<unsigned char>& w, Plane8& f, float gain) { prepareWork_8u(w, f, gain, false); }
void sharpen(SharpenWork<short>& w, Plane16& f, float gain) { prepareWork_16s(w, f, gain, false); }

void interpolate(const Planes8& m, Planes8& out, int px, int py) { filterPhase3P_8u(m, out, px, py); }
void interpolate(const Plane8& m, Plane8& out, int px, int py) { filterPhase_8u(m, out, px, py); }
void interpolate(const Plane16& m, Plane16& out, int px, int py) { filterPhase_16s(m, out, px, py); }

void stackInit(RankStack_8uP3& s, int w, int h, int m, int n, bool d) { rankStackInit_8uP3(s, w, h, m, m, n, true, d); }
void stackInit(RankStack_8u& s, int w, int h, int m, int n, bool d) { rankStackInit_8u(s, w, h, m, m, n, true, d); }
void stackInit(RankStack_16s& s, int w, int h, int m, int n, bool d) { rankStackInit_16s(s, w, h, m, m, n, true, d); }
void stackFree(RankStack_8uP3& s) { rankStackFree_8uP3(s); }
void stackFree(RankStack_8u& s) { rankStackFree_8u(s); }
void stackFree(RankStack_16s& s) { rankStackFree_16s(s); }
void stackInsert(RankStack_8uP3& s, const Plane8& k, const Planes8& v, const Plane8& w, int lo, int hi) {
  rankStackInsert_8uP3(s, k, v, w, lo, hi);
}
void stackInsert(RankStack_8u& s, const Plane8& k, const Plane8& v, const Plane8& w, int lo, int hi) {
  rankStackInsert_8u(s, k, v, w, lo, hi);
}
void stackInsert(RankStack_16s& s, const Plane16& k, const Plane16& v, const Plane16& w, int lo, int hi) {
  rankStackInsert_16s(s, k, v, w, lo, hi);
}
void stackMean(RankStack_8uP3& s, float sp, float r, Planes8& ref, const Plane8* base) {
  rankStackWeightedMean_8uP3(s, sp, r, ref, base, 0, 9999);
}
void stackMean(RankStack_8u& s, float sp, float r, Plane8& ref, const Plane8* base) {
  rankStackWeightedMean_8u(s, sp, r, ref, base, 0, 9999);
}
void stackMean(RankStack_16s& s, float sp, float r, Plane16& ref, const Plane16* base) {
  rankStackWeightedMean_16s(s, sp, r, ref, base, 0, 9999);
}

// The constants of one phase's kernels.
template <class T>
struct PhaseFactors {
  // In units of 1/64: 64 leaves the differences of a kind as they are, 128 doubles them.
  T spatial, temporal;
  unsigned char chroma;
  float spatialSigma, temporalSigma;
};

// Pair kernels: spatial pairs from one frame, temporal pairs from two; `Gauss` picks the
// smoothed forms of the three-plane layout.
template <bool Gauss>
void spatialPair(const Planes8& ref, const Planes8& f, const PhaseFactors<unsigned char>& k, int m, int ax, int ay,
                 int bx, int by, Plane8& diff, Planes8& mean, Plane8& keyCopy, Plane8& work) {
  // Both forms fill the same outputs, so the phase loop need not know which one ran.
  if constexpr (Gauss)
    shiftPairDiffMeanGauss_8uP3(ref, f, k.spatialSigma, k.chroma, k.spatial, m, m, ax, ay, bx, by, diff, mean, keyCopy,
                                work);
  else
    shiftPairDiffMean_8uP3(ref, f, k.chroma, k.spatial, m, m, ax, ay, bx, by, diff, mean, keyCopy, work);
}
template <bool Gauss>
void temporalPair(const Planes8& ref, const Planes8& fa, const Planes8& fb, const PhaseFactors<unsigned char>& k, int m,
                  int ax, int ay, int bx, int by, Plane8& diff, Planes8& mean, Plane8& keyCopy, Plane8& work) {
  if constexpr (Gauss)
    pairDiffMeanGauss_8uP3(ref, fa, fb, k.temporalSigma, k.chroma, k.temporal, m, m, ax, ay, bx, by, diff, mean,
                           keyCopy, work);
  else
    pairDiffMean_8uP3(ref, fa, fb, k.chroma, k.temporal, m, m, ax, ay, bx, by, diff, mean, keyCopy, work);
}
// The one-plane layouts have a single form and ignore the flag, which lets the core write
// spatialPair<Gauss> for every layout. The chroma factor and the sigmas stay unused here.
template <bool>
void spatialPair(const Plane8& ref, const Plane8& f, const PhaseFactors<unsigned char>& k, int m, int ax, int ay,
                 int bx, int by, Plane8& diff, Plane8& mean, Plane8& keyCopy, Plane8& work) {
  shiftPairDiffMean_8u(ref, f, k.spatial, m, m, ax, ay, bx, by, diff, mean, keyCopy, work);
}
template <bool>
void temporalPair(const Plane8& ref, const Plane8& fa, const Plane8& fb, const PhaseFactors<unsigned char>& k, int m,
                  int ax, int ay, int bx, int by, Plane8& diff, Plane8& mean, Plane8& keyCopy, Plane8& work) {
  pairDiffMean_8u(ref, fa, fb, k.temporal, m, m, ax, ay, bx, by, diff, mean, keyCopy, work);
}
template <bool>
void spatialPair(const Plane16& ref, const Plane16& f, const PhaseFactors<short>& k, int m, int ax, int ay, int bx,
                 int by, Plane16& diff, Plane16& mean, Plane16& keyCopy, Plane16& work) {
  shiftPairDiffMean_16s(ref, f, k.spatial, m, m, ax, ay, bx, by, diff, mean, keyCopy, work);
}
template <bool>
void temporalPair(const Plane16& ref, const Plane16& fa, const Plane16& fb, const PhaseFactors<short>& k, int m, int ax,
                  int ay, int bx, int by, Plane16& diff, Plane16& mean, Plane16& keyCopy, Plane16& work) {
  pairDiffMean_16s(ref, fa, fb, k.temporal, m, m, ax, ay, bx, by, diff, mean, keyCopy, work);
}

// Element type, stack and margin of a record layout: three 8-bit planes (margin 22) or one
// plane of 8 or 16 bits (margin 26).
template <class Rec>
struct Layout {
  static constexpr bool kThree = std::is_same_v<Rec, Planes8>;
  using T = std::remove_pointer_t<decltype(srplanes::planeData(Rec{}, 0))>;
  using Stack = RankStack<T, std::conditional_t<kThree, Planes8, ImPlane<T>>>;
  static constexpr int kMargin = kThree ? 22 : 26;
};

// Holds the caller's pointers, not copies of the arrays, so the arrays and this struct must both
// outlive the core that refers to them.
struct Args {
  const float* spread;
  float lumaGain;
  const float* refWeight;
  const float* chromaGain;  // null for the luma cores
  const int* bandLevels;
  const float* temporalShare;
  const float* spatialSigma;  // the smoothed form's, else null
  const float* temporalSigma;
  int diagnostic;
};

// One object serves one call. run() fills the factors, bands and shift that phase() reads, so
// phase() cannot be used on its own.
template <class Rec, bool Gauss>
class TwoTimesCore {
  using L = Layout<Rec>;
  using T = typename L::T;
  using Plane = ImPlane<T>;
  static constexpr int m = L::kMargin;

 public:
  // Allocates nothing. The four phase pointers are copied, but the frames and records they lead to
  // remain the caller's.
  TwoTimesCore(Rec* frames, int a, Rec* const phases[4], const Args& args)
      : frames_(frames), a_(a), phases_{phases[0], phases[1], phases[2], phases[3]}, args_(args) {}
  TwoTimesCore(const TwoTimesCore&) = delete;
  TwoTimesCore& operator=(const TwoTimesCore&) = delete;
  // Runs after every way out of run(), including the early returns before any allocation and an
  // exception halfway through the allocations, so it also meets planes that were never allocated.
  ~TwoTimesCore() {
    stackFree(stack_);
    if constexpr (L::kThree)
      freePlanes3(&mean_);
    else
      freePlane(&mean_);
    for (Plane* p : {&diff_, &keyCopy_, &work_, &edgeMap_, &edgeAllowance_}) freePlane(p);
    freeSharpenWork(sharpenWork_);
  }

  int run() {
    const Rec& mid = frames_[a_];
    const int* e = args_.bandLevels;
    // The margin comes off both sides: with m = 22 a 64 x 48 record leaves a window of 20 x 4.
    // Smaller records can give negative sizes, which the test below also refuses.
    iw_ = mid.size.width - 2 * m;
    ih_ = mid.size.height - 2 * m;
    // The offset tables hold four frame distances, so a three-plane call with a above 4 would
    // index past them.
    const bool badWindow = L::kThree ? a_ > 4 : a_ != 3;
    // The interpolation writes every phase record at the middle record's size.
    const bool badPhases = std::any_of(phases_, phases_ + 4, [&](const Rec* p) {
      return p->size != mid.size || !planeCovers(*p, mid.size.width, mid.size.height);
    });
    // These tests come before any sharpening or allocation, so a refused call leaves the frames as
    // they were.
    if (iw_ < 2 || ih_ < 2 || e[0] < 1 || e[1] < 1 || e[0] + e[1] > kRankStackMaxLevels || badWindow || badPhases) {
      for (Rec* p : phases_) copyPlane(mid, *p);
      return 0;
    }
    if (std::all_of(args_.spread, args_.spread + 4, [](float s) { return s < 0.51f; })) {
      // The phase index splits into column and row: p = 2 gives px = 0 and py = 1. Phase 0 lies on
      // the middle frame's own samples and needs only a copy.
      for (int p = 1; p < 4; ++p) interpolate(mid, *phases_[p], p & 1, p >> 1);
      copyPlane(mid, *phases_[0]);
      return 1;
    }
    bool anyTemporal = false;
    for (int p = 0; p < 4; ++p) {
      const float s = args_.temporalShare[p];
      // The comparison is made in double, so a share of 0.05f, about 0.0500000007, still turns the
      // temporal pairs on, and 0.95f, about 0.94999999, still keeps the spatial ones.
      temporalOn_[p] = static_cast<double>(s) > 0.05;
      spatialOn_[p] = static_cast<double>(s) < 0.95;
      anyTemporal = anyTemporal || temporalOn_[p];
      // A share of 0.25 gives trunc(0.75 x 128) = 96 for temporal pairs against 64 for spatial
      // ones, so temporal differences count 1.5 times. At 0.5 both are 64, and at 0.75 the two
      // values change places.
      factors_[p].temporal = s <= 0.5f ? lowBits<T>((1.0f - s) * 128.0f) : T(64);
      factors_[p].spatial = s > 0.5f ? lowBits<T>(128.0f * s) : T(64);
      factors_[p].chroma = args_.chromaGain ? lowBits<unsigned char>(64.0f * args_.chromaGain[p]) : 0;
      factors_[p].spatialSigma = args_.spatialSigma ? args_.spatialSigma[p] : 0.0f;
      factors_[p].temporalSigma = args_.temporalSigma ? args_.temporalSigma[p] : 0.0f;
    }
    const ImSize window(iw_, ih_);
    // The motion is measured before the next line alters the frames. Without temporal pairs the
    // shift stays (0, 0) and no candidate uses it.
    if (anyTemporal) shifts(frames_, a_, m, window, &dx_, &dy_);
    for (int i = 0; i <= 2 * a_; ++i) sharpen(sharpenWork_, frames_[i], args_.lumaGain);
    // The sharpening buffers have no further use, so they go before the stack and the work planes
    // are allocated.
    freeSharpenWork(sharpenWork_);
    set_ = offsetSet(dx_, dy_);

    const int levels = e[0] + e[1];
    stackInit(stack_, iw_, ih_, m, levels, args_.diagnostic != 0);
    if constexpr (L::kThree)
      allocPlanes3(mean_, iw_, ih_);
    else
      allocPlane(mean_, iw_, ih_);
    for (Plane* p : {&diff_, &keyCopy_, &work_, &edgeMap_, &edgeAllowance_}) allocPlane(*p, iw_, ih_);
    // With bandLevels {4, 6} the spatial band is levels 0 to 3 and the temporal band 4 to 9. Both
    // counts are at least 1 here, so neither band is empty.
    spatialBand_[0] = 0;
    spatialBand_[1] = std::clamp(e[0] - 1, 0, levels - 1);
    temporalBand_[0] = std::clamp(e[0], 0, levels - 1);
    temporalBand_[1] = levels - 1;
    // Needs the sharpened frames and an allocated work_, and must precede phase(), which reads
    // edgeMap_ for phases 1 to 3.
    edgeMap();
    for (int p = 0; p < 4; ++p) phase(p);
    if constexpr (L::kThree)
      if (args_.diagnostic) {
        // Written only after the last phase() call, because the interpolation that opens each
        // phase would overwrite it.
        showInPlane(stack_.weightMap, *phases_[3], 2);
        for (Rec* p : phases_) showInPlane(edgeMap_, *p, 1);
      }
    return 1;
  }

 private:
  // Takes window coordinates; the margin keeps x = iw_ or y = ih_ inside the record.
  const T* Y(int x, int y) const { return at(frames_[a_], 0, m + x, m + y); }

  void showInPlane(const Plane& src, Rec& dst, int c) {
    imaging::copy(src.data, src.step, at(dst, c, m, m), dst.step, {iw_, ih_});
  }

  // |Y - right| and |Y - below| of the sharpened middle frame, averaged and smoothed.
  void edgeMap() {
    const imaging::Size roi{iw_, ih_};
    const int st = frames_[a_].step;
    // The windows shifted by one read a column and a row beyond the window, which the margin
    // supplies. Differences of 10 to the right and 30 below average to 20 before the smoothing.
    srplanes::absDiffSat(Y(0, 0), st, Y(1, 0), st, edgeMap_.data, edgeMap_.step, roi);
    srplanes::absDiffSat(Y(0, 0), st, Y(0, 1), st, work_.data, work_.step, roi);
    imaging::addScaled(edgeMap_.data, edgeMap_.step, work_.data, work_.step, edgeMap_.data, edgeMap_.step, roi, 1);
    guass9Filter(edgeMap_, 1.2f, 1.2f, work_);
  }

  void phase(int p) {
    const int px = p & 1, py = p >> 1;
    const float spread = args_.spread[p];
    Rec& rec = *phases_[p];
    const Rec& mid = frames_[a_];
    // Only phase 0 can be copied when it is not refined; the others have no sample of their own in
    // the middle frame and go on to the interpolation.
    if (p == 0 && spread < 0.51f) {
      copyPlane(mid, rec);
      return;
    }
    // From here to stackMean the interpolated record is the reference every pair is measured
    // against, so it must not change while candidates are collected.
    interpolate(mid, rec, px, py);
    if (spread < 0.51f) return;
    // Drops the candidates of the previous phase, which were measured against a different
    // reference.
    rankStackClear(stack_);
    const PhaseFactors<T>& k = factors_[p];
    if (spatialOn_[p])
      for (int i = 0; i < kSpatial[p].n; ++i) {
        // The two columns add up to 2m + px, which puts their mean at the phase position: for px =
        // 1, u = 3 pairs columns m + 3 and m - 2, with the mean m + 0.5.
        const Offset o = kSpatial[p].p[i];
        spatialPair<Gauss>(rec, mid, k, m, m + o.u, m + o.v, m + px - o.u, m + py - o.v, diff_, mean_, keyCopy_, work_);
        // Limiting the insertion to the spatial band keeps these pairs from displacing temporal
        // ones, however small their differences are.
        stackInsert(stack_, diff_, mean_, keyCopy_, spatialBand_[0], spatialBand_[1]);
      }
    if (temporalOn_[p])
      for (int d = 1; d <= a_; ++d) {
        // Each axis picks its own list: phase (1,0) takes the half list for x and the integer list
        // for y. A count of 0 simply skips the distance.
        const OffsetList& xs = (px ? kHalfLists : kIntegerLists)[set_][d - 1];
        const OffsetList& ys = (py ? kHalfLists : kIntegerLists)[set_][d - 1];
        for (int i = 0; i < xs.n; ++i)
          for (int j = 0; j < ys.n; ++j) {
            // The motion is followed backwards in frame a - d and forwards in frame a + d. With px
            // = 1, dx_ = 2, d = 3 and u = 0 the columns are m - 6 and m + 7, whose mean is again m
            // + 0.5.
            const int u = xs.v[i], v = ys.v[j];
            temporalPair<Gauss>(rec, frames_[a_ - d], frames_[a_ + d], k, m, m + u - d * dx_, m + v - d * dy_,
                                m + px - u + d * dx_, m + py - v + d * dy_, diff_, mean_, keyCopy_, work_);
            stackInsert(stack_, diff_, mean_, keyCopy_, temporalBand_[0], temporalBand_[1]);
          }
      }
    const Plane* base = nullptr;
    if (p != 0) {
      // Strong gradients of the middle frame lower the keys by up to 2 x spread.
      const imaging::Size roi{iw_, ih_};
      Plane& ea = edgeAllowance_;
      // Works on a copy, since later phases and the diagnostic output need edgeMap_ unchanged.
      // With spread 10 an edge value of 50 gives (50 - 10) / 4 = 10, while 130 gives 30 and is
      // capped at 20.
      imaging::copy(edgeMap_.data, edgeMap_.step, ea.data, ea.step, roi);
      imaging::subCScaled(ea.data, ea.step, lowBits<T>(spread), ea.data, ea.step, roi, 2);
      imaging::thresholdGT(ea.data, ea.step, roi, lowBits<T>(2.0f * spread));
      base = &ea;
    }
    // Replaces the interpolation in rec with the result, so it has to follow the last pair kernel.
    stackMean(stack_, spread, args_.refWeight[p], rec, base);
    if constexpr (L::kThree)
      if (args_.diagnostic && p < 3) showInPlane(stack_.weightMap, rec, 2);
  }

  Rec* frames_;
  int a_;
  Rec* phases_[4];
  // A reference to the public function's local struct, which lives until run() has returned.
  const Args& args_;
  int iw_ = 0, ih_ = 0, dx_ = 0, dy_ = 0, set_ = 0;
  bool temporalOn_[4] = {}, spatialOn_[4] = {};
  PhaseFactors<T> factors_[4] = {};
  int spatialBand_[2] = {}, temporalBand_[2] = {};
  typename L::Stack stack_;
  Rec mean_;
  Plane diff_, keyCopy_, work_, edgeMap_, edgeAllowance_;
  SharpenWork<T> sharpenWork_;
};

template <bool Gauss, class Rec>
int twoTimes(Rec* frames, int a, Rec& p00, Rec& p10, Rec& p01, Rec& p11, const Args& args) {
  // This order fixes the index px + 2 py that the per-phase arrays and tables rely on: 1 is (1,0)
  // and 2 is (0,1).
  Rec* const phases[4] = {&p00, &p10, &p01, &p11};
  TwoTimesCore<Rec, Gauss> core(frames, a, phases, args);
  return core.run();
}

}  // namespace

int phaseOffsets(int dx, int dy, int k, bool half, int out[6]) {
  // Nothing is written to out for a distance outside the tables, nor for a listed count of 0.
  if (k < 1 || k > 4) return 0;
  // A shift of (5, 0) with k = 2 and half set writes -2, 0, 1, 3 and returns 4.
  const OffsetList& l = (half ? kHalfLists : kIntegerLists)[offsetSet(dx, dy)][k - 1];
  std::copy(l.v, l.v + l.n, out);
  return l.n;
}

int sr_2X_NFrame_8uP3(Planes8* frames, int a, Planes8& phase00, Planes8& phase10, Planes8& phase01, Planes8& phase11,
                      const float spread[4], float lumaGain, const float refWeight[4], const float chromaGain[4],
                      const int bandLevels[2], const float temporalShare[4], int diagnostic) {
  // Has to come first, because the core reads frames[a] at the start of run().
  if (a < 0) return 0;
  const Args args{spread, lumaGain, refWeight, chromaGain, bandLevels, temporalShare, nullptr, nullptr, diagnostic};
  return twoTimes<false>(frames, a, phase00, phase10, phase01, phase11, args);
}

int sr_2X_NFrame_8uP3Ex(Planes8* frames, int a, Planes8& phase00, Planes8& phase10, Planes8& phase01, Planes8& phase11,
                        const float spread[4], float lumaGain, const float refWeight[4], const float chromaGain[4],
                        const int bandLevels[2], const float temporalShare[4], const float spatialSigma[4],
                        const float temporalSigma[4], int diagnostic) {
  if (a < 0) return 0;
  // The sigma arrays go together with twoTimes<true>; the plain entry passes null, for which the
  // core stores sigmas of 0.
  const Args args{spread,        lumaGain,     refWeight,     chromaGain, bandLevels,
                  temporalShare, spatialSigma, temporalSigma, diagnostic};
  return twoTimes<true>(frames, a, phase00, phase10, phase01, phase11, args);
}

int sr_2X_NFrame_8u(Plane8* frames, int a, Plane8& phase00, Plane8& phase10, Plane8& phase01, Plane8& phase11,
                    const float spread[4], float lumaGain, const float refWeight[4], const int bandLevels[2],
                    const float temporalShare[4], int diagnostic) {
  // Values from 0 to 6 other than 3 go on to the core, which reads the middle record and copies it
  // into the phases.
  if (a < 0 || a > 6) return 0;
  const Args args{spread, lumaGain, refWeight, nullptr, bandLevels, temporalShare, nullptr, nullptr, diagnostic};
  return twoTimes<false>(frames, a, phase00, phase10, phase01, phase11, args);
}

int sr_2X_NFrame_16s(Plane16* frames, int a, Plane16& phase00, Plane16& phase10, Plane16& phase01, Plane16& phase11,
                     const float spread[4], float lumaGain, const float refWeight[4], const int bandLevels[2],
                     const float temporalShare[4], int diagnostic) {
  if (a < 0 || a > 6) return 0;
  const Args args{spread, lumaGain, refWeight, nullptr, bandLevels, temporalShare, nullptr, nullptr, diagnostic};
  return twoTimes<false>(frames, a, phase00, phase10, phase01, phase11, args);
}
