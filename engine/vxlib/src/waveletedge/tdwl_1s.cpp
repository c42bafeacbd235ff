/*
 * Enhances or denoises 16-bit planes by splitting off a Gaussian base, filtering the remaining
 * detail with oriented kernel pairs and adding back the even responses scaled by a local gain. The
 * single-plane and three-plane entries run the same loop per orientation: responses, energy, gain
 * term, clamp, accumulate. Each step overwrites scratch planes that the next one reads, so the
 * order is fixed. The low/high split helpers separate float planes in place and do not take part
 * in that loop.
 */
#include "vxlib/waveletedge/tdwl_1s.h"

#include <algorithm>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/filter2d.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_work.h"

const float tdwlScaleSigmas[4] = {6.0f, 3.0f, 1.5f, 0.75f};

namespace {

using tdwl_work::origin;
using tdwl_work::rect;

// Fields are kernels, side, centre and pair count; the count bounds the orientation loops, so it
// must match the length of the kernel table.
const TdwlBank kBank7{tdwlEvenOddKernels7, 7, 3, 4};
const TdwlBank kBank9{tdwlEvenOddKernels9, 9, 4, 8};

// src -= low over whole planes of one size.
void subtractLow(const ImPlane<float>& src, const ImPlane<float>& low) {
  // Source and destination are the same plane, so src itself becomes the high-pass part.
  imaging::sub(src.data, src.step, low.data, low.step, src.data, src.step, toSize(src.size));
}

// These overloads let one loop allocate scratch planes of either kind.
template <class T>
void allocLike(ImPlane<T>& p, ImSize s) {
  allocPlane(p, s.width, s.height);
}

template <class T>
void allocLike(ImPlane3<T>& p, ImSize s) {
  allocPlanes3(p, s.width, s.height);
}

// Both sides must exceed 16, which leaves a working rectangle of at least 1 x 1; at 17 x 17
// exactly one pixel is filtered.
bool enoughToFilter(ImSize s) { return s.width > 2 * kTdwlMargin && s.height > 2 * kTdwlMargin; }

}  // namespace

const TdwlBank* tdwlBank(int orientations) {
  if (orientations == 4) return &kBank7;
  if (orientations == 8) return &kBank9;
  return nullptr;
}

ImRect tdwlWorkRect(ImSize size) {
  return ImRect(kTdwlMargin, kTdwlMargin, size.width - 2 * kTdwlMargin, size.height - 2 * kTdwlMargin);
}

void tdwlResponses(const ImPlane<float>& x, const TdwlBank& bank, int o, const ImPlane<float>& even,
                   const ImPlane<float>& odd) {
  // Filtering starts 8 pixels in, so even the 9 x 9 kernel, which reaches 4 pixels from its
  // centre, stays inside the plane.
  const imaging::Size roi = rect(x.size), k{bank.size, bank.size};
  imaging::filter2D(origin(x), x.step, origin(even), even.step, roi, bank.even(o), k, bank.anchor, bank.anchor);
  imaging::filter2D(origin(x), x.step, origin(odd), odd.step, roi, bank.odd(o), k, bank.anchor, bank.anchor);
}

void tdwlEnergy(const ImPlane<float>& even, const ImPlane<float>& odd, const ImPlane<float>& energy) {
  const imaging::Size roi = rect(even.size);
  // The even plane must keep its sign, since tdwlAccumulate later multiplies it by the gain; the
  // odd plane can be spent.
  imaging::abs(origin(even), even.step, origin(energy), energy.step, roi);
  imaging::absInPlace(origin(odd), odd.step, roi);
  imaging::addInPlace(origin(odd), odd.step, origin(energy), energy.step, roi);
}

void tdwlGainTerm(const ImPlane<float>& energy, float noise, float divisor, float k) {
  const imaging::Size roi = rect(energy.size);
  imaging::addC(-noise, origin(energy), energy.step, roi);
  // The floor on the denominator keeps the factor finite for a zero noise level. With noise 10,
  // divisor 2 and k = 1, an energy of 30 gives 20 / 20 = 1.
  imaging::mulC(k / std::max(1e-15f, noise * divisor), origin(energy), energy.step, roi);
}

void tdwlClampGain(const ImPlane<float>& gain, float lower, float upper) {
  const imaging::Size roi = rect(gain.size);
  // Lifts the negative terms of below-noise energy to lower, which is thus the gain given to flat
  // areas.
  imaging::thresholdLT(origin(gain), gain.step, roi, lower);
  imaging::thresholdGT(origin(gain), gain.step, roi, upper);
}

void tdwlAccumulate(const ImPlane<float>& gain, const ImPlane<float>& even, const ImPlane<float>& base) {
  // Adds gain * even to base, so base has to be initialised before the first orientation.
  imaging::addProduct(origin(gain), gain.step, origin(even), even.step, origin(base), base.step, rect(gain.size));
}

// Splits three planes in place: dst receives the smoothed planes and src is left with what
// smoothing removed, so the two add up to the input apart from float rounding. Planes of unequal
// size give 0 with nothing written.
int guassLPFHPF(ImPlane3<float>& src, ImPlane3<float>& dst, float sigma) {
  if (!(src.size == dst.size)) return 0;
  for (int k = 0; k < 3; ++k) imaging::copy(src.plane(k), src.step, dst.plane(k), dst.step, toSize(src.size));
  guassFilter(src, dst, sigma);
  // Each iteration touches only its own plane; nothing in it throws.
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 0; k < 3; ++k) subtractLow(planeOf(src, k), planeOf(dst, k));
  return 1;
}

// Does the same split without the parallel loop and smooths through the caller's tmp.
int guassLPFHPFSerial(ImPlane3<float>& src, ImPlane3<float>& dst, ImPlane<float>& tmp, float sigma) {
  if (!(src.size == dst.size)) return 0;
  for (int k = 0; k < 3; ++k) imaging::copy(src.plane(k), src.step, dst.plane(k), dst.step, toSize(src.size));
  guassFilter(src, dst, sigma, tmp);
  for (int k = 0; k < 3; ++k) subtractLow(planeOf(src, k), planeOf(dst, k));
  return 1;
}

int guassLPFHPF_C1(ImPlane<float>& src, ImPlane<float>& low, float sigma) {
  // The copy comes first because the Gaussian works in place on low, while src must stay intact
  // until the subtraction.
  copyPlane(src, low);
  guassFilter(low, sigma, sigma);
  subtractLow(src, low);
  return 1;
}

int tdwledgeSerial_16s_C1IR(ImPlane<short>& plane, const float sigma[2], int medianCode, float offset, float gain,
                            float upper, float lower, int orientations) {
  const TdwlBank* bank = tdwlBank(orientations);
  const ImSize s = plane.size;
  // Besides unusable input, this refuses a practically zero offset combined with a gain below 0.5.
  // Nothing has been allocated or changed at this point.
  if (!bank || !plane.data || !enoughToFilter(s) || (offset < 1e-20f && gain < 0.5f)) return 0;
  // Below 0.2 the smoothing is skipped and the plane itself is filtered as detail.
  const bool withBase = sigma[0] >= 0.2f;

  // The planes are declared before their release guards, so the guards run first and free them on
  // any exit, including a failed allocation halfway through.
  ImPlane<short> base, detail, tmp;
  ImPlane<float> x, acc, even, odd, weight;
  PlaneRelease<ImPlane<short>> r0(base), r1(detail), r2(tmp);
  PlaneRelease<ImPlane<float>> r3(x), r4(acc), r5(even), r6(odd), r7(weight);
  for (ImPlane<short>* p : {&base, &detail, &tmp}) allocLike(*p, s);
  for (ImPlane<float>* p : {&x, &acc, &even, &odd, &weight}) allocLike(*p, s);

  // From here on nothing allocates: the median and the Gaussian work through `tmp`.
  if (medianCode > 0 && medianCode < 5) medianFilterBySize(plane, medianCode, tmp);
  if (withBase) {
    copyPlane(plane, base);
    guass9Filter(base, sigma[0], sigma[1], tmp);
    // Formed in 16 bits with scale factor 0, that is, unscaled; detail is reused later to hold the
    // filtered result.
    imaging::subScaled(plane.data, plane.step, base.data, base.step, detail.data, detail.step, toSize(s), 0);
    convertPlane(detail, x);
  } else {
    convertPlane(plane, x);
  }
  // Clears the whole plane, not just the rectangle, because each orientation adds to it and the
  // base path later converts all of it.
  setPlane(0.0f, acc);
  for (int o = 0; o < bank->pairs; ++o) {
    tdwlResponses(x, *bank, o, even, odd);
    // Weight holds first the energy, then the gain of this orientation; the even response is left
    // untouched for the last step.
    tdwlEnergy(even, odd, weight);
    tdwlGainTerm(weight, offset, gain, 1.0f);
    tdwlClampGain(weight, lower, upper);
    tdwlAccumulate(weight, even, acc);
  }

  const imaging::Size roi = rect(s);
  // Either way only the working rectangle is written back, so the 8-pixel border keeps the input,
  // after the median if one ran.
  if (!withBase) {
    imaging::convert(origin(acc), acc.step, origin(plane), plane.step, roi);
  } else {
    convertPlane(acc, detail);
    imaging::addScaled(origin(detail), detail.step, origin(base), base.step, origin(plane), plane.step, roi, 0);
  }
  return 1;
}

// Three-plane variant: the planes share one gain per orientation, so detail found in one of them
// steers all three alike.
int tdwldnEdgePlain_32f_P3(ImPlane3<short>& planes, const float sigma[2], int medianCode, const float offset[3],
                           const float gain[3], float upper, float lower, int orientations) {
  const TdwlBank* bank = tdwlBank(orientations);
  const ImSize s = planes.size;
  if (!bank || !planes.p0 || !enoughToFilter(s)) return 0;
  // Either sigma is enough to switch the smoothing on here, whereas the single-plane entry looks
  // at the first alone.
  const bool withBase = sigma[0] >= 0.2f || sigma[1] >= 0.2f;

  ImPlane3<short> detail, base;
  ImPlane3<float> x, acc, even;
  ImPlane<short> tmp;
  ImPlane<float> odd, energy, weight;
  PlaneRelease<ImPlane3<short>> r0(detail), r1(base);
  PlaneRelease<ImPlane3<float>> r2(x), r3(acc), r4(even);
  PlaneRelease<ImPlane<short>> r5(tmp);
  PlaneRelease<ImPlane<float>> r6(odd), r7(energy), r8(weight);
  for (ImPlane3<short>* p : {&detail, &base}) allocLike(*p, s);
  for (ImPlane3<float>* p : {&x, &acc, &even}) allocLike(*p, s);
  allocLike(tmp, s);
  for (ImPlane<float>* p : {&odd, &energy, &weight}) allocLike(*p, s);

  // The median allocates its own temporary before it writes; the Gaussian works through
  // `tmp`, so nothing allocates once the planes have changed.
  if (medianCode > 0 && medianCode < 5) medianFilterBySize(planes, medianCode);
  if (!withBase) {
    convertPlanes3(planes, x);
    setPlanes3(0.0f, acc);
  } else {
    copyPlane(planes, base);
    const float sx[3] = {sigma[0], sigma[0], sigma[0]}, sy[3] = {sigma[1], sigma[1], sigma[1]};
    guass9Filter3P(base, sx, sy, tmp);
    // The accumulator starts from the base, so the gained responses are added to it in float and
    // converted to 16 bits only once at the end.
    convertPlanes3(base, acc);
    for (int k = 0; k < 3; ++k)
      imaging::subScaled(planes.plane(k), planes.step, base.plane(k), base.step, detail.plane(k), detail.step,
                         toSize(s), 0);
    convertPlanes3(detail, x);
  }

  // Scales each plane's term so that their sum is a mean: terms of 0.9, 0.3 and 0.3 give a weight
  // of 0.5.
  const float third = 1.0f / 3.0f;
  for (int o = 0; o < bank->pairs; ++o) {
    // The weight is summed over the planes, so it restarts for each orientation; clearing the
    // rectangle is enough because nothing outside it is read.
    imaging::set(0.0f, origin(weight), weight.step, rect(s));
    for (int k = 0; k < 3; ++k) {
      // A view into the record that owns nothing. The even responses of all three planes must be
      // kept until the shared weight is complete, while odd and energy are reused plane by plane.
      const ImPlane<float> evenK = planeOf(even, k);
      tdwlResponses(planeOf(x, k), *bank, o, evenK, odd);
      tdwlEnergy(evenK, odd, energy);
      tdwlGainTerm(energy, offset[k], gain[k], third);
      imaging::addInPlace(origin(energy), energy.step, origin(weight), weight.step, rect(s));
    }
    // Clamping waits for the full sum, so a plane below its noise level can offset another one
    // above it.
    tdwlClampGain(weight, lower, upper);
    for (int k = 0; k < 3; ++k) tdwlAccumulate(weight, planeOf(even, k), planeOf(acc, k));
  }
  // Converts whole planes, so the border outside the working rectangle is also overwritten, with
  // the values the accumulator started from.
  convertPlanes3(acc, planes);
  return 1;
}
