/*
 * Rates candidate predictions for the missing lines of a field and builds the pixels each would
 * supply. Every candidate leaves a key (mismatch gathered over a neighbourhood), a weight key
 * (mismatch closer to the single pixel) and a sample. Spatial candidates average two places of one
 * field, pair candidates average places from two records, and motion candidates copy one displaced
 * place. Inputs are read from the window origin (refX, refY) plus the candidate's offsets, while
 * outputs start at their own origin. Outputs double as work space until the sample is written at
 * the end, so they must not alias the inputs and the order of steps matters.
 */
#include "vxvideo/deinterlace/dikernels.h"

#include "imaging/arith.h"
#include "imaging/box.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/filter.h"
#include "imaging/median.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxvideo/cores/srplanes.h"

namespace {

// Weights are fixed point with 6 fraction bits, so 64 means a factor of 1 and 96 turns a mismatch
// of 20 into 20 x 96 / 64 = 30. The two constants must change together.
constexpr int kUnitWeight = 64;
constexpr int kWeightShift = 6;

// A sample pointer with its row step: plane c of a record at (x, y).
template <class T>
struct At {
  // The pointer is writable even when taken from a const plane, and it carries no bounds. Whoever
  // forms one must ensure that offset plus window stays inside the plane.
  T* p;
  int step;
};

template <class T>
At<T> at(const ImPlane<T>& plane, int x, int y) {
  return {pixelAt(plane, x, y), plane.step};
}
// The three planes share one step, so the plane index changes only the pointer.
template <class T>
At<T> at(const ImPlane3<T>& planes, int c, int x, int y) {
  return {srplanes::at(planes, c, x, y), planes.step};
}
template <class T>
At<T> whole(const ImPlane<T>& plane) {
  return {plane.data, plane.step};
}

// d = |a - b|: exact for 8 bits, saturated for 16 (the most negative difference included).
template <class T>
void absDiff(At<T> a, At<T> b, At<T> d, imaging::Size roi) {
  if constexpr (sizeof(T) == 1) {
    imaging::absDiff(a.p, a.step, b.p, b.step, d.p, d.step, roi);
  } else {
    // The 16-bit path writes the signed difference into d first and then takes the magnitude in
    // place. For -20000 and 20000 the difference saturates at -32768 and its magnitude at 32767.
    imaging::subScaled(a.p, a.step, b.p, b.step, d.p, d.step, roi, 0);
    imaging::absSatInPlace(d.p, d.step, roi);
  }
}

// The shift of 1 applies to the full sum, so 200 and 100 give 150 although 300 does not fit in 8
// bits. Callers pass d equal to a, which works because both start at the same pixel.
template <class T>
void avg(At<T> a, At<T> b, At<T> d, imaging::Size roi) {
  imaging::addScaled(a.p, a.step, b.p, b.step, d.p, d.step, roi, 1);
}

template <class T>
void add(At<T> a, At<T> b, At<T> d, imaging::Size roi) {
  imaging::addScaled(a.p, a.step, b.p, b.step, d.p, d.step, roi, 0);
}

// Works in place on the plane's data despite the const reference. Callers skip it at weight 64,
// where it would change nothing.
template <class T>
void scaleByWeight(const ImPlane<T>& p, int weight, imaging::Size roi) {
  imaging::mulCScaled(p.data, p.step, weight, p.data, p.step, roi, kWeightShift);
}

// The box mean of src into dst over the window inset by 2; the frame of dst keeps its values.
template <class T>
void boxInset(const ImPlane<T>& src, ImPlane<T>& dst, imaging::Size roi, int maskSize) {
  // A window of 4 or fewer columns or rows has no interior, and dst then keeps all its earlier
  // values. The inset of 2 is the reach of the 5 x 5 mask, the larger of the two in use, so a 10 x
  // 8 window is filtered over its inner 6 x 4.
  if (roi.width <= 4 || roi.height <= 4) return;
  srplanes::memoryChecked(imaging::filterBox(pixelAt(src, 2, 2), src.step, pixelAt(dst, 2, 2), dst.step,
                                             {roi.width - 4, roi.height - 4}, maskSize));
}

// q row r = avg(q row r, q row r + 1) for every row but the last, through `scratch`.
template <class T>
void averageWithRowBelow(ImPlane<T>& q, ImPlane<T>& scratch, imaging::Size roi) {
  // A single row has no row below and stays as it is; scratch is not touched either.
  if (roi.height < 2) return;
  // The copy is needed because the source is read one row away from where the result is written.
  // The last row of q keeps its own value.
  imaging::copy(q.data, q.step, scratch.data, scratch.step, roi);
  avg(whole(scratch), at(scratch, 0, 1), whole(q), {roi.width, roi.height - 1});
}

// Compares places a and b of the centre field with the between field through their smoothed
// planes, and with each other directly. The key is the box mean of the two smoothed mismatches
// plus |a - b|, and the weight key is |a - b| alone. With a mean of 10 and |a - b| = 6, weight 128
// and penalty 4, the key is 16 x 2 + 4 = 36 and the weight key 6 x 2 + 4 = 16.
template <class T>
void spatialPair(const ImPlane<T>& centre, const ImPlane<T>& smoothCentre, const ImPlane<T>& smoothBetween,
                 const ImSize& window, T weight, T penalty, int rx, int ry, int ax, int ay, int bx, int by,
                 ImPlane<T>& key, ImPlane<T>& weightKey, ImPlane<T>& sample) {
  const imaging::Size roi = toSize(window);
  const At<T> between = at(smoothBetween, rx, ry);
  absDiff(at(smoothCentre, rx + ax, ry + ay), between, whole(weightKey), roi);
  // The key holds the second difference before the box filter overwrites its interior. The outer
  // two rows and columns therefore carry this one-sided difference, not the average of both.
  absDiff(at(smoothCentre, rx + bx, ry + by), between, whole(key), roi);
  avg(whole(weightKey), whole(key), whole(sample), roi);
  boxInset(sample, key, roi, 3);
  const At<T> a = at(centre, rx + ax, ry + ay), b = at(centre, rx + bx, ry + by);
  // The weight key's first use, as the other smoothed difference, ended with the average, so it
  // can now take its final meaning.
  absDiff(a, b, whole(weightKey), roi);
  add(whole(key), whole(weightKey), whole(key), roi);
  if (weight != kUnitWeight) {
    scaleByWeight(weightKey, weight, roi);
    scaleByWeight(key, weight, roi);
  }
  // Added after the weighting, so the penalty counts at face value whatever the weight.
  if (penalty != 0) {
    imaging::addCScaled(penalty, weightKey.data, weightKey.step, roi, 0);
    imaging::addCScaled(penalty, key.data, key.step, roi, 0);
  }
  // Comes last because the sample plane held the box filter's input until then.
  avg(a, b, whole(sample), roi);
}

// The key is the 5 x 5 mean of |main - between| + |second - centre|, all from smoothed planes. The
// weight key averages the second of these differences, moved to the between line, with |main -
// check|. The sample is the displaced pixel of the unsmoothed main plane.
template <class T>
void motionSample(const ImPlane<T>& smoothCentre, const ImPlane<T>& smoothBetween, int rx, int ry, const ImSize& window,
                  T weight, const ImPlane<T>& main, const ImPlane<T>& smoothMain, int ax, int ay,
                  const ImPlane<T>& smoothSecond, int bx, int by, const ImPlane<T>& smoothCheck, int kx, int ky,
                  ImPlane<T>& key, ImPlane<T>& weightKey, ImPlane<T>& sample, ImPlane<T>& scratch) {
  const imaging::Size roi = toSize(window);
  const At<T> m = at(smoothMain, rx + ax, ry + ay);
  absDiff(m, at(smoothBetween, rx, ry), whole(key), roi);
  absDiff(at(smoothSecond, rx + bx, ry + by), at(smoothCentre, rx, ry), whole(weightKey), roi);
  // Must precede the row averaging below, since the key needs the second difference before it is
  // changed.
  add(whole(key), whole(weightKey), whole(sample), roi);
  boxInset(sample, key, roi, 5);
  if (weight != kUnitWeight) scaleByWeight(key, weight, roi);
  // Row r of the between field lies between centre rows r and r + 1, so the mean of both rows
  // gives the centre field's mismatch at the line being filled. Scratch is free again afterwards
  // and takes the next difference.
  averageWithRowBelow(weightKey, scratch, roi);
  absDiff(m, at(smoothCheck, rx + kx, ry + ky), whole(scratch), roi);
  avg(whole(weightKey), whole(scratch), whole(weightKey), roi);
  if (weight != kUnitWeight) scaleByWeight(weightKey, weight, roi);
  const At<T> sampleAt = at(main, rx + ax, ry + ay);
  imaging::copy(sampleAt.p, sampleAt.step, sample.data, sample.step, roi);
}

// A deviation stored as the float nearest 0.8 lies above the double 0.8 and smooths.
void smoothKey(ImPlane<unsigned char>& key, float deviation, ImPlane<unsigned char>& scratch) {
  // The comparison has to be made in double: against 0.8f, a deviation of exactly 0.8f would not
  // be greater and the key would stay unsmoothed.
  if (static_cast<double>(deviation) > 0.8) guass9Filter(key, deviation, deviation, scratch);
}

// d += avg(|Cb(a) - Cb(b)|, |Cr(a) - Cr(b)|) x cw / 64 when cw exceeds 8, through two scratch
// planes of the window.
void addChromaTerm(const ImPlane3<unsigned char>& pa, int ax, int ay, const ImPlane3<unsigned char>& pb, int bx, int by,
                   unsigned char cw, ImPlane<unsigned char>& d, ImPlane<unsigned char>& t1, ImPlane<unsigned char>& t2,
                   imaging::Size roi) {
  // At or below the threshold neither d nor the scratch planes are touched. Above it, Cb and Cr
  // differences of 20 and 12 with cw 32 add 16 x 32 / 64 = 8 to d.
  if (cw <= 8) return;
  absDiff(at(pa, 1, ax, ay), at(pb, 1, bx, by), whole(t1), roi);
  absDiff(at(pa, 2, ax, ay), at(pb, 2, bx, by), whole(t2), roi);
  avg(whole(t1), whole(t2), whole(t1), roi);
  if (cw != kUnitWeight) scaleByWeight(t1, cw, roi);
  add(whole(d), whole(t1), whole(d), roi);
}

// Plane c of a three-plane record as a one-plane record that owns nothing.

// Normalised Gaussian taps of deviation 1, 2 and 4 of the uncalled smoothing kernels.
constexpr float kTaps3[3] = {0.27407f, 0.45186f, 0.27407f};
// These tables are symmetric, so the direction in which a filter runs through them is irrelevant,
// and each sums to 1 within rounding, so a flat key keeps its level.
constexpr float kTaps5[5] = {0.15247f, 0.22184f, 0.25138f, 0.22184f, 0.15247f};
constexpr float kTaps9[9] = {0.081674f, 0.10165f, 0.11884f, 0.13052f, 0.13466f,
                             0.13052f,  0.11884f, 0.10165f, 0.081674f};

// Two float planes of the window, for float taps on 8-bit planes.
struct FloatWork {
  ImPlane<float> f, g;
  // Declared after the planes they refer to, the guards are destroyed before them. They also run
  // if the constructor body throws, so a failed second allocation does not leak the first plane.
  PlaneRelease<ImPlane<float>> rf{f}, rg{g};
  explicit FloatWork(ImSize s) {
    allocPlane(f, s.width, s.height);
    allocPlane(g, s.width, s.height);
  }
};

// dst over the window inset by ix columns and iy rows = src filtered by the centred taps along
// columns (vertical) or rows, summed in float and rounded to nearest into 8 bits.
void filterTaps(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int ix, int iy, const float* taps,
                int n, bool vertical, FloatWork& w, imaging::Size roi) {
  // The inset along the filter direction must be at least n / 2, so that the taps read only the
  // converted window. When nothing is left inside the inset, dst is untouched.
  const imaging::Size inner{roi.width - 2 * ix, roi.height - 2 * iy};
  if (inner.width <= 0 || inner.height <= 0) return;
  // The whole window is converted, not just the inner part, because the taps reach into the frame
  // around it.
  imaging::convert(src.data, src.step, w.f.data, w.f.step, roi);
  const float* s = pixelAt(w.f, ix, iy);
  float* d = pixelAt(w.g, ix, iy);
  if (vertical)
    imaging::filterColumn(s, w.f.step, d, w.g.step, inner, taps, n, n / 2);
  else
    imaging::filterRow(s, w.f.step, d, w.g.step, inner, taps, n, n / 2);
  imaging::convert(d, w.g.step, pixelAt(dst, ix, iy), dst.step, inner);
}

// The key smoothed by a vertical then a horizontal pass through `scratch`; the passes' frames
// keep the key's values.
void smoothKeyFixed(ImPlane<unsigned char>& key, ImPlane<unsigned char>& scratch, const float* vTaps, int vn,
                    const float* hTaps, int hn, imaging::Size roi) {
  // The work planes take the key's size while the filtering covers roi, so the key must be at
  // least as large as the window. They are allocated anew on every call.
  FloatWork w(key.size);
  // Fills the rows the vertical pass skips, which would otherwise hold leftovers from an earlier
  // use of scratch.
  imaging::copy(key.data, key.step, scratch.data, scratch.step, roi);
  filterTaps(key, scratch, 0, vn / 2, vTaps, vn, true, w, roi);
  // Both insets apply here, so the key changes only where both passes are complete. With 3
  // vertical and 5 horizontal taps, a 20 x 10 window changes in columns 2..17 and rows 1..8; a
  // window too small in either direction leaves the key as it was.
  filterTaps(scratch, key, hn / 2, vn / 2, hTaps, hn, false, w, roi);
}

// The 5-point cross median of the key over the window inset by 1 (its frame kept), copied
// into the weight key; then the key's Gaussian above deviation 0.8.
void medianKeys(ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey, float deviation,
                ImPlane<unsigned char>& scratch, imaging::Size roi) {
  // The median reads from this copy because it writes into the key. It removes single outliers: a
  // centre of 90 with neighbours 3, 4, 4 and 5 becomes 4.
  imaging::copy(key.data, key.step, scratch.data, scratch.step, roi);
  if (roi.width > 2 && roi.height > 2)
    imaging::filterMedianCross(pixelAt(scratch, 1, 1), scratch.step, pixelAt(key, 1, 1), key.step,
                               {roi.width - 2, roi.height - 2}, 3);
  // Taken between the two filters, so the weight key has the median but not the Gaussian. Where no
  // Gaussian runs, both keys are equal.
  imaging::copy(key.data, key.step, weightKey.data, weightKey.step, roi);
  smoothKey(key, deviation, scratch);
}

// One factor for both keys keeps their ratio, apart from rounding and saturation.
void scaleKeys(ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey, int weight, imaging::Size roi) {
  scaleByWeight(weightKey, weight, roi);
  scaleByWeight(key, weight, roi);
}

// The three-plane spatial pair, its mismatch key smoothed by `smoothM`.
template <class Smooth>
void spatialPair3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                  const ImPlane<unsigned char>& smoothBetween, const ImSize& window, unsigned char cw,
                  unsigned char weight, unsigned char penalty, int rx, int ry, int ax, int ay, int bx, int by,
                  ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                  Smooth smoothM) {
  const imaging::Size roi = toSize(window);
  // Views of the first two sample planes serve as scratch, which spares extra planes but means the
  // sample may be filled only after the last use of t1 and t2.
  ImPlane<unsigned char> t1 = planeOf(sample, 0), t2 = planeOf(sample, 1);
  const At<unsigned char> between = at(smoothBetween, rx, ry);
  absDiff(at(smoothCentre, rx + ax, ry + ay), between, whole(t1), roi);
  absDiff(at(smoothCentre, rx + bx, ry + by), between, whole(t2), roi);
  avg(whole(t1), whole(t2), whole(key), roi);
  // Only the averaged smoothed mismatch is filtered; the direct difference of a and b joins the
  // key afterwards and stays sharp.
  smoothM(key);
  absDiff(at(centre, 0, rx + ax, ry + ay), at(centre, 0, rx + bx, ry + by), whole(weightKey), roi);
  add(whole(key), whole(weightKey), whole(key), roi);
  // Follows the sum into the key, so chroma counts in the weight key alone. Moved one line up, it
  // would enter both.
  addChromaTerm(centre, rx + ax, ry + ay, centre, rx + bx, ry + by, cw, weightKey, t1, t2, roi);
  if (weight != kUnitWeight) scaleKeys(key, weightKey, weight, roi);
  if (penalty != 0) {
    imaging::addCScaled(penalty, weightKey.data, weightKey.step, roi, 0);
    imaging::addCScaled(penalty, key.data, key.step, roi, 0);
  }
  for (int c = 0; c < 3; ++c)
    avg(at(centre, c, rx + ax, ry + ay), at(centre, c, rx + bx, ry + by), at(sample, c, 0, 0), roi);
}

// The three-plane motion sample, its mismatch key smoothed by `smoothS`.
template <class Smooth>
void motionSample3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                   const ImPlane<unsigned char>& smoothBetween, int rx, int ry, const ImSize& window, unsigned char cw,
                   unsigned char weight, const ImPlane3<unsigned char>& main, const ImPlane<unsigned char>& smoothMain,
                   int ax, int ay, const ImPlane3<unsigned char>& second, const ImPlane<unsigned char>& smoothSecond,
                   int bx, int by, const ImPlane<unsigned char>& smoothCheck, int kx, int ky,
                   ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                   ImPlane<unsigned char>& scratch, Smooth smoothS) {
  const imaging::Size roi = toSize(window);
  ImPlane<unsigned char> t1 = planeOf(sample, 0), t2 = planeOf(sample, 1);
  // The same displaced pixel of the smoothed main plane is compared twice, with the between field
  // for the key and with the check field for the weight key.
  const At<unsigned char> m = at(smoothMain, rx + ax, ry + ay);
  absDiff(m, at(smoothBetween, rx, ry), whole(t1), roi);
  absDiff(at(smoothSecond, rx + bx, ry + by), at(smoothCentre, rx, ry), whole(weightKey), roi);
  add(whole(t1), whole(weightKey), whole(key), roi);
  // The smoother may overwrite scratch, so nothing that is still needed can be held there at this
  // point.
  smoothS(key);
  averageWithRowBelow(weightKey, scratch, roi);
  absDiff(m, at(smoothCheck, rx + kx, ry + ky), whole(scratch), roi);
  avg(whole(weightKey), whole(scratch), whole(weightKey), roi);
  // Chroma compares the unsmoothed centre and second records at the second difference's places. It
  // is added after the row averaging and so applies to its own row only.
  addChromaTerm(centre, rx, ry, second, rx + bx, ry + by, cw, weightKey, t1, t2, roi);
  // Only weights above 64 take effect here: 96 raises both keys by half, while 32 leaves them
  // unscaled. The spatial counterpart applies smaller weights too.
  if (weight > kUnitWeight) scaleKeys(key, weightKey, weight, roi);
  for (int c = 0; c < 3; ++c) {
    const At<unsigned char> s = at(main, c, rx + ax, ry + ay);
    imaging::copy(s.p, s.step, sample.plane(c), sample.step, roi);
  }
}

}  // namespace

// The entry points dereference the window pointer without a check, so it must not be null.
void diSpatialCandidate_16s(const ImPlane<short>& centre, const ImPlane<short>& smoothCentre,
                            const ImPlane<short>& smoothBetween, const ImSize* window, short weight, short penalty,
                            int refX, int refY, int ax, int ay, int bx, int by, ImPlane<short>& key,
                            ImPlane<short>& weightKey, ImPlane<short>& sample) {
  spatialPair(centre, smoothCentre, smoothBetween, *window, weight, penalty, refX, refY, ax, ay, bx, by, key, weightKey,
              sample);
}

// Weight and penalty are bytes here, which limits the weight factor to 255 / 64, just under 4.
void diSpatialCandidate_8u(const ImPlane<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                           const ImPlane<unsigned char>& smoothBetween, const ImSize* window, unsigned char weight,
                           unsigned char penalty, int refX, int refY, int ax, int ay, int bx, int by,
                           ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                           ImPlane<unsigned char>& sample) {
  spatialPair(centre, smoothCentre, smoothBetween, *window, weight, penalty, refX, refY, ax, ay, bx, by, key, weightKey,
              sample);
}

// The unnamed planes are accepted but not read. The mismatches come from the smoothed planes, and
// main is the one unsmoothed plane used.
void diMotionCandidate_16s(const ImPlane<short>&, const ImPlane<short>& smoothCentre,
                           const ImPlane<short>& smoothBetween, int refX, int refY, const ImSize* window, short weight,
                           const ImPlane<short>& main, const ImPlane<short>& smoothMain, int ax, int ay,
                           const ImPlane<short>&, const ImPlane<short>& smoothSecond, int bx, int by,
                           const ImPlane<short>&, const ImPlane<short>& smoothCheck, int kx, int ky,
                           ImPlane<short>& key, ImPlane<short>& weightKey, ImPlane<short>& sample,
                           ImPlane<short>& scratch) {
  motionSample(smoothCentre, smoothBetween, refX, refY, *window, weight, main, smoothMain, ax, ay, smoothSecond, bx, by,
               smoothCheck, kx, ky, key, weightKey, sample, scratch);
}

void diMotionCandidate_8u(const ImPlane<unsigned char>&, const ImPlane<unsigned char>& smoothCentre,
                          const ImPlane<unsigned char>& smoothBetween, int refX, int refY, const ImSize* window,
                          unsigned char weight, const ImPlane<unsigned char>& main,
                          const ImPlane<unsigned char>& smoothMain, int ax, int ay, const ImPlane<unsigned char>&,
                          const ImPlane<unsigned char>& smoothSecond, int bx, int by, const ImPlane<unsigned char>&,
                          const ImPlane<unsigned char>& smoothCheck, int kx, int ky, ImPlane<unsigned char>& key,
                          ImPlane<unsigned char>& weightKey, ImPlane<unsigned char>& sample,
                          ImPlane<unsigned char>& scratch) {
  motionSample(smoothCentre, smoothBetween, refX, refY, *window, weight, main, smoothMain, ax, ay, smoothSecond, bx, by,
               smoothCheck, kx, ky, key, weightKey, sample, scratch);
}

// Scratch is used only by the key's Gaussian, and so only for deviations above 0.8.
void diSpatialCandidate_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                             const ImPlane<unsigned char>& smoothBetween, const ImSize* window, float deviation,
                             unsigned char chromaWeight, unsigned char weight, unsigned char penalty, int refX,
                             int refY, int ax, int ay, int bx, int by, ImPlane<unsigned char>& key,
                             ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                             ImPlane<unsigned char>& scratch) {
  spatialPair3(centre, smoothCentre, smoothBetween, *window, chromaWeight, weight, penalty, refX, refY, ax, ay, bx, by,
               key, weightKey, sample, [&](ImPlane<unsigned char>& k) { smoothKey(k, deviation, scratch); });
}

// Scratch serves both the Gaussian and the row averaging, one after the other, so it is needed at
// any deviation.
void diMotionCandidate_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                            const ImPlane<unsigned char>& smoothBetween, int refX, int refY, const ImSize* window,
                            float deviation, unsigned char chromaWeight, unsigned char weight,
                            const ImPlane3<unsigned char>& main, const ImPlane<unsigned char>& smoothMain, int ax,
                            int ay, const ImPlane3<unsigned char>& second, const ImPlane<unsigned char>& smoothSecond,
                            int bx, int by, const ImPlane3<unsigned char>&, const ImPlane<unsigned char>& smoothCheck,
                            int kx, int ky, ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                            ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch) {
  motionSample3(centre, smoothCentre, smoothBetween, refX, refY, *window, chromaWeight, weight, main, smoothMain, ax,
                ay, second, smoothSecond, bx, by, smoothCheck, kx, ky, key, weightKey, sample, scratch,
                [&](ImPlane<unsigned char>& k) { smoothKey(k, deviation, scratch); });
}

// The deviation is ignored: the key gets 3 vertical and 5 horizontal fixed taps. Everything else
// matches the variant with a variable Gaussian.
void diSpatialCandidateSmooth_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                                   const ImPlane<unsigned char>& smoothBetween, const ImSize* window, float,
                                   unsigned char chromaWeight, unsigned char weight, unsigned char penalty, int refX,
                                   int refY, int ax, int ay, int bx, int by, ImPlane<unsigned char>& key,
                                   ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                                   ImPlane<unsigned char>& scratch) {
  const imaging::Size roi = toSize(*window);
  spatialPair3(centre, smoothCentre, smoothBetween, *window, chromaWeight, weight, penalty, refX, refY, ax, ay, bx, by,
               key, weightKey, sample,
               [&](ImPlane<unsigned char>& k) { smoothKeyFixed(k, scratch, kTaps3, 3, kTaps5, 5, roi); });
}

// Uses 5 vertical and 9 horizontal taps, which leaves two rows and four columns of the key
// unsmoothed at each edge. A window of 8 columns or fewer gets no smoothing at all.
void diMotionCandidateSmooth_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                                  const ImPlane<unsigned char>& smoothBetween, int refX, int refY, const ImSize* window,
                                  float, unsigned char chromaWeight, unsigned char weight,
                                  const ImPlane3<unsigned char>& main, const ImPlane<unsigned char>& smoothMain, int ax,
                                  int ay, const ImPlane3<unsigned char>& second,
                                  const ImPlane<unsigned char>& smoothSecond, int bx, int by,
                                  const ImPlane3<unsigned char>&, const ImPlane<unsigned char>& smoothCheck, int kx,
                                  int ky, ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                                  ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch) {
  const imaging::Size roi = toSize(*window);
  motionSample3(centre, smoothCentre, smoothBetween, refX, refY, *window, chromaWeight, weight, main, smoothMain, ax,
                ay, second, smoothSecond, bx, by, smoothCheck, kx, ky, key, weightKey, sample, scratch,
                [&](ImPlane<unsigned char>& k) { smoothKeyFixed(k, scratch, kTaps5, 5, kTaps9, 9, roi); });
}

// Works without smoothed planes or a penalty. The luma difference of a and b, with chroma and
// weight already applied, goes through the median, so both keys contain all three, unlike the
// other spatial candidates, where chroma stays out of the key.
void diSpatialCandidateMedian_8uP3(const ImPlane3<unsigned char>& centre, const ImSize* window, float deviation,
                                   unsigned char chromaWeight, unsigned char weight, int refX, int refY, int ax, int ay,
                                   int bx, int by, ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                                   ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch) {
  const imaging::Size roi = toSize(*window);
  ImPlane<unsigned char> t1 = planeOf(sample, 0), t2 = planeOf(sample, 1);
  absDiff(at(centre, 0, refX + ax, refY + ay), at(centre, 0, refX + bx, refY + by), whole(key), roi);
  addChromaTerm(centre, refX + ax, refY + ay, centre, refX + bx, refY + by, chromaWeight, key, t1, t2, roi);
  if (weight != kUnitWeight) scaleByWeight(key, weight, roi);
  medianKeys(key, weightKey, deviation, scratch, roi);
  for (int c = 0; c < 3; ++c)
    avg(at(centre, c, refX + ax, refY + ay), at(centre, c, refX + bx, refY + by), at(sample, c, 0, 0), roi);
}

// Predicts from the mean of a pixel in P and one in Q. Their difference is not trusted alone: two
// further differences, of R against R1 and R against R2, can raise the key where the surrounding
// fields disagree.
void diPairCandidateMedian_8uP3(const ImPlane3<unsigned char>& P, int px, int py, const ImPlane3<unsigned char>& Q,
                                int qx, int qy, const ImPlane3<unsigned char>& R, int r1x, int r1y,
                                const ImPlane3<unsigned char>& R1, int r2x, int r2y, int r3x, int r3y,
                                const ImPlane3<unsigned char>& R2, int r4x, int r4y, int refX, int refY,
                                const ImSize* window, float deviation, unsigned char chromaWeight, unsigned char weight,
                                ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                                ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch) {
  const imaging::Size roi = toSize(*window);
  // All three sample planes are borrowed, the third as work space for the maximum, so the sample
  // is again written last.
  ImPlane<unsigned char> t1 = planeOf(sample, 0), t2 = planeOf(sample, 1), mask = planeOf(sample, 2);
  absDiff(at(P, 0, refX + px, refY + py), at(Q, 0, refX + qx, refY + qy), whole(key), roi);
  absDiff(at(R, 0, refX + r1x, refY + r1y), at(R1, 0, refX + r2x, refY + r2y), whole(t1), roi);
  absDiff(at(R, 0, refX + r3x, refY + r3y), at(R2, 0, refX + r4x, refY + r4y), whole(t2), roi);
  avg(whole(t1), whole(t2), whole(scratch), roi);  // g
  // Raises the key to the mean of the two further differences where that is larger.
  maxPlane(scratch, key, mask);
  if (roi.height > 1) {
    const ImSize upper(roi.width, roi.height - 1);
    // Shifted views let key row r also take in row r + 1 of that mean. With |P - Q| = 5 and means
    // of 3 in row r and 9 below it, the key becomes 9. The last row has only its own mean.
    ImPlane<unsigned char> below{pixelAt(scratch, 0, 1), scratch.step, upper}, top{key.data, key.step, upper};
    maxPlane(below, top, mask);
  }
  // Chroma is added after the maximum, so it counts on top of whichever luma term won.
  addChromaTerm(P, refX + px, refY + py, Q, refX + qx, refY + qy, chromaWeight, key, t1, t2, roi);
  if (weight > kUnitWeight) scaleByWeight(key, weight, roi);
  // Overwrites scratch, so both maximum steps must be finished before it.
  medianKeys(key, weightKey, deviation, scratch, roi);
  for (int c = 0; c < 3; ++c)
    avg(at(P, c, refX + px, refY + py), at(Q, c, refX + qx, refY + qy), at(sample, c, 0, 0), roi);
}
