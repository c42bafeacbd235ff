/*
 * Scores a pair of candidate samples against a reference window, averages the pair, and builds
 * lower and upper bounds that decide where a target sample gives way to a fallback. The pair
 * functions bind the records and positions into a Trio and run it through a chain of whole-window
 * primitives. Intermediate results live in the caller's planes, so one plane can be scratch in one
 * step and a result in a later one. Hence the order matters: the chroma term borrows planes of the
 * mean record, and the mean is written after it. The bounds functions fill records that
 * clampToBounds_8uP3 can take, while clampToLinePair_8uP3 builds its own.
 */
#include "vxvideo/cores/srkernel.h"

#include "imaging/arith.h"
#include "imaging/box.h"
#include "imaging/compare.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using Plane8 = ImPlane<unsigned char>;
using Planes8 = ImPlane3<unsigned char>;
using imaging::Size;

// A window of one plane: its first sample and the plane's row step.
template <class T>
struct Win {
  T* p;
  int step;
};

// The sample type is deduced from the pointer that srplanes::at returns. A const record still
// yields writable samples, because the const covers the record and not what its pointers refer to.
template <class Rec>
auto win(const Rec& r, int c, int x, int y) {
  return Win<std::remove_pointer_t<decltype(srplanes::at(r, c, x, y))>>{srplanes::at(r, c, x, y), r.step};
}
template <class T>
Win<T> win(const ImPlane<T>& r) {
  return {r.data, r.step};
}

// d = |a - b|, saturated.
template <class T>
void absDiff(Win<T> a, Win<T> b, Win<T> d, Size roi) {
  srplanes::absDiffSat(a.p, a.step, b.p, b.step, d.p, d.step, roi);
}
// d = avg(a, b) (d may be a or b).
template <class T>
void avg(Win<T> a, Win<T> b, Win<T> d, Size roi) {
  // The last argument halves the sum before it is stored, so 8-bit inputs do not clip: 250 and 254
  // give 252, and 7 and 14 give 10 (10.5 to even).
  imaging::addScaled(a.p, a.step, b.p, b.step, d.p, d.step, roi, 1);
}
// d = a + b saturated.
template <class T>
void addSat(Win<T> a, Win<T> b, Win<T> d, Size roi) {
  imaging::addScaled(a.p, a.step, b.p, b.step, d.p, d.step, roi, 0);
}
template <class T>
void copyWin(Win<T> s, Win<T> d, Size roi) {
  imaging::copy(s.p, s.step, d.p, d.step, roi);
}
// d = d x f / 64, rounded and saturated.
template <class T>
void scale64(Win<T> d, int f, Size roi) {
  // The 6 divides by 2^6 = 64, so f = 64 leaves values as they are. With f = 96 a 14 becomes 21,
  // and an 8-bit 200 would be 300 and is stored as 255.
  imaging::mulCScaled(d.p, d.step, f, d.p, d.step, roi, 6);
}

// Frames of one kernel call: R, A, B at their positions.
template <class Rec>
struct Trio {
  // Held by reference, so the records must outlive the Trio. For the one-frame kernels a and b are
  // the same record and only the positions differ.
  const Rec& ref;
  const Rec& a;
  const Rec& b;
  int rx, ry, ax, ay, bx, by;
  auto r(int c) const { return win(ref, c, rx, ry); }
  auto pa(int c) const { return win(a, c, ax, ay); }
  auto pb(int c) const { return win(b, c, bx, by); }
};

// out = avg(|R.c - A.c|, |R.c - B.c|) (or their saturated sum), through `tmp`.
template <class Rec, class T>
void refMismatch(const Trio<Rec>& t, int c, Win<T> out, Win<T> tmp, Size roi, bool sum) {
  // out holds the A mismatch while tmp takes the B mismatch, so the two windows must not overlap.
  absDiff(t.r(c), t.pa(c), out, roi);
  absDiff(t.r(c), t.pb(c), tmp, roi);
  // The average fits the sample type, the sum can clip: 8-bit mismatches of 200 and 100 give 150
  // averaged but 255 summed.
  if (sum)
    addSat(out, tmp, out, roi);
  else
    avg(out, tmp, out, roi);
}

// The chroma term into `out` (scratch `tmp` and `other`): the two planes' reference
// mismatches averaged, weighted by chromaWeight / 64.
void chromaTerm(const Trio<Planes8>& t, int chromaWeight, Win<unsigned char> out, Win<unsigned char> other,
                Win<unsigned char> tmp, Size roi, bool sum) {
  // tmp is free again after each call, so both planes share it; out and other must stay apart
  // until they are averaged.
  refMismatch(t, 1, out, tmp, roi, sum);
  refMismatch(t, 2, other, tmp, roi, sum);
  avg(out, other, out, roi);
  if (chromaWeight != 64) scale64(out, chromaWeight, roi);
}

template <class Rec>
void pairMean(const Rec& a, int ax, int ay, const Rec& b, int bx, int by, Rec& mean, Size roi) {
  // Runs over one plane or three, as the record type of mean decides. The result starts at the
  // origin of mean, whatever the positions in a and b.
  for (int c = 0; c < srplanes::planeCount(mean); ++c)
    avg(win(a, c, ax, ay), win(b, c, bx, by), win(mean, c, 0, 0), roi);
}

// diff's interior one in = cross median of diff, through work.
template <class T>
void crossMedian(ImPlane<T>& diff, ImPlane<T>& work, Size roi) {
  // The median reads neighbours, so it needs an unfiltered source apart from its destination.
  // Insetting by 1 keeps the cross inside the window: a 16 x 16 window gets 14 x 14 filtered
  // samples, and the outer ring keeps its earlier values.
  copyWin(win(diff), win(work), roi);
  imaging::filterMedianCross(pixelAt(work, 1, 1), work.step, pixelAt(diff, 1, 1), diff.step,
                             {roi.width - 2, roi.height - 2}, 3);
}

// The fullest member and its variants: `gaussian` replaces the box by guass9Filter of sigma.
template <class Rec, class T>
void pairDiffMean(const Trio<Rec>& t, float sigma, bool gaussian, int chromaWeight, int factor, ImPlane<T>& diff,
                  Rec& mean, ImPlane<T>& keyCopy, ImPlane<T>& work) {
  const Size roi = toSize(diff.size);
  // Luma example: R = 100, A = 110, B = 96 give mismatches 10 and 4, averaged to 7. |A - B| is 14,
  // and avg(7, 14) stores 10. The last average makes the pair's own disagreement count as much as
  // its distance from the reference.
  refMismatch(t, 0, win(diff), win(work), roi, false);
  absDiff(t.pa(0), t.pb(0), win(work), roi);
  avg(win(diff), win(work), win(diff), roi);
  // Drops the chroma step at compile time for one-plane records, which have no planes 1 and 2 to
  // borrow.
  if constexpr (std::is_same_v<Rec, Planes8>) {
    // Weights up to 8 skip the term altogether. Above that, averaged Cb and Cr mismatches of 6 and
    // 10 give 8, and a weight of 32 halves it to 4, so a luma key of 10 becomes 14.
    if (chromaWeight > 8) {
      chromaTerm(t, chromaWeight, win(mean, 1, 0, 0), win(mean, 2, 0, 0), win(work), roi, false);
      addSat(win(diff), win(mean, 1, 0, 0), win(diff), roi);
    }
  }
  // Only amplifies: a factor of 64 or less leaves the key alone and does not shrink it.
  if (factor > 64) scale64(win(diff), factor, roi);
  crossMedian(diff, work, roi);
  // Taken after the median and before the smoothing, so keyCopy stays the sharper key. It is also
  // the separate source the box filter reads from.
  copyWin(win(diff), win(keyCopy), roi);
  // The 5 x 5 box reaches 2 samples out, hence the inset of 2: a 16 x 16 window gets 12 x 12
  // averaged samples, and the two outer rings of diff stay equal to keyCopy.
  if (!gaussian)
    srplanes::memoryChecked(imaging::filterBox(pixelAt(keyCopy, 2, 2), keyCopy.step, pixelAt(diff, 2, 2), diff.step,
                                               {roi.width - 4, roi.height - 4}, 5));
  else if (static_cast<double>(sigma) > 0.8)
    guass9Filter(diff, sigma, sigma, work);
  // Must come last for three-plane records, since planes 1 and 2 of mean carried the chroma term
  // until here.
  pairMean(t.a, t.ax, t.ay, t.b, t.bx, t.by, mean, roi);
}

// The summed members: diff = sum of the reference mismatches (+ chroma), factor, Gaussian,
// work = |A.Y - B.Y|, mean from the mean records.
void pairDiffSum(const Trio<Planes8>& t, const Planes8& meanA, const Planes8& meanB, float sigma, int chromaWeight,
                 int factor, Plane8& diff, Planes8& mean, Plane8& work) {
  const Size roi = toSize(diff.size);
  // With mismatches of 10 and 4 the key starts at 14, where pairDiffMean would hold their average
  // 7. |A - B| does not enter this key; it is delivered separately in work.
  refMismatch(t, 0, win(diff), win(work), roi, true);
  if (chromaWeight > 8) {
    chromaTerm(t, chromaWeight, win(mean, 1, 0, 0), win(mean, 2, 0, 0), win(work), roi, true);
    addSat(win(diff), win(mean, 1, 0, 0), win(diff), roi);
  }
  if (factor > 64) scale64(win(diff), factor, roi);
  if (static_cast<double>(sigma) > 0.8) guass9Filter(diff, sigma, sigma, work);
  // work was the mismatch scratch and was handed to the Gaussian, so its final content can be
  // written only now.
  absDiff(t.pa(0), t.pb(0), win(work), roi);
  pairMean(meanA, t.ax, t.ay, meanB, t.bx, t.by, mean, roi);
}

// upper (lower) = the triple of src at the first position, replaced by that of each further
// position whose Y is strictly greater (smaller); then +- margin on every plane.
template <int N>
void bounds(const Planes8& src, const int (&pos)[N][2], int x, int y, unsigned char margin, Planes8& lower,
            Planes8& upper, Plane8& mask) {
  // Example with margin 5 and Y values 100, 120, 90, 120 in pos order: upper takes the triple of
  // the second position, with Y 125, and lower that of the third, with Y 85. Chroma follows the
  // chosen sample, so its bounds are not the chroma extremes.
  const Size roi = toSize(lower.size);
  for (Planes8* b : {&upper, &lower}) {
    for (int c = 0; c < 3; ++c) copyWin(win(src, c, x, y), win(*b, c, 0, 0), roi);
    const imaging::CmpOp op = b == &upper ? imaging::CmpOp::greater : imaging::CmpOp::less;
    for (int i = 1; i < N; ++i) {
      // Compares with the best Y so far, and strictly, so an equal later position does not
      // displace an earlier one.
      const auto s = win(src, 0, x + pos[i][0], y + pos[i][1]);
      imaging::compare(s.p, s.step, b->p0, b->step, mask.data, mask.step, roi, op);
      // The mask is finished before the copies, so overwriting the bound's Y at c = 0 does not
      // alter the choice for its chroma.
      for (int c = 0; c < 3; ++c) {
        const auto sc = win(src, c, x + pos[i][0], y + pos[i][1]);
        imaging::copyMasked(sc.p, sc.step, b->plane(c), b->step, roi, mask.data, mask.step);
      }
    }
    // The margin waits until the search is over; added earlier, it would shift the values the
    // further positions are compared with.
    for (int c = 0; c < 3; ++c) {
      if (b == &upper)
        imaging::addCScaled(margin, b->plane(c), b->step, roi, 0);
      else
        imaging::subCScaled(b->plane(c), b->step, margin, b->plane(c), b->step, roi, 0);
    }
  }
}

// Where the target's Y (at tx, ty) compares `op` against `bound`, the target's triple takes
// the fallback's at (fx, fy).
void replaceWhere(const Planes8& fallback, int fx, int fy, Planes8& target, int tx, int ty, Win<unsigned char> bound,
                  imaging::CmpOp op, Plane8& mask, Size roi) {
  // One mask taken from Y serves all three planes, so a sample is replaced as a whole or not at
  // all, even though its Y is overwritten first.
  const auto ty0 = win(target, 0, tx, ty);
  imaging::compare(ty0.p, ty0.step, bound.p, bound.step, mask.data, mask.step, roi, op);
  for (int c = 0; c < 3; ++c) {
    const auto f = win(fallback, c, fx, fy);
    const auto d = win(target, c, tx, ty);
    imaging::copyMasked(f.p, f.step, d.p, d.step, roi, mask.data, mask.step);
  }
}

}  // namespace

void pairDiffMean_8uP3(const Planes8& ref, const Planes8& frameA, const Planes8& frameB, unsigned char chromaWeight,
                       unsigned char factor, int refX, int refY, int ax, int ay, int bx, int by, Plane8& diff,
                       Planes8& mean, Plane8& keyCopy, Plane8& work) {
  pairDiffMean(Trio<Planes8>{ref, frameA, frameB, refX, refY, ax, ay, bx, by}, 0.0f, false, chromaWeight, factor, diff,
               mean, keyCopy, work);
}
void shiftPairDiffMean_8uP3(const Planes8& ref, const Planes8& frame, unsigned char chromaWeight, unsigned char factor,
                            int refX, int refY, int ax, int ay, int bx, int by, Plane8& diff, Planes8& mean,
                            Plane8& keyCopy, Plane8& work) {
  pairDiffMean(Trio<Planes8>{ref, frame, frame, refX, refY, ax, ay, bx, by}, 0.0f, false, chromaWeight, factor, diff,
               mean, keyCopy, work);
}
void pairDiffMeanGauss_8uP3(const Planes8& ref, const Planes8& frameA, const Planes8& frameB, float sigma,
                            unsigned char chromaWeight, unsigned char factor, int refX, int refY, int ax, int ay,
                            int bx, int by, Plane8& diff, Planes8& mean, Plane8& keyCopy, Plane8& work) {
  pairDiffMean(Trio<Planes8>{ref, frameA, frameB, refX, refY, ax, ay, bx, by}, sigma, true, chromaWeight, factor, diff,
               mean, keyCopy, work);
}
void shiftPairDiffMeanGauss_8uP3(const Planes8& ref, const Planes8& frame, float sigma, unsigned char chromaWeight,
                                 unsigned char factor, int refX, int refY, int ax, int ay, int bx, int by, Plane8& diff,
                                 Planes8& mean, Plane8& keyCopy, Plane8& work) {
  pairDiffMean(Trio<Planes8>{ref, frame, frame, refX, refY, ax, ay, bx, by}, sigma, true, chromaWeight, factor, diff,
               mean, keyCopy, work);
}
void pairDiffMean_8u(const Plane8& ref, const Plane8& frameA, const Plane8& frameB, unsigned char factor, int refX,
                     int refY, int ax, int ay, int bx, int by, Plane8& diff, Plane8& mean, Plane8& keyCopy,
                     Plane8& work) {
  pairDiffMean(Trio<Plane8>{ref, frameA, frameB, refX, refY, ax, ay, bx, by}, 0.0f, false, 0, factor, diff, mean,
               keyCopy, work);
}
void shiftPairDiffMean_8u(const Plane8& ref, const Plane8& frame, unsigned char factor, int refX, int refY, int ax,
                          int ay, int bx, int by, Plane8& diff, Plane8& mean, Plane8& keyCopy, Plane8& work) {
  pairDiffMean(Trio<Plane8>{ref, frame, frame, refX, refY, ax, ay, bx, by}, 0.0f, false, 0, factor, diff, mean, keyCopy,
               work);
}
// In 16 bits each difference saturates before its absolute value is taken: 20000 and -20000 are
// 40000 apart and count as 32767.
void pairDiffMean_16s(const ImPlane<short>& ref, const ImPlane<short>& frameA, const ImPlane<short>& frameB,
                      short factor, int refX, int refY, int ax, int ay, int bx, int by, ImPlane<short>& diff,
                      ImPlane<short>& mean, ImPlane<short>& keyCopy, ImPlane<short>& work) {
  pairDiffMean(Trio<ImPlane<short>>{ref, frameA, frameB, refX, refY, ax, ay, bx, by}, 0.0f, false, 0, factor, diff,
               mean, keyCopy, work);
}
void shiftPairDiffMean_16s(const ImPlane<short>& ref, const ImPlane<short>& frame, short factor, int refX, int refY,
                           int ax, int ay, int bx, int by, ImPlane<short>& diff, ImPlane<short>& mean,
                           ImPlane<short>& keyCopy, ImPlane<short>& work) {
  pairDiffMean(Trio<ImPlane<short>>{ref, frame, frame, refX, refY, ax, ay, bx, by}, 0.0f, false, 0, factor, diff, mean,
               keyCopy, work);
}

void pairRefDiffMean_8uP3(const Planes8& ref, const ImSize* size, float sigma, unsigned char chromaWeight,
                          unsigned char factor, int refX, int refY, const Planes8& frameA, int ax, int ay,
                          const Planes8& frameB, int bx, int by, Plane8& diff, Planes8& mean, Plane8& work) {
  const Size roi = toSize(*size);
  const Trio<Planes8> t{ref, frameA, frameB, refX, refY, ax, ay, bx, by};
  // d and w are views of the caller's samples with the extent of size, so the plane-based filters
  // work on that window and not on the planes' own sizes. size is dereferenced without a test and
  // must not be null.
  Plane8 d{diff.data, diff.step, *size};
  Plane8 w{work.data, work.step, *size};
  absDiff(t.r(0), t.pb(0), win(d), roi);
  absDiff(t.r(0), t.pa(0), win(w), roi);
  avg(win(d), win(w), win(d), roi);
  if (chromaWeight > 8) {
    // Planes 0 and 1 of mean are the scratch here, and pairMean overwrites them at the end.
    chromaTerm(t, chromaWeight, win(mean, 0, 0, 0), win(mean, 1, 0, 0), win(w), roi, false);
    addSat(win(d), win(mean, 0, 0, 0), win(d), roi);
  }
  crossMedian(d, w, roi);
  if (static_cast<double>(sigma) > 0.8) guass9Filter(d, sigma, sigma, w);
  // Scaling follows the filters here, so the median and the Gaussian see unamplified values,
  // unlike in pairDiffMean.
  if (factor > 64) scale64(win(d), factor, roi);
  pairMean(frameA, ax, ay, frameB, bx, by, mean, roi);
}

void pairDiffSumMean_8uP3(const Planes8& ref, const Planes8& frameA, const Planes8& frameB, const Planes8& meanA,
                          const Planes8& meanB, float sigma, unsigned char chromaWeight, unsigned char factor, int refX,
                          int refY, int ax, int ay, int bx, int by, Plane8& diff, Planes8& mean, Plane8& work) {
  pairDiffSum(Trio<Planes8>{ref, frameA, frameB, refX, refY, ax, ay, bx, by}, meanA, meanB, sigma, chromaWeight, factor,
              diff, mean, work);
}

void shiftPairDiffSumMean_8uP3(const Planes8& ref, const Planes8& frame, const Planes8& meanFrame, float sigma,
                               unsigned char chromaWeight, unsigned char factor, unsigned char bias, int refX, int refY,
                               int ax, int ay, int bx, int by, Plane8& diff, Planes8& mean, Plane8& work) {
  pairDiffSum(Trio<Planes8>{ref, frame, frame, refX, refY, ax, ay, bx, by}, meanFrame, meanFrame, sigma, chromaWeight,
              factor, diff, mean, work);
  // Added after pairDiffSum, because work receives its |A - B| map only near the end of that call.
  if (bias != 0) {
    const Size roi = toSize(diff.size);
    imaging::addCScaled(bias, diff.data, diff.step, roi, 0);
    imaging::addCScaled(bias, work.data, work.step, roi, 0);
  }
}

void boundsHoriz_8uP3(const Planes8& src, int x, int y, unsigned char margin, Planes8& lower, Planes8& upper,
                      Plane8& mask) {
  static constexpr int pos[2][2] = {{0, 0}, {1, 0}};
  bounds(src, pos, x, y, margin, lower, upper, mask);
}
void boundsVert_8uP3(const Planes8& src, int x, int y, unsigned char margin, Planes8& lower, Planes8& upper,
                     Plane8& mask) {
  static constexpr int pos[2][2] = {{0, 0}, {0, 1}};
  bounds(src, pos, x, y, margin, lower, upper, mask);
}
void bounds2x2_8uP3(const Planes8& src, int x, int y, unsigned char margin, Planes8& lower, Planes8& upper,
                    Plane8& mask) {
  // The order settles ties, as the earlier position wins. The window reads one column right of and
  // one row below the plain window at (x, y).
  static constexpr int pos[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  bounds(src, pos, x, y, margin, lower, upper, mask);
}

void clampToBounds_8uP3(const Planes8& fallback, Planes8& target, int x, int y, const Planes8& lower,
                        const Planes8& upper, Plane8& mask) {
  const Size roi = toSize(lower.size);
  replaceWhere(fallback, x, y, target, x, y, win(upper, 0, 0, 0), imaging::CmpOp::greater, mask, roi);
  // Sees the Y left by the first pass. The fallback itself is not clamped: with bounds 85 to 125,
  // a target of 130 takes a fallback of 80, and this pass merely copies the same 80 again.
  replaceWhere(fallback, x, y, target, x, y, win(lower, 0, 0, 0), imaging::CmpOp::less, mask, roi);
}

void clampToLinePair_8uP3(unsigned char margin, const Planes8& src, const Planes8& fallback, int x, int y,
                          Planes8& target, Plane8& lowerWork, Plane8& upperWork, Plane8& mask) {
  const Size roi = toSize(target.size);
  // Only Y bounds are needed, so single planes suffice: lines of 100 and 120 with margin 5 allow
  // 95 to 125.
  const auto s0 = win(src, 0, x, y), s1 = win(src, 0, x, y + 1);
  for (Plane8* b : {&upperWork, &lowerWork}) {
    const imaging::CmpOp op = b == &upperWork ? imaging::CmpOp::greater : imaging::CmpOp::less;
    copyWin(s0, win(*b), roi);
    imaging::compare(s1.p, s1.step, b->data, b->step, mask.data, mask.step, roi, op);
    imaging::copyMasked(s1.p, s1.step, b->data, b->step, roi, mask.data, mask.step);
    if (b == &upperWork)
      imaging::addCScaled(margin, b->data, b->step, roi, 0);
    else
      imaging::subCScaled(b->data, b->step, margin, b->data, b->step, roi, 0);
  }
  // The target is addressed from its own origin, while the fallback is read at (x, y) like src.
  replaceWhere(fallback, x, y, target, 0, 0, win(upperWork), imaging::CmpOp::greater, mask, roi);
  replaceWhere(fallback, x, y, target, 0, 0, win(lowerWork), imaging::CmpOp::less, mask, roi);
}
