/*
 * Smooths 8-bit, 16-bit and float planes with separable Gaussians and with small medians, on
 * single planes or on three planes sharing one size and step. The public functions turn a sigma or
 * a code into a kernel or mask, check sizes, coverage and overlap before writing any samples, and
 * then hand over to shared templates. A Gaussian runs its vertical pass into a temporary plane and
 * its horizontal pass from there into the destination; a median reads an unfiltered copy and
 * writes the original. Samples too near an edge for the full kernel are not computed by that pass.
 * Temporaries come from the caller or live for one call.
 */
#include "vxlib/basefilters/tvgauss11.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/filter.h"
#include "imaging/median.h"
#include "ovutils/containers/implaneops.h"

namespace {

using imaging::Size;

// Capacity of the tap arrays in both kernel structs and the upper clamp of computed kernel
// lengths. It must stay odd, so that a clamped kernel keeps a centre tap, and it must match the
// row length of kGauss17, whose filter also uses the literal half-width 8.
constexpr int kMaxTaps = 17;

// Row r: the Gaussian of sigma 0.5 + 0.1 r at -3..3, normalised, rounded to four decimals.
constexpr float kGauss7[20][7] = {
    {0.0000f, 0.0003f, 0.1065f, 0.7866f, 0.1065f, 0.0003f, 0.0000f},
    {0.0000f, 0.0026f, 0.1655f, 0.6638f, 0.1655f, 0.0026f, 0.0000f},
    {0.0001f, 0.0096f, 0.2054f, 0.5698f, 0.2054f, 0.0096f, 0.0001f},
    {0.0004f, 0.0219f, 0.2283f, 0.4987f, 0.2283f, 0.0219f, 0.0004f},
    {0.0017f, 0.0375f, 0.2391f, 0.4433f, 0.2391f, 0.0375f, 0.0017f},
    {0.0044f, 0.0540f, 0.2420f, 0.3991f, 0.2420f, 0.0540f, 0.0044f},
    {0.0088f, 0.0695f, 0.2402f, 0.3630f, 0.2402f, 0.0695f, 0.0088f},
    {0.0146f, 0.0831f, 0.2356f, 0.3333f, 0.2356f, 0.0831f, 0.0146f},
    {0.0215f, 0.0945f, 0.2296f, 0.3087f, 0.2296f, 0.0945f, 0.0215f},
    {0.0290f, 0.1038f, 0.2232f, 0.2880f, 0.2232f, 0.1038f, 0.0290f},
    {0.0366f, 0.1113f, 0.2167f, 0.2707f, 0.2167f, 0.1113f, 0.0366f},
    {0.0441f, 0.1172f, 0.2106f, 0.2560f, 0.2106f, 0.1172f, 0.0441f},
    {0.0513f, 0.1219f, 0.2049f, 0.2436f, 0.2049f, 0.1219f, 0.0513f},
    {0.0581f, 0.1257f, 0.1997f, 0.2330f, 0.1997f, 0.1257f, 0.0581f},
    {0.0644f, 0.1287f, 0.1950f, 0.2239f, 0.1950f, 0.1287f, 0.0644f},
    {0.0702f, 0.1311f, 0.1907f, 0.2161f, 0.1907f, 0.1311f, 0.0702f},
    {0.0755f, 0.1330f, 0.1869f, 0.2093f, 0.1869f, 0.1330f, 0.0755f},
    {0.0803f, 0.1346f, 0.1835f, 0.2034f, 0.1835f, 0.1346f, 0.0803f},
    {0.0847f, 0.1358f, 0.1804f, 0.1982f, 0.1804f, 0.1358f, 0.0847f},
    {0.0887f, 0.1369f, 0.1776f, 0.1937f, 0.1776f, 0.1369f, 0.0887f},
};

// Types 1..5: the Gaussians of sigma 1, 2.5, 4, 2 and 5 at -8..8, normalised, to six
// significant digits (the two outermost taps of sigma 1 kept at 1e-14).
constexpr float kGauss17[5][17] = {
    {1e-14f, 9.13472e-12f, 6.07588e-09f, 1.48672e-06f, 0.00013383f, 0.00443185f, 0.053991f, 0.241971f, 0.398942f,
     0.241971f, 0.053991f, 0.00443185f, 0.00013383f, 1.48672e-06f, 6.07588e-09f, 9.13472e-12f, 1e-14f},
    {0.000954227f, 0.00316815f, 0.00896337f, 0.0216098f, 0.0443959f, 0.0777226f, 0.115949f, 0.147399f, 0.159676f,
     0.147399f, 0.115949f, 0.0777226f, 0.0443959f, 0.0216098f, 0.00896337f, 0.00316815f, 0.000954227f},
    {0.0139602f, 0.0223083f, 0.0334888f, 0.0472267f, 0.0625652f, 0.0778637f, 0.0910319f, 0.0999789f, 0.103153f,
     0.0999789f, 0.0910319f, 0.0778637f, 0.0625652f, 0.0472267f, 0.0334888f, 0.0223083f, 0.0139602f},
    {6.69163e-05f, 0.000436349f, 0.00221596f, 0.0087643f, 0.026996f, 0.0647599f, 0.120987f, 0.176036f, 0.199475f,
     0.176036f, 0.120987f, 0.0647599f, 0.026996f, 0.0087643f, 0.00221596f, 0.000436349f, 6.69163e-05f},
    {0.0243407f, 0.0328565f, 0.0426126f, 0.0530986f, 0.0635705f, 0.0731235f, 0.080814f, 0.0858112f, 0.0875447f,
     0.0858112f, 0.080814f, 0.0731235f, 0.0635705f, 0.0530986f, 0.0426126f, 0.0328565f, 0.0243407f},
};

// Decides for each axis whether a pass happens at all. A sigma of 0.4 or less, a negative one and
// a NaN all fail the comparison and leave that axis unfiltered.
bool runs(float sigma) { return sigma > 0.4f; }
bool isEmpty(ImSize s) { return s.width <= 0 || s.height <= 0; }

// Integer taps with the divisor that scales the weighted sum back; the divisor is the sum of the
// taps, so they amount to a weight of one even after truncation.
struct IntKernel {
  int taps[kMaxTaps] = {};
  int n = 0;
  int divisor = 1;
};

// Taps that already carry their normalisation, which is why the float passes take no divisor.
struct FloatKernel {
  float taps[kMaxTaps] = {};
  int n = 0;
};

// A pass that does not run has no kernel.
template <class K>
const K* passOf(const std::optional<K>& k) {
  // The pointer refers into the optional itself, so the optional must outlive each use; callers
  // keep it in a local variable until smoothing is done.
  return k ? &*k : nullptr;
}

// Taps are truncated from a Gaussian with peak 512 and summed as they are made. For sigma 1 they
// are 0, 5, 69, 310, 512, 310, 69, 5, 0 and the divisor is 1280. The length stays nine whatever
// the sigma, so a large sigma gives a cut-off, flatter kernel.
IntKernel nineTap(float sigma) {
  IntKernel k;
  k.n = 9;
  k.divisor = 0;
  const float s2 = sigma * sigma;
  for (int i = 0; i < 9; ++i) {
    const double d = i - 4;
    k.taps[i] = static_cast<int>(512.0 * std::exp(-d * d / (2.0 * s2)));
    k.divisor += k.taps[i];
  }
  return k;
}

std::optional<IntKernel> nineTapPass(float sigma) {
  return runs(sigma) ? std::optional<IntKernel>(nineTap(sigma)) : std::nullopt;
}

// Copies the table row into the kernel, so the result has the same form as a computed one and can
// go through the same templates.
std::optional<FloatKernel> sevenTapPass(float sigma) {
  if (!runs(sigma)) return std::nullopt;
  FloatKernel k;
  k.n = 7;
  std::copy_n(gauss7KernelForSigma(sigma), 7, k.taps);
  return k;
}

// trunc(factor * sigma), held below any length the clamps let through.
int scaledLength(float factor, float sigma) { return static_cast<int>(std::min(factor * sigma, 64.0f)); }

// The caller chooses n, which must not exceed kMaxTaps because computeGauss writes n taps into the
// fixed array.
std::optional<IntKernel> integerPass(int n, float sigma) {
  if (!runs(sigma)) return std::nullopt;
  IntKernel k;
  k.n = n;
  k.divisor = computeGauss(k.taps, n, sigma);
  return k;
}

// These overloads let the smoothing template call one name for each sample type. The anchor n / 2
// is the centre tap of an odd kernel, so the source and destination pointers must address the same
// sample position, with n / 2 readable samples on both sides.
void columnPass(const unsigned char* s, int ss, unsigned char* d, int ds, Size roi, const IntKernel& k) {
  imaging::filterColumn(s, ss, d, ds, roi, k.taps, k.n, k.n / 2, k.divisor);
}
void columnPass(const short* s, int ss, short* d, int ds, Size roi, const IntKernel& k) {
  imaging::filterColumn(s, ss, d, ds, roi, k.taps, k.n, k.n / 2, k.divisor);
}
void columnPass(const float* s, int ss, float* d, int ds, Size roi, const FloatKernel& k) {
  imaging::filterColumn(s, ss, d, ds, roi, k.taps, k.n, k.n / 2);
}
void rowPass(const unsigned char* s, int ss, unsigned char* d, int ds, Size roi, const IntKernel& k) {
  imaging::filterRow(s, ss, d, ds, roi, k.taps, k.n, k.n / 2, k.divisor);
}
void rowPass(const short* s, int ss, short* d, int ds, Size roi, const IntKernel& k) {
  imaging::filterRow(s, ss, d, ds, roi, k.taps, k.n, k.n / 2, k.divisor);
}
void rowPass(const float* s, int ss, float* d, int ds, Size roi, const FloatKernel& k) {
  imaging::filterRow(s, ss, d, ds, roi, k.taps, k.n, k.n / 2);
}

// Every pass that runs fits the plane along its axis.
template <class K>
bool fits(ImSize s, const K* ky, const K* kx) {
  // With height equal to n, one row remains between the two borders; anything smaller would give
  // the filter an empty or negative region.
  return (!ky || s.height >= ky->n) && (!kx || s.width >= kx->n);
}

// The w x h samples at a and at b share no byte; a filter reading one while writing the other
// would otherwise read its own results.
template <class T>
bool apart(const T* a, int stepA, const T* b, int stepB, ImSize s) {
  // Compares whole spans from the first sample to the end of the last row, so two regions lying
  // side by side in the same rows of one image count as overlapping. Spans that merely touch are
  // apart, as is everything when the size is empty. Addresses are compared as integers because
  // ordering pointers into unrelated blocks is not defined by the language.
  if (isEmpty(s)) return true;
  auto span = [&](const T* p, int step) {
    const auto lo = reinterpret_cast<std::uintptr_t>(p);
    return std::pair(lo, lo + static_cast<std::uintptr_t>(s.height - 1) * step + s.width * sizeof(T));
  };
  const auto [a0, a1] = span(a, stepA);
  const auto [b0, b1] = span(b, stepB);
  return a1 <= b0 || b1 <= a0;
}

// Plane i of dst is plane i of src itself (in place) or shares nothing with any source plane.
template <class T>
bool inPlaceOrApart(const ImPlane3<T>& src, const ImPlane3<T>& dst) {
  // All nine pairs are tested, since writing plane 0 of dst must not disturb plane 1 or 2 of src
  // before they are read. Planes that are the same blocks in another order are therefore refused.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!(i == j && dst.plane(i) == src.plane(j) && dst.step == src.step) &&
          !apart(dst.plane(i), dst.step, src.plane(j), src.step, src.size))
        return false;
  return true;
}

// Used for temporaries, which must not touch any of the three planes, as each plane is filtered
// through them in turn.
template <class T>
bool apartFromPlanes(const T* p, int step, const ImPlane3<T>& planes) {
  for (int i = 0; i < 3; ++i)
    if (!apart(p, step, planes.plane(i), planes.step, planes.size)) return false;
  return true;
}

// The vertical pass from src into tmp (its outer rows taking src's rows) or a copy of src,
// then the horizontal pass from tmp into dst's inset columns or a copy of tmp. dst may be src.
template <class T, class K>
void smooth(const T* src, int srcStep, T* tmp, int tmpStep, T* dst, int dstStep, ImSize size, const K* ky,
            const K* kx) {
  const int w = size.width, h = size.height;
  if (isEmpty(size)) return;
  // The top and bottom n / 2 rows cannot be filtered vertically, but the horizontal pass reads
  // every row of tmp, so they are filled from src first. With nine taps, rows 0..3 and the last
  // four are copied and the rest are filtered.
  if (ky) {
    const int a = ky->n / 2;
    imaging::copy(src, srcStep, tmp, tmpStep, {w, a});
    imaging::copy(imaging::rowAt(src, srcStep, h - a), srcStep, imaging::rowAt(tmp, tmpStep, h - a), tmpStep, {w, a});
    columnPass(imaging::rowAt(src, srcStep, a), srcStep, imaging::rowAt(tmp, tmpStep, a), tmpStep, {w, h - 2 * a}, *ky);
  } else {
    // Without a vertical pass tmp still needs the full plane: when dst is src, the horizontal pass
    // would otherwise read samples it has just overwritten.
    imaging::copy(src, srcStep, tmp, tmpStep, {w, h});
  }
  // The outer n / 2 columns of dst are not written. In place they keep the original samples,
  // without the vertical smoothing that their neighbours received.
  if (kx) {
    const int a = kx->n / 2;
    rowPass(tmp + a, tmpStep, dst + a, dstStep, {w - 2 * a, h}, *kx);
  } else {
    imaging::copy(tmp, tmpStep, dst, dstStep, {w, h});
  }
}

// One plane in place, through the caller's temporary or, when tmp is null, an own one.
template <class T, class K>
int smoothPlane(ImPlane<T>& plane, const K* ky, const K* kx, ImPlane<T>* tmp) {
  const ImSize s = plane.size;
  // Everything is checked before any allocation or write, so a return of 0 leaves the plane as it
  // was. A caller's temporary must be large enough and must not overlap the plane.
  if (!fits(s, ky, kx) || !planeCovers(plane, s.width, s.height) ||
      (tmp && (!planeCovers(*tmp, s.width, s.height) || !apart(plane.data, plane.step, tmp->data, tmp->step, s))))
    return 0;
  ImPlane<T> own;
  // The guard is declared after the plane it frees, so it is destroyed first and releases the
  // block on every exit, an exception included. With a caller's temporary, own stays empty and the
  // caller's block is not touched.
  PlaneRelease<ImPlane<T>> release(own);
  if (!tmp) {
    allocPlane(own, s.width, s.height);
    tmp = &own;
  }
  smooth(plane.data, plane.step, tmp->data, tmp->step, plane.data, plane.step, s, ky, kx);
  return 1;
}

// Returns 0 when neither axis runs, before the plane or the temporary is looked at. With one axis
// running, the other is replaced by a copy and the result is 1.
template <class T>
int nineTapPlane(ImPlane<T>& plane, float sigmaX, float sigmaY, ImPlane<T>* tmp) {
  if (!runs(sigmaX) && !runs(sigmaY)) return 0;
  const auto kx = nineTapPass(sigmaX), ky = nineTapPass(sigmaY);
  return smoothPlane(plane, passOf(ky), passOf(kx), tmp);
}

// Plane k with its own sigmas, one after another through one temporary (own when null).
template <class T>
int nineTapPlanes(ImPlane3<T>& planes, const float sigmaX[3], const float sigmaY[3], ImPlane<T>* tmp,
                  bool zeroWhenIdle) {
  if (!sigmaX || !sigmaY) return 0;
  // With zeroWhenIdle set, six idle sigmas end the call with 0. Without it the call goes on,
  // copies each plane out and back unchanged, and returns 1.
  if (zeroWhenIdle && std::none_of(sigmaX, sigmaX + 3, runs) && std::none_of(sigmaY, sigmaY + 3, runs)) return 0;
  const ImSize s = planes.size;
  std::optional<IntKernel> kx[3], ky[3];
  // Kernels for all three planes are built and measured before the first plane is smoothed, so a
  // kernel too long for the third plane cannot leave the first two already filtered.
  for (int i = 0; i < 3; ++i) {
    kx[i] = nineTapPass(sigmaX[i]);
    ky[i] = nineTapPass(sigmaY[i]);
    if (!fits(s, passOf(ky[i]), passOf(kx[i]))) return 0;
  }
  if (!planeCovers(planes, s.width, s.height) ||
      (tmp && (!planeCovers(*tmp, s.width, s.height) || !apartFromPlanes(tmp->data, tmp->step, planes))))
    return 0;
  ImPlane<T> own;
  PlaneRelease<ImPlane<T>> release(own);
  if (!tmp) {
    allocPlane(own, s.width, s.height);
    tmp = &own;
  }
  for (int i = 0; i < 3; ++i)
    smooth(planes.plane(i), planes.step, tmp->data, tmp->step, planes.plane(i), planes.step, s, passOf(ky[i]),
           passOf(kx[i]));
  return 1;
}

// Clearing the low bit and adding 3 gives an odd length, and both clamp bounds are odd too. Sigma
// 1.5 gives trunc(4.5) = 4 and so 7 taps; sigma 0.5 gives 3, raised to 5; from sigma 5 upwards the
// length is 17.
FloatKernel planesKernel(float sigma) {
  FloatKernel k;
  k.n = std::clamp((scaledLength(3.0f, sigma) & ~1) + 3, 5, kMaxTaps);
  computeGauss(k.taps, k.n, sigma);
  return k;
}

// ---- Medians ----

struct MedianMask {
  // The window is 2 * radius + 1 samples across; with cross set, only its middle row and column
  // take part.
  int radius;
  bool cross;
};

// Codes 1 and 2 are the 3x3 cross and the full 3x3 square, 3 is 5x5 and 4 is 7x7. Any other code
// means no filtering, which callers treat as success and not as an error.
std::optional<MedianMask> maskForCode(int code) {
  switch (code) {
    case 1:
      return MedianMask{1, true};
    case 2:
      return MedianMask{1, false};
    case 3:
      return MedianMask{2, false};
    case 4:
      return MedianMask{3, false};
    default:
      return std::nullopt;
  }
}

// Leaves at least one sample whose whole mask lies inside the plane; radius 3 therefore needs 7 x
// 7 or more.
bool maskFits(ImSize s, MedianMask m) { return s.width > 2 * m.radius && s.height > 2 * m.radius; }

// The median of the unfiltered copy `from` into the region of `plane` whose masks lie inside.
template <class T>
void medianInterior(const ImPlane<T>& from, ImPlane<T>& plane, MedianMask m) {
  // Both pointers start r rows down and r columns in, and the region shrinks by 2r each way. The
  // r-wide border of plane is not written and keeps its former values. The two planes must be
  // separate blocks, or the median would read its own results.
  const int r = m.radius, n = 2 * r + 1;
  const Size roi{plane.size.width - 2 * r, plane.size.height - 2 * r};
  const T* s = from.row(r) + r;
  T* d = plane.row(r) + r;
  const imaging::Status st = m.cross ? imaging::filterMedianCross(s, from.step, d, plane.step, roi, n)
                                     : imaging::filterMedian(s, from.step, d, plane.step, roi, {n, n});
  // Raising the failed allocation as an exception lets the release guards of the callers free
  // their temporaries on the way out.
  if (st == imaging::errMemAlloc) throw MemoryException();
}

// On success tmp holds the unfiltered plane, even for a code that selects no mask, so a caller can
// use it as the original afterwards.
template <class T>
int medianWithTmp(ImPlane<T>& plane, int code, ImPlane<T>& tmp) {
  const auto m = maskForCode(code);
  if ((m && !maskFits(plane.size, *m)) || !planeCovers(plane, plane.size.width, plane.size.height)) return 0;
  if (tmp.data && tmp.data == plane.data) return 0;  // re-sizing tmp would release the plane's block
  copyPlane(plane, tmp);
  if (m) medianInterior(tmp, plane, *m);
  return 1;
}

template <class T>
int medianOwnTmp(ImPlane<T>& plane, int code) {
  const auto m = maskForCode(code);
  // An idle code succeeds before the plane is examined, so here even an unusable plane returns 1.
  if (!m) return 1;
  if (!maskFits(plane.size, *m) || !planeCovers(plane, plane.size.width, plane.size.height)) return 0;
  ImPlane<T> tmp;
  PlaneRelease<ImPlane<T>> release(tmp);
  copyPlane(plane, tmp);
  medianInterior(tmp, plane, *m);
  return 1;
}

// A float plane through the 16-bit planes q (its quantised copy, filtered) and tmp.
void medianQuantised(ImPlane<float>& plane, MedianMask m, ImPlane<short>& q, ImPlane<short>& tmp) {
  // The float samples are converted, filtered as 16-bit values and converted back over the whole
  // plane. The border that the median skips thus passes through the 16-bit conversion too, and
  // fractions or values that this type cannot hold do not survive there either.
  convertPlane(plane, q);
  copyPlane(q, tmp);
  medianInterior(tmp, q, m);
  convertPlane(q, plane);
}

}  // namespace

// Writes taps with peak 512 around index n / 2 and returns their sum, meant as the filter divisor.
// For n = 5 and sigma 2 the taps are 310, 451, 512, 451, 310 and the sum is 2034. A sigma that is
// not positive gives a single 512 at the centre, which also avoids dividing by zero; null taps or
// n below 1 return 0 and write nothing.
int computeGauss(int* taps, int n, float sigma) {
  if (!taps || n < 1) return 0;
  const double s = sigma;
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    const double d = i - n / 2;
    taps[i] = sigma > 0.0f ? static_cast<int>(512.0 * std::exp(-0.5 * d * d / (s * s))) : (i == n / 2 ? 512 : 0);
    sum += taps[i];
  }
  return sum;
}

// Same shape as the integer version, but divided by the sum at the end. The centre tap is 1 before
// that division whatever the sigma, so the sum is at least 1 and cannot be zero.
void computeGauss(float* taps, int n, float sigma) {
  if (!taps || n < 1) return;
  const double s = sigma;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const double d = i - n / 2;
    taps[i] = sigma > 0.0f ? static_cast<float>(std::exp(-0.5 * d * d / (s * s))) : (i == n / 2 ? 1.0f : 0.0f);
    sum += taps[i];
  }
  for (int i = 0; i < n; ++i) taps[i] /= sum;
}

// Returns a pointer into the static table, which the caller must not free. Sigma 1.5 gives (1.5 -
// 0.54) * 10 = 9.6 and so row 9, the Gaussian of sigma 1.4. The clamp is applied while the value
// is still a double, because converting an out-of-range double to int is undefined; sigmas beyond
// the table use its first or last row.
const float* gauss7KernelForSigma(float sigma) {
  const double row = std::trunc((static_cast<double>(sigma) - 0.54) * 10.0);
  return kGauss7[static_cast<int>(std::clamp(row, 0.0, 19.0))];
}

// Returns 1 even when neither sigma runs; the plane is then copied to a temporary and back
// unchanged. Sizes are tested only against the passes that run.
int gauss7Filter_32f(ImPlane<float>& plane, float sigmaX, float sigmaY) {
  const auto kx = sevenTapPass(sigmaX), ky = sevenTapPass(sigmaY);
  return smoothPlane(plane, passOf(ky), passOf(kx), static_cast<ImPlane<float>*>(nullptr));
}

// Unlike the in-place filters, this one needs three separate planes and gives no sign when it
// refuses the arguments. Only the part of dst at least 8 samples from each edge is written, so the
// caller must fill the border if it is needed; a 17 x 17 plane yields one sample.
void gauss17FilterByType_32f(const ImPlane<float>& src, ImPlane<float>& dst, int type, ImPlane<float>& tmp) {
  if (type < 1 || type > 5) return;
  const int w = src.size.width, h = src.size.height;
  if (w < kMaxTaps || h < kMaxTaps || !planeCovers(src, w, h) || !planeCovers(dst, w, h) || !planeCovers(tmp, w, h) ||
      !apart(src.data, src.step, tmp.data, tmp.step, src.size) ||
      !apart(dst.data, dst.step, tmp.data, tmp.step, src.size) ||
      !apart(src.data, src.step, dst.data, dst.step, src.size))
    return;
  const float* k = kGauss17[type - 1];
  // The vertical pass covers the full width, since the horizontal pass reads 8 columns beyond each
  // side of its output. Rows of tmp outside 8..h-9 are neither written nor read.
  imaging::filterColumn(src.row(8), src.step, tmp.row(8), tmp.step, {w, h - 16}, k, kMaxTaps, 8);
  imaging::filterRow(tmp.row(8) + 8, tmp.step, dst.row(8) + 8, dst.step, {w - 16, h - 16}, k, kMaxTaps, 8);
}

int guass9Filter(ImPlane<short>& plane, float sigmaX, float sigmaY, ImPlane<short>& tmp) {
  return nineTapPlane(plane, sigmaX, sigmaY, &tmp);
}
int guass9Filter(ImPlane<unsigned char>& plane, float sigmaX, float sigmaY) {
  return nineTapPlane(plane, sigmaX, sigmaY, static_cast<ImPlane<unsigned char>*>(nullptr));
}
int guass9Filter(ImPlane<unsigned char>& plane, float sigmaX, float sigmaY, ImPlane<unsigned char>& tmp) {
  return nineTapPlane(plane, sigmaX, sigmaY, &tmp);
}
int guass9Filter(ImPlane<short>& plane, float sigmaX, float sigmaY) {
  return nineTapPlane(plane, sigmaX, sigmaY, static_cast<ImPlane<short>*>(nullptr));
}

// Filters only the first plane of src into dst, leaving src intact.
int guass9Filter(const ImPlane3<unsigned char>& src, float sigmaX, float sigmaY, ImPlane<unsigned char>& dst,
                 ImPlane<unsigned char>& tmp) {
  const ImSize s = src.size;
  if (!planeCovers(src, s.width, s.height) || !planeCovers(dst, s.width, s.height) ||
      !apart(src.p0, src.step, dst.data, dst.step, s))
    return 0;
  // When neither axis runs, dst still receives a plain copy, but the result is 0, the same value
  // as for refused arguments. The temporary is not checked on this path because it is not used.
  if (!runs(sigmaX) && !runs(sigmaY)) {
    if (!isEmpty(s)) imaging::copy(src.p0, src.step, dst.data, dst.step, {s.width, s.height});
    return 0;
  }
  const auto kx = nineTapPass(sigmaX), ky = nineTapPass(sigmaY);
  if (!fits(s, passOf(ky), passOf(kx)) || !planeCovers(tmp, s.width, s.height) ||
      !apart(src.p0, src.step, tmp.data, tmp.step, s) || !apart(dst.data, dst.step, tmp.data, tmp.step, s))
    return 0;
  smooth(src.p0, src.step, tmp.data, tmp.step, dst.data, dst.step, s, passOf(ky), passOf(kx));
  return 1;
}

int guass9Filter3P(ImPlane3<unsigned char>& planes, const float sigmaX[3], const float sigmaY[3],
                   ImPlane<unsigned char>& tmp) {
  // Passing false makes this 8-bit form return 1 even when all six sigmas are idle, whereas the
  // 16-bit forms return 0 then.
  return nineTapPlanes(planes, sigmaX, sigmaY, &tmp, false);
}
int guass9Filter3P(ImPlane3<short>& planes, const float sigmaX[3], const float sigmaY[3]) {
  return nineTapPlanes(planes, sigmaX, sigmaY, static_cast<ImPlane<short>*>(nullptr), true);
}
int guass9Filter3P(ImPlane3<short>& planes, const float sigmaX[3], const float sigmaY[3], ImPlane<short>& tmp) {
  return nineTapPlanes(planes, sigmaX, sigmaY, &tmp, true);
}

int guassFilter(ImPlane<float>& plane, float sigmaX, float sigmaY) {
  if (!runs(sigmaX) && !runs(sigmaY)) return 0;
  // The two axes use different length rules, both giving odd numbers from 5 to 17. For sigma 2,
  // trunc(4 * 2) = 8 becomes 8 + 3 = 11 taps vertically and 8 | 1 = 9 horizontally.
  const auto ky = integerPass(std::clamp((scaledLength(4.0f, sigmaY) & ~1) + 3, 5, kMaxTaps), sigmaY);
  const auto kx = integerPass(std::clamp(scaledLength(4.0f, sigmaX) | 1, 5, kMaxTaps), sigmaX);
  const ImSize s = plane.size;
  if (!fits(s, passOf(ky), passOf(kx)) || !planeCovers(plane, s.width, s.height)) return 0;
  ImPlane<short> first, second;
  PlaneRelease<ImPlane<short>> releaseFirst(first), releaseSecond(second);
  // Both temporaries exist before the float plane is converted or changed, so a failed allocation
  // leaves it untouched.
  allocPlane(first, s.width, s.height);
  allocPlane(second, s.width, s.height);
  convertPlane(plane, first);
  smooth(first.data, first.step, second.data, second.step, first.data, first.step, s, passOf(ky), passOf(kx));
  convertPlane(first, plane);
  // The result is the larger half-length of the passes that ran, not a plain 1: sigma 2 on both
  // axes gives 11 and 9 taps and returns 5. This is the widest border that a pass left unfiltered.
  return std::max(ky ? ky->n / 2 : 0, kx ? kx->n / 2 : 0);
}

int guassFilter(const ImPlane3<float>& src, ImPlane3<float>& dst, float sigma, ImPlane<float>& tmp) {
  // An idle sigma returns 0 without copying src to dst, so a caller using separate planes must not
  // expect dst to be filled.
  if (!runs(sigma)) return 0;
  const FloatKernel k = planesKernel(sigma);
  const ImSize s = src.size;
  if (!fits(s, &k, &k) || !planeCovers(src, s.width, s.height) || !planeCovers(dst, s.width, s.height) ||
      !planeCovers(tmp, s.width, s.height) || !inPlaceOrApart(src, dst) || !apartFromPlanes(tmp.data, tmp.step, src) ||
      !apartFromPlanes(tmp.data, tmp.step, dst))
    return 0;
  // The planes go one after another because they share a single temporary.
  for (int i = 0; i < 3; ++i) smooth(src.plane(i), src.step, tmp.data, tmp.step, dst.plane(i), dst.step, s, &k, &k);
  return 1;
}

int guassFilter(const ImPlane3<float>& src, ImPlane3<float>& dst, float sigma) {
  if (!runs(sigma)) return 0;
  const FloatKernel k = planesKernel(sigma);
  const ImSize s = src.size;
  if (!fits(s, &k, &k) || !planeCovers(src, s.width, s.height) || !planeCovers(dst, s.width, s.height) ||
      !inPlaceOrApart(src, dst))
    return 0;
  ImPlane3<float> tmp;
  PlaneRelease<ImPlane3<float>> release(tmp);
  // One temporary plane for each image plane, so the parallel iterations do not overwrite each
  // other's vertical results. The overlap test above matters here as well: it keeps one iteration
  // from writing a plane that another is still reading.
  allocPlanes3(tmp, s.width, s.height);
  // Each iteration touches only plane i of the three records; nothing in it throws.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < 3; ++i) smooth(src.plane(i), src.step, tmp.plane(i), tmp.step, dst.plane(i), dst.step, s, &k, &k);
  return 1;
}

int medianFilterBySize(ImPlane<unsigned char>& plane, int code) { return medianOwnTmp(plane, code); }
int medianFilterBySize(ImPlane<unsigned char>& plane, int code, ImPlane<unsigned char>& tmp) {
  return medianWithTmp(plane, code, tmp);
}
int medianFilterBySize(ImPlane<short>& plane, int code) { return medianOwnTmp(plane, code); }
int medianFilterBySize(ImPlane<short>& plane, int code, ImPlane<short>& tmp) { return medianWithTmp(plane, code, tmp); }

int medianFilterBySize(ImPlane<float>& plane, int code) {
  const auto m = maskForCode(code);
  if (!m) return 1;
  if (!maskFits(plane.size, *m) || !planeCovers(plane, plane.size.width, plane.size.height)) return 0;
  ImPlane<short> q, tmp;
  PlaneRelease<ImPlane<short>> releaseQ(q), releaseTmp(tmp);
  // Allocating both 16-bit planes first means that running out of memory here leaves the float
  // plane unchanged.
  allocPlane(q, plane.size.width, plane.size.height);
  allocPlane(tmp, plane.size.width, plane.size.height);
  medianQuantised(plane, *m, q, tmp);
  return 1;
}

int medianFilterBySize(ImPlane3<short>& planes, int code) {
  const auto m = maskForCode(code);
  if (!m) return 1;
  const ImSize s = planes.size;
  if (!maskFits(s, *m) || !planeCovers(planes, s.width, s.height)) return 0;
  ImPlane<short> tmp;
  PlaneRelease<ImPlane<short>> release(tmp);
  allocPlane(tmp, s.width, s.height);
  for (int i = 0; i < 3; ++i) {
    // A view of the caller's memory, not a copy: the median writes straight into the three-plane
    // record, and no release guard may be attached to it.
    ImPlane<short> plane{planes.plane(i), planes.step, s};
    copyPlane(plane, tmp);
    medianInterior(tmp, plane, *m);
  }
  return 1;
}

// Both 16-bit planes are allocated before the first float plane changes.
int medianFilterBySize(ImPlane3<float>& planes, const int codes[3]) {
  if (!codes) return 0;
  const ImSize s = planes.size;
  std::optional<MedianMask> m[3];
  // Each plane has its own code, and one mask that does not fit refuses the whole call before any
  // plane is changed.
  for (int i = 0; i < 3; ++i) {
    m[i] = maskForCode(codes[i]);
    if (m[i] && !maskFits(s, *m[i])) return 0;
  }
  if (!m[0] && !m[1] && !m[2]) return 1;
  if (!planeCovers(planes, s.width, s.height)) return 0;
  ImPlane<short> q, tmp;
  PlaneRelease<ImPlane<short>> releaseQ(q), releaseTmp(tmp);
  allocPlane(q, s.width, s.height);
  allocPlane(tmp, s.width, s.height);
  for (int i = 0; i < 3; ++i) {
    // A plane without a mask is skipped entirely, so its float values are not rounded through the
    // 16-bit conversion.
    if (!m[i]) continue;
    ImPlane<float> plane{planes.plane(i), planes.step, s};
    medianQuantised(plane, *m[i], q, tmp);
  }
  return 1;
}
