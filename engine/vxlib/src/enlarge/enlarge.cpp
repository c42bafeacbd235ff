/*
 * Builds the sample phases needed to double an image's resolution: the source positions themselves
 * and those half a sample to the right, below and diagonally. Each phase is first interpolated
 * with a fixed integer kernel, then optionally refined by averaging point-mirrored sample pairs
 * weighted by luma similarity, and limited to neighbouring values of the finished (0, 0) phase.
 * The refinement keeps its buffers and weight curve in a work record, whose strength and own
 * weight must be set before each pass. Simpler bilinear half-sample routines stand beside this
 * path and share its rounding, halves to even.
 */
#include "vxlib/enlarge/enlarge.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "imaging/alloc.h"
#include "imaging/core.h"
#include "imaging/lut.h"
#include "imaging/median.h"
#include "ovutils/containers/implaneops.h"

namespace {

// ---- Polyphase kernels ----------------------------------------------------------------

struct PhaseKernel {
  // taps holds h rows of w values. In each of the four tables the taps add up to the divisor, so
  // flat areas keep their level.
  int w, h, divisor;
  const int* taps;
};

// The row sums are 4, -31, 76, 926, 76, -31 and 4, together 1024.
constexpr int kPhase00[49] = {0,   0,   1,  2,  1,   0,   0,   0,   2,   -6,  -23, -6, 2,  0,   1,   -6,  -18,
                              122, -18, -6, 1,  2,   -23, 122, 724, 122, -23, 2,   1,  -6, -18, 122, -18, -6,
                              1,   0,   2,  -6, -23, -6,  2,   0,   0,   0,   1,   2,  1,  0,   0};
constexpr int kPhase01[42] = {0, 1,   4,  5,   4,  1,   0, 0, 1, -32, -43, -32, 1, 0, 2, -18, 67, 500, 67, -18, 2,
                              2, -18, 67, 500, 67, -18, 2, 0, 1, -32, -43, -32, 1, 0, 0, 1,   4,  5,   4,  1,   0};
// This is kPhase01 with rows and columns exchanged, so horizontal and vertical half steps are
// treated alike.
constexpr int kPhase10[42] = {0,   0,   2, 2, 0,   0,  1,  1,   -18, -18, 1, 1,   4,   -32, 67, 67, -32, 4, 5, -43, 500,
                              500, -43, 5, 4, -32, 67, 67, -32, 4,   1,   1, -18, -18, 1,   1,  0,  0,   2, 2, 0,   0};
// Each half of the rows sums to 14 - 104 + 604 = 514, hence the divisor 1028 instead of 1024.
constexpr int kPhase11[36] = {0, 2,   5,   5,   2,   0, 2, -12, -42, -42, -12, 2, 5, -42, 339, 339, -42, 5,
                              5, -42, 339, 339, -42, 5, 2, -12, -42, -42, -12, 2, 0, 2,   5,   5,   2,   0};

// An axis with a half step gets six taps, three on either side of the new position; an axis
// without one gets seven, centred on the sample. Callers check the phase first, because other
// values would still select some kernel.
PhaseKernel phaseKernel(int dx, int dy) {
  if (dx == 0 && dy == 0) return {7, 7, 1024, kPhase00};
  if (dx == 1 && dy == 0) return {6, 7, 1024, kPhase10};
  if (dx == 0) return {7, 6, 1024, kPhase01};
  return {6, 6, 1028, kPhase11};
}

bool validPhase(int dx, int dy) { return (dx == 0 || dx == 1) && (dy == 0 || dy == 1); }

// sum / divisor (divisor > 0) rounded to nearest, halves to even.
long long divHalfEven(long long sum, long long divisor) {
  // Division truncates toward zero, so a negative remainder is moved up and the quotient down to
  // get the floor. For -1536 / 1024 that gives q = -2 and r = 512, an exact half, and the even -2
  // stays. 2560 / 1024 is 2.5 and gives 2.
  long long q = sum / divisor, r = sum % divisor;
  if (r < 0) r += divisor, --q;
  if (2 * r > divisor || (2 * r == divisor && (q & 1))) ++q;
  return q;
}

// (a + b) / 2 rounded to nearest, halves to even.
inline int halfEven(int s) { return (s >> 1) + ((s & 1) & ((s >> 1) & 1)); }

// Row buffer of int sums for the polyphase filters; the largest sum (16-bit samples times
// the kernel's absolute tap sum, below 1500) fits in 32 bits.
class SumRow {
 public:
  // At least one element is requested, so a width of zero does not lead to an empty allocation.
  explicit SumRow(int w) : buf_(imaging::allocBytes(sizeof(int) * static_cast<std::size_t>(std::max(w, 1)))) {
    if (!buf_) throw MemoryException();
  }
  // The object owns its buffer; a copy would free it twice.
  SumRow(const SumRow&) = delete;
  SumRow& operator=(const SumRow&) = delete;
  ~SumRow() { imaging::freeBytes(buf_); }
  int* data() const { return reinterpret_cast<int*>(buf_); }

 private:
  unsigned char* buf_;
};

// Convolves one plane. Output is written from column and row 3 up to the fourth from the end; the
// three-sample frame of out is left as it was. acc needs room for w - 6 sums, and in and out must
// not overlap because later rows still read the source.
template <class T>
void filterPhasePlane(const T* in, int inStep, T* out, int outStep, int w, int h, const PhaseKernel& k, int* acc) {
  // A 7-tap axis reads offsets -3..3, a 6-tap axis -2..3.
  const int ox = k.w == 7 ? 3 : 2, oy = k.h == 7 ? 3 : 2;
  const int n = w - 6;
  for (int y = 3; y < h - 3; ++y) {
    std::fill(acc, acc + n, 0);
    // Tap by tap over the whole row, so the inner loop runs over contiguous samples.
    for (int j = 0; j < k.h; ++j)
      for (int i = 0; i < k.w; ++i) {
        const int t = k.taps[j * k.w + i];
        if (t == 0) continue;
        // r points to the source sample that this tap needs for output column 3, so index x serves
        // output column 3 + x.
        const T* r = pixelAt(in, inStep, 3 + i - ox, y + j - oy);
        for (int x = 0; x < n; ++x) acc[x] += t * static_cast<int>(r[x]);
      }
    T* o = pixelAt(out, outStep, 3, y);
    // Negative taps can push the result beyond the range of T next to strong edges, so it is
    // saturated.
    for (int x = 0; x < n; ++x) o[x] = imaging::saturate<T>(divHalfEven(acc[x], k.divisor));
  }
}

template <class T>
int filterPhase3P(const ImPlane3<T>& in, ImPlane3<T>& out, int dx, int dy) {
  if (!validPhase(dx, dy)) return 0;
  const int w = in.size.width, h = in.size.height;
  if (out.size.width < w || out.size.height < h) return 0;
  // No position has full kernel support in such a small image; it counts as success although
  // nothing is written.
  if (w <= 6 || h <= 6) return 1;
  const PhaseKernel k = phaseKernel(dx, dy);
  SumRow acc(w);
  for (int p = 0; p < 3; ++p) filterPhasePlane<T>(in.plane(p), in.step, out.plane(p), out.step, w, h, k, acc.data());
  return 1;
}

template <class T>
int filterPhase1P(const ImPlane<T>& in, ImPlane<T>& out, int dx, int dy) {
  if (!validPhase(dx, dy)) return 0;
  const int w = in.size.width, h = in.size.height;
  if (out.size.width < w || out.size.height < h) return 0;
  if (w <= 6 || h <= 6) return 1;
  SumRow acc(w);
  filterPhasePlane<T>(in.data, in.step, out.data, out.step, w, h, phaseKernel(dx, dy), acc.data());
  return 1;
}

// ---- Range filter ---------------------------------------------------------------------

constexpr signed char kPairs00[16][2] = {{0, -1}, {1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1},  {1, 2}, {1, 3},
                                         {2, -3}, {2, -1}, {2, 1},  {2, 3},  {3, -2}, {3, -1}, {3, 1}, {3, 2}};
// An entry (a, b) names one sample of a pair; the other is (dx - a, dy - b). With dx = 1, a = 4
// therefore pairs columns 4 and -3, which lie at equal distances from the half position.
constexpr signed char kPairs10[15][2] = {{1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1}, {1, 2},  {1, 3}, {2, -3},
                                         {2, -1}, {2, 1},  {2, 3},  {3, -1}, {3, 1}, {4, -1}, {4, 1}};
constexpr signed char kPairs01[15][2] = {{0, 0}, {1, -3}, {1, -2}, {1, -1}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
                                         {1, 4}, {2, -1}, {2, 0},  {2, 1},  {2, 2}, {3, 0}, {3, 1}};
constexpr signed char kPairs11[18][2] = {{1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, -2},
                                         {2, 0},  {2, 1},  {2, 3},  {3, -1}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}};

// Points the record at the pair list of the phase. The list lengths are written out here and must
// follow the tables.
template <class Work>
void selectPairs(Work& work, int dx, int dy) {
  if (dx == 0 && dy == 0) work.pairs = kPairs00, work.pairCount = 16;
  if (dx == 1 && dy == 0) work.pairs = kPairs10, work.pairCount = 15;
  if (dx == 0 && dy == 1) work.pairs = kPairs01, work.pairCount = 15;
  if (dx == 1 && dy == 1) work.pairs = kPairs11, work.pairCount = 18;
}

template <class T>
T satSub(int a, int b) {
  return imaging::saturate<T>(a - b);
}
template <class T>
T satAbs(T v) {
  return imaging::saturate<T>(std::abs(static_cast<int>(v)));
}

// Pair difference of the luma: both samples against the interpolated value (saturated sum)
// and against each other, halved with rounding to even.
inline unsigned char pairDiff(unsigned char p, unsigned char q1, unsigned char q2) {
  // For p = 100, q1 = 110 and q2 = 90 the two parts are 20 and 20, giving 20. Limiting the first
  // part to 255 keeps the halved total within a byte.
  const int d1 = std::min(255, std::abs(q1 - p) + std::abs(q2 - p));
  return static_cast<unsigned char>(halfEven(d1 + std::abs(q1 - q2)));
}
inline short pairDiff(short p, short q1, short q2) {
  // Every step saturates: a difference of -32768 has no positive counterpart in a short and
  // becomes 32767. The final total is at most 65534, so its half fits.
  const short a = satAbs(satSub<short>(p, q1)), b = satAbs(satSub<short>(p, q2));
  const short d1 = imaging::saturate<short>(a + b);
  const short e = satAbs(satSub<short>(q1, q2));
  return imaging::saturate<short>(halfEven(d1 + e));
}

// Runs a 5x5 median over the plane minus a two-sample frame, which is where the window has full
// support. The result goes through tmp because the filter still needs unmodified neighbours; the
// frame keeps its unfiltered values.
template <class T>
void medianInPlace(ImPlane<T>& d, ImPlane<T>& tmp) {
  const int w = d.size.width - 4, h = d.size.height - 4;
  if (w <= 0 || h <= 0) return;
  imaging::filterMedian(pixelAt(d.data, d.step, 2, 2), d.step, pixelAt(tmp.data, tmp.step, 2, 2), tmp.step, {w, h},
                        {5, 5});
  for (int y = 2; y < h + 2; ++y) std::memcpy(d.row(y) + 2, tmp.row(y) + 2, sizeof(T) * w);
}

inline void pairWeights(PhaseRangeWork8u& work, int y, int w) {
  const unsigned char* d = work.diff.row(y);
  float* o = work.recip.row(y);
  // A byte difference has 256 possible values, so its weight comes straight from the table that
  // setStrength fills.
  for (int x = 0; x < w; ++x) o[x] = work.table[d[x]];
}
inline void pairWeights(PhaseRangeWork16s& work, int y, int w) {
  const short* d = work.diff.row(y);
  float* o = work.weights.row(y);
  // Differences are converted to float first and then replaced in place by the weight interpolated
  // between the curve's levels.
  for (int x = 0; x < w; ++x) o[x] = d[x];
  imaging::lutLinear(o, work.weights.step, {w, 1}, work.values, work.levels, work.levelCount);
}
inline float* weightRow(PhaseRangeWork8u& work, int y) { return work.recip.row(y); }
inline float* weightRow(PhaseRangeWork16s& work, int y) { return work.weights.row(y); }
// The median borrows a plane of the record whose contents are not needed at that moment, so no
// allocation happens per pair.
inline ImPlane<unsigned char>& medianScratch(PhaseRangeWork8u& work) { return work.weight; }
inline ImPlane<short>& medianScratch(PhaseRangeWork16s& work) { return work.scratch; }

// Refines a phase in place. Every pixel becomes a weighted mean of its current value and the
// averages of sample pairs mirrored about its position; the weights come from luma alone and are
// applied to all three planes. The caller must have set w0, medianCode and the strength.
template <class T, class Work>
int rangeFilterPhase(Work& work, const ImPlane3<T>& in, ImPlane3<T>& phase, int dx, int dy) {
  if (!validPhase(dx, dy)) return 0;
  const int w = work.region.width, h = work.region.height;
  if (w <= 0 || h <= 0) return 1;
  // The source needs the region plus its margins. Pairs reach up to four samples away, so margins
  // of at least four keep them inside.
  if (in.size.width < w + 2 * work.bx || in.size.height < h + 2 * work.by || phase.size.width < in.size.width ||
      phase.size.height < in.size.height)
    return 0;
  selectPairs(work, dx, dy);
  const int bx = work.bx, by = work.by;
  for (int y = 0; y < h; ++y) {
    // The current value enters with weight w0, both in the weight sum and in the accumulated
    // samples.
    std::fill(work.sum.row(y), work.sum.row(y) + w, work.w0);
    for (int p = 0; p < 3; ++p) {
      const T* s = pixelAt(phase.plane(p), phase.step, bx, by + y);
      float* a = pixelAt(work.acc.plane(p), work.acc.step, 0, y);
      for (int x = 0; x < w; ++x) a[x] = work.w0 * static_cast<float>(s[x]);
    }
  }
  for (int k = 0; k < work.pairCount; ++k) {
    const int a = work.pairs[k][0], b = work.pairs[k][1];
    const int x1 = bx + a, y1 = by + b, x2 = bx + dx - a, y2 = by + dy - b;
    for (int y = 0; y < h; ++y) {
      // The phase is not written until all pairs are done, so every pair is compared with the same
      // starting value.
      const T* p = pixelAt(phase.p0, phase.step, bx, by + y);
      const T* q1 = pixelAt(in.p0, in.step, x1, y1 + y);
      const T* q2 = pixelAt(in.p0, in.step, x2, y2 + y);
      T* d = work.diff.row(y);
      for (int x = 0; x < w; ++x) d[x] = pairDiff(p[x], q1[x], q2[x]);
    }
    // The median needs neighbouring rows of differences, which is why the whole plane is filled
    // before any weight is computed. It removes isolated outliers from the similarity measure.
    if (work.medianCode == 3) medianInPlace(work.diff, medianScratch(work));
    for (int y = 0; y < h; ++y) {
      pairWeights(work, y, w);
      const float* wt = weightRow(work, y);
      float* s = work.sum.row(y);
      for (int x = 0; x < w; ++x) s[x] += wt[x];
      for (int pl = 0; pl < 3; ++pl) {
        const T* q1 = pixelAt(in.plane(pl), in.step, x1, y1 + y);
        const T* q2 = pixelAt(in.plane(pl), in.step, x2, y2 + y);
        float* acc = pixelAt(work.acc.plane(pl), work.acc.step, 0, y);
        // Adding the mean of both mirrored samples keeps the average centred on the phase
        // position, with no pull to one side.
        for (int x = 0; x < w; ++x) acc[x] += wt[x] * static_cast<float>(halfEven(q1[x] + q2[x]));
      }
    }
  }
  const imaging::SatRound<T> cvt;
  for (int y = 0; y < h; ++y) {
    const float* s = work.sum.row(y);
    for (int pl = 0; pl < 3; ++pl) {
      const float* acc = pixelAt(work.acc.plane(pl), work.acc.step, 0, y);
      T* o = pixelAt(phase.plane(pl), phase.step, bx, by + y);
      for (int x = 0; x < w; ++x)
        if (s[x] > 0.f) o[x] = cvt(acc[x] * (1.f / s[x]));
    }
  }
  return 1;
}

// ---- Clamp ----------------------------------------------------------------------------

template <class T>
int clampPhase(ImPlane3<T>& phase, int dx, int dy, int bx, int by, const ImPlane3<T>& ref) {
  // The (0, 0) phase is itself the reference and has nothing to be limited to; invalid phases are
  // left alone and also return 1.
  if (!validPhase(dx, dy) || (dx == 0 && dy == 0)) return 1;
  const int w = std::min(phase.size.width, ref.size.width), h = std::min(phase.size.height, ref.size.height);
  bx = std::max(bx, 0);
  by = std::max(by, 0);
  // The references reach one sample right and below; keep them inside `ref`.
  const int x1 = std::min(w - bx, w - dx), y1 = std::min(h - by, h - dy);
  // A half step along one axis lies between two reference samples, so the own position and (dx,
  // dy) suffice. The diagonal phase lies amid four, which replace the list below.
  int offs[4][2] = {{0, 0}, {dx, dy}, {0, 0}, {0, 0}};
  int n = 2;
  if (dx == 1 && dy == 1) {
    offs[1][0] = 1, offs[1][1] = 0;
    offs[2][0] = 0, offs[2][1] = 1;
    offs[3][0] = 1, offs[3][1] = 1;
    n = 4;
  }
  for (int y = by; y < y1; ++y)
    for (int x = bx; x < x1; ++x) {
      T* u = pixelAt(phase.p0, phase.step, x, y);
      int hi = 0, lo = 0;
      T vHi = *pixelAt(ref.p0, ref.step, x, y), vLo = vHi;
      for (int i = 1; i < n; ++i) {
        const T v = *pixelAt(ref.p0, ref.step, x + offs[i][0], y + offs[i][1]);
        // Two references: the maximum goes to the later one on ties; four: the earliest.
        if (n == 2 ? v >= vHi : v > vHi) hi = i, vHi = v;
        if (v < vLo) lo = i, vLo = v;
      }
      // Only luma decides. With reference lumas 90 and 120, a value of 130 is replaced by the
      // sample with 120, a value of 80 by the one with 90, and 100 stays.
      const int pick = *u > vHi ? hi : *u < vLo ? lo : -1;
      if (pick < 0) continue;
      // All three planes are taken from the same reference, so chroma continues to belong to the
      // luma it is stored with.
      for (int p = 0; p < 3; ++p)
        *pixelAt(phase.plane(p), phase.step, x, y) =
            *pixelAt(ref.plane(p), ref.step, x + offs[pick][0], y + offs[pick][1]);
    }
  return 1;
}

// ---- Driver ---------------------------------------------------------------------------

template <class T, class Work>
int sn2x(const ImPlane3<T>& in, ImPlane3<T>* const out[4], const float s[4], const float r[4], int clampFlag,
         float ownScale) {
  const int w = in.size.width, h = in.size.height;
  for (int k = 0; k < 4; ++k)
    if (out[k]->size.width < w || out[k]->size.height < h) return 0;
  Work work(w, h);
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k is the horizontal half step and bit 1 the vertical one, so k = 2 means (0, 1).
    // The out array has to follow this order.
    const int dx = k & 1, dy = k >> 1;
    filterPhase3P(in, *out[k], dx, dy);
    // Without enough strength the phase stays as the kernel left it, unclamped. Written as a
    // negation, the test also skips a NaN strength.
    if (!(s[k] > 0.1f)) continue;
    work.medianCode = k == 0 ? 0 : 3;
    work.w0 = ownScale * r[k];
    work.setStrength(s[k]);
    rangeFilterPhase<T>(work, in, *out[k], dx, dy);
    if (k > 0) clampPhase(*out[k], dx, dy, 6, 6, *out[0]);
    work.w0 = ownScale * r[k];
    // The second pass starts from the refined values and uses a narrower curve, so pairs must
    // match more closely to count. Its clamp is optional, unlike the one between the passes.
    work.setStrength(0.75f * s[k]);
    rangeFilterPhase<T>(work, in, *out[k], dx, dy);
    if (k > 0 && clampFlag != 0) clampPhase(*out[k], dx, dy, 6, 6, *out[0]);
  }
  return 1;
}

// The values sample exp(-f * f) at these factors: 0.5 gives 0.7788 and 1 gives 0.36788. That is
// the shape the 8-bit table uses as well. The thirteenth value belongs to the far end level set in
// setStrength.
constexpr float kCurveFactors[12] = {0.f, 0.15f, 0.25f, 0.5f, 1.f, 1.25f, 1.5f, 1.75f, 2.f, 2.25f, 3.f, 5.f};
constexpr float kCurveValues[13] = {1.f,       0.97775f,  0.93941f,   0.7788f,     0.36788f,    0.20961f, 0.1054f,
                                    0.046771f, 0.018316f, 0.0063297f, 0.00012341f, 1.3888e-11f, 1e-30f};

// Used by both the destructor and the constructor's failure path, so every plane added to the
// record must be listed here.
void releaseWork(PhaseRangeWork8u& w) {
  freePlanes3(&w.acc);
  freePlane(&w.sum);
  freePlane(&w.recip);
  freePlane(&w.diff);
  freePlane(&w.weight);
}
void releaseWork(PhaseRangeWork16s& w) {
  freePlanes3(&w.acc);
  freePlane(&w.sum);
  freePlane(&w.weights);
  freePlane(&w.diff);
  freePlane(&w.scratch);
}

// Six samples are taken off each side, matching the offset of 6 passed to clampPhase. Images of 12
// samples or fewer in one direction give an empty region.
ImSize regionOf(int w, int h) { return {std::max(0, w - 12), std::max(0, h - 12)}; }

}  // namespace

// ---- Work records ---------------------------------------------------------------------

PhaseRangeWork8u::PhaseRangeWork8u(int width, int height) : region(regionOf(width, height)) {
  try {
    allocPlanes3(acc, region.width, region.height);
    allocPlane(sum, region.width, region.height);
    allocPlane(recip, region.width, region.height);
    allocPlane(diff, region.width, region.height);
    allocPlane(weight, region.width, region.height);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so planes obtained so far are
    // freed before passing the exception on.
    releaseWork(*this);
    throw;
  }
}

PhaseRangeWork8u::~PhaseRangeWork8u() { releaseWork(*this); }

// Tabulates the weight for each byte difference. For s = 10, a difference of 0 gives 254, 10 gives
// 93 and 20 gives 4. s must not be zero, because entry 0 would then be 0 / 0. Inside an existing
// parallel region the loop runs without starting another team.
void PhaseRangeWork8u::setStrength(float s) {
#pragma omp parallel for schedule(static) if (!omp_in_parallel())
  for (int i = 0; i < 256; ++i) {
    const double q = i / static_cast<double>(s);
    table[i] = static_cast<unsigned char>(std::trunc(254.999 * std::exp(-q * q)));
  }
}

// The curve values are a shared constant table; only the levels depend on the strength and are
// kept per object.
PhaseRangeWork16s::PhaseRangeWork16s(int width, int height) : values(kCurveValues), region(regionOf(width, height)) {
  try {
    allocPlanes3(acc, region.width, region.height);
    allocPlane(sum, region.width, region.height);
    allocPlane(weights, region.width, region.height);
    allocPlane(diff, region.width, region.height);
    allocPlane(scratch, region.width, region.height);
  } catch (...) {
    releaseWork(*this);
    throw;
  }
}

PhaseRangeWork16s::~PhaseRangeWork16s() { releaseWork(*this); }

void PhaseRangeWork16s::setStrength(float s) {
  // Scaling the levels stretches the curve: for s = 100, a difference of 50 sits on factor 0.5 and
  // weighs 0.7788. s has to be positive for the levels to ascend.
  for (int k = 0; k < 12; ++k) levels[k] = s * kCurveFactors[k];
  // The huge last level makes the curve span every difference a short can hold, with a weight
  // close to zero beyond 5 * s.
  levels[12] = 1e30f;
}

// ---- Entries --------------------------------------------------------------------------

int filterPhase3P_8u(const ImPlane3<unsigned char>& in, ImPlane3<unsigned char>& out, int dx, int dy) {
  return filterPhase3P(in, out, dx, dy);
}
int filterPhase3P_16s(const ImPlane3<short>& in, ImPlane3<short>& out, int dx, int dy) {
  return filterPhase3P(in, out, dx, dy);
}
int filterPhase_8u(const ImPlane<unsigned char>& in, ImPlane<unsigned char>& out, int dx, int dy) {
  return filterPhase1P(in, out, dx, dy);
}
int filterPhase_16s(const ImPlane<short>& in, ImPlane<short>& out, int dx, int dy) {
  return filterPhase1P(in, out, dx, dy);
}

int rangeFilterPhase_8uYUV(PhaseRangeWork8u& work, const ImPlane3<unsigned char>& in, ImPlane3<unsigned char>& phase,
                           int dx, int dy) {
  return rangeFilterPhase<unsigned char>(work, in, phase, dx, dy);
}
int rangeFilterPhase_16sYUV(PhaseRangeWork16s& work, const ImPlane3<short>& in, ImPlane3<short>& phase, int dx,
                            int dy) {
  return rangeFilterPhase<short>(work, in, phase, dx, dy);
}

int clampPhase_8uYUV(ImPlane3<unsigned char>& phase, int dx, int dy, int bx, int by,
                     const ImPlane3<unsigned char>& ref) {
  return clampPhase(phase, dx, dy, bx, by, ref);
}
int clampPhase_16sYUV(ImPlane3<short>& phase, int dx, int dy, int bx, int by, const ImPlane3<short>& ref) {
  return clampPhase(phase, dx, dy, bx, by, ref);
}

int sn2x_8uYUV(const ImPlane3<unsigned char>& in, ImPlane3<unsigned char>& out00, ImPlane3<unsigned char>& out10,
               ImPlane3<unsigned char>& out01, ImPlane3<unsigned char>& out11, const float s[4], const float r[4],
               int clampFlag, int /*ignored*/) {
  ImPlane3<unsigned char>* const out[4] = {&out00, &out10, &out01, &out11};
  // The own weight is scaled by 255 because the 8-bit table peaks at 254. The 16-bit curve peaks
  // at 1 and uses a factor of 1, so r has nearly the same effect in both versions.
  return sn2x<unsigned char, PhaseRangeWork8u>(in, out, s, r, clampFlag, 255.f);
}

int sn2x_16sYUV(const ImPlane3<short>& in, ImPlane3<short>& out00, ImPlane3<short>& out10, ImPlane3<short>& out01,
                ImPlane3<short>& out11, const float s[4], const float r[4], int clampFlag, int /*ignored*/) {
  ImPlane3<short>* const out[4] = {&out00, &out10, &out01, &out11};
  return sn2x<short, PhaseRangeWork16s>(in, out, s, r, clampFlag, 1.f);
}

// ---- Half-sample expansion and bilinear phases ------------------------------------------

namespace {

template <class T>
int halfPelPlanes(const ImPlane<T>& plane, int w, int h, int x, int y, const HalfPelOut& out, int type) {
  // Type 1 doubles the rows only, type 2 doubles rows and columns. The output size cannot be
  // checked here: the caller must provide 2 * h rows of w samples for type 1 or 2 * w for type 2.
  if (type != 1 && type != 2) return 0;
  const long long extraX = type == 2 ? 1 : 0;
  // Averages need one row below the block and, for type 2, one column to its right, so both must
  // exist in the plane. The sums are formed in 64 bits to keep large arguments from overflowing.
  if (!out.data || !plane.data || w <= 0 || h <= 0 || x < 0 || y < 0 ||
      x + static_cast<long long>(w) + extraX > plane.size.width ||
      y + static_cast<long long>(h) + 1 > plane.size.height)
    return 0;
  T* base = static_cast<T*>(out.data);
  for (int i = 0; i < h; ++i) {
    const T* r0 = plane.row(y + i) + x;
    const T* r1 = plane.row(y + i + 1) + x;
    T* even = pixelAt(base, out.step, 0, 2 * i);
    T* odd = pixelAt(base, out.step, 0, 2 * i + 1);
    if (type == 1) {
      for (int j = 0; j < w; ++j) {
        even[j] = r0[j];
        odd[j] = static_cast<T>(halfEven(r0[j] + r1[j]));
      }
      continue;
    }
    for (int j = 0; j < w; ++j) {
      // The diagonal sample averages two values that are already rounded. For 1, 2 above 1, 1 the
      // row means are 2 and 1, and the result is 2, although the true mean is 1.25.
      const int h0 = halfEven(r0[j] + r0[j + 1]), h1 = halfEven(r1[j] + r1[j + 1]);
      even[2 * j] = r0[j];
      even[2 * j + 1] = static_cast<T>(h0);
      odd[2 * j] = static_cast<T>(halfEven(r0[j] + r1[j]));
      odd[2 * j + 1] = static_cast<T>(halfEven(h0 + h1));
    }
  }
  return 1;
}

// One plane's half-sample phase; `tmp` (source size) holds horizontal averages for (1, 1).
template <class T>
void bilinearPlane(const T* src, int srcStep, T* dst, int dstStep, int w, int h, int dx, int dy, T* tmp, int tmpStep) {
  // An average needs a right or lower neighbour, so one column and one row fewer than the source
  // are written, whichever phase is asked for.
  const int ow = w - 1, oh = h - 1;
  // The diagonal phase is split in two: horizontal averages of all h rows go to tmp, which then
  // replaces the source for the vertical averaging below. The last row is included because the
  // vertical step reads y + 1.
  if (dx == 1 && dy == 1) {
    for (int y = 0; y < h; ++y) {
      const T* s = pixelAt(src, srcStep, 0, y);
      T* t = pixelAt(tmp, tmpStep, 0, y);
      for (int x = 0; x < ow; ++x) t[x] = static_cast<T>(halfEven(s[x] + s[x + 1]));
    }
    src = tmp;
    srcStep = tmpStep;
  }
  for (int y = 0; y < oh; ++y) {
    const T* s0 = pixelAt(src, srcStep, 0, y);
    const T* s1 = pixelAt(src, srcStep, 0, y + 1);
    T* d = pixelAt(dst, dstStep, 0, y);
    // After the step above, both (0, 1) and (1, 1) need vertical averaging. Phase (0, 0) must not
    // arrive here; bilinearPhase handles it by copying.
    if (dx == 1 && dy == 0)
      for (int x = 0; x < ow; ++x) d[x] = static_cast<T>(halfEven(s0[x] + s0[x + 1]));
    else
      for (int x = 0; x < ow; ++x) d[x] = static_cast<T>(halfEven(s0[x] + s1[x]));
  }
}

template <class T, class Rec>
int bilinearPhase(const Rec& src, Rec& dst, int dx, int dy) {
  if (!validPhase(dx, dy)) return 0;
  if (dx == 0 && dy == 0) {
    copyPlane(src, dst);
    return 1;
  }
  const int w = src.size.width, h = src.size.height;
  // A source with a single row or column has no full set of neighbours; this is accepted and dst
  // stays unchanged.
  if (w < 2 || h < 2) return 1;
  if (dst.size.width < w - 1 || dst.size.height < h - 1) return 0;
  ImPlane<T> tmp;
  PlaneRelease<ImPlane<T>> rel(tmp);
  // Only the diagonal phase uses tmp. For three-plane images one scratch plane is enough, since
  // the planes are processed one after another.
  if (dx == 1 && dy == 1) allocPlane(tmp, w, h);
  // Decided at compile time: a record with a data member is treated as a single plane, any other
  // through plane(p).
  if constexpr (requires { src.data; }) {
    bilinearPlane<T>(src.data, src.step, dst.data, dst.step, w, h, dx, dy, tmp.data, tmp.step);
  } else {
    for (int p = 0; p < 3; ++p)
      bilinearPlane<T>(src.plane(p), src.step, dst.plane(p), dst.step, w, h, dx, dy, tmp.data, tmp.step);
  }
  return 1;
}

}  // namespace

int halfPelPlanes_8u(const ImPlane<unsigned char>& plane, int w, int h, int x, int y, const HalfPelOut& out, int type) {
  return halfPelPlanes(plane, w, h, x, y, out, type);
}
int halfPelPlanes_16s(const ImPlane<short>& plane, int w, int h, int x, int y, const HalfPelOut& out, int type) {
  return halfPelPlanes(plane, w, h, x, y, out, type);
}

int bilinearPhase3P_16s(const ImPlane3<short>& src, ImPlane3<short>& dst, int dx, int dy) {
  return bilinearPhase<short>(src, dst, dx, dy);
}
int bilinearPhase_16s(const ImPlane<short>& src, ImPlane<short>& dst, int dx, int dy) {
  return bilinearPhase<short>(src, dst, dx, dy);
}
int bilinearPhase_8u(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int dx, int dy) {
  return bilinearPhase<unsigned char>(src, dst, dx, dy);
}
int bilinearPhase3P_8u(const ImPlane3<unsigned char>& src, ImPlane3<unsigned char>& dst, int dx, int dy) {
  return bilinearPhase<unsigned char>(src, dst, dx, dy);
}

// Allocates r * c floats without setting them, so they must be written before they are read. For a
// non-positive dimension nothing is allocated, while rows and cols still keep the given numbers.
fmatrix::fmatrix(int r, int c) : rows(r), cols(c) {
  if (r > 0 && c > 0) data = new float[static_cast<std::size_t>(r) * static_cast<std::size_t>(c)];
}

fmatrix::~fmatrix() { delete[] data; }
