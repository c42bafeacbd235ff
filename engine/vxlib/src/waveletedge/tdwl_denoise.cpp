/*
 * Denoises an image by separating a Gaussian base from oriented band responses, then adding the
 * gained bands back onto that base. Each entry point checks its arguments, allocates one work
 * object, copies the image into w.detail, runs the loop for its plane count and copies w.base back
 * as the last step. The loop consumes the response planes: a split moves one band into the low
 * planes and leaves the remainder for the next, so the responses are computed anew for each
 * orientation.
 */
#include "vxlib/waveletedge/tdwl_denoise.h"

#include "imaging/arith.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_work.h"

using tdwl_work::origin;
using tdwl_work::rect;

namespace {

// Both sides must be larger than this: 25 pixels pass and leave a working rectangle of 25 - 16 =
// 9.
constexpr int kMinSide = 24;

struct Scales {
  int count;
  const float* sigma;  // sigma[0] splits off the base, the others the bands
};

// Any count but 2 and 3 runs as 4, so a caller passing 7 must still supply upper bounds for four
// bands and, for three planes, 12 noise and 12 divisor values. The arrays are static because the
// returned pointer outlives the call.
Scales scalesFor(int count) {
  static const float two[2] = {4.0f, 1.5f}, three[3] = {5.0f, 2.2f, 1.0f};
  if (count == 2) return {2, two};
  if (count == 3) return {3, three};
  return {4, tdwlScaleSigmas};
}

struct GainLaw {
  const float* noise;
  const float* divisor;
  const float* upper;
  float lower;
};

bool accepted(ImSize s, const void* data, const TdwlBank* bank, const GainLaw& law) {
  return s.width > kMinSide && s.height > kMinSide && bank && data && law.noise && law.divisor && law.upper;
}

bool medianCodeRuns(int code) { return code > 0 && code < 5; }

// ---- Three planes ----------------------------------------------------------------------

struct Work3 {
  ImPlane3<float> detail, base, even, odd, evenLow, oddLow;
  ImPlane<float> term, gain, tmp;  // tmp only for the serial splits
  // The guards come after the planes they refer to and are complete before the constructor body
  // runs, so an allocation that throws halfway still destroys them.
  PlaneRelease<ImPlane3<float>> r0{detail}, r1{base}, r2{even}, r3{odd}, r4{evenLow}, r5{oddLow};
  PlaneRelease<ImPlane<float>> r6{term}, r7{gain}, r8{tmp};

  Work3(ImSize s, bool serial) {
    for (ImPlane3<float>* p : {&detail, &base, &even, &odd, &evenLow, &oddLow}) allocPlanes3(*p, s.width, s.height);
    for (ImPlane<float>* p : {&term, &gain}) allocPlane(*p, s.width, s.height);
    if (serial) allocPlane(tmp, s.width, s.height);
    // The band splits read the response planes up to 8 pixels beyond the working rectangle,
    // where no response is written.
    setPlanes3(0.0f, even);
    setPlanes3(0.0f, odd);
  }
};

// Runs f(k) for the three planes, in parallel (one plane an iteration) or in turn. The bodies
// are image primitives on the iteration's own plane, which report by status and never throw.
template <class F>
void eachPlane(bool parallel, F f) {
  if (parallel) {
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < 3; ++k) f(k);
  } else {
    for (int k = 0; k < 3; ++k) f(k);
  }
}

// The status of the splits is dropped because they refuse only records of different sizes, and
// Work3 gives its planes one size.
void split3(ImPlane3<float>& src, ImPlane3<float>& low, ImPlane<float>& tmp, float sigma, bool parallel) {
  if (parallel)
    guassLPFHPF(src, low, sigma);
  else
    guassLPFHPFSerial(src, low, tmp, sigma);
}

// The gain of one band from its even and odd parts (made absolute in place): the terms of the
// three planes summed, then clamped.
void bandGain3(const ImPlane3<float>& even, const ImPlane3<float>& odd, const float* noise, const float* divisor,
               float lower, float upper, const ImPlane<float>& term, const ImPlane<float>& gain) {
  setPlane(0.0f, gain);
  for (int k = 0; k < 3; ++k) {
    tdwlEnergy(planeOf(even, k), planeOf(odd, k), term);
    // A plane below its noise contributes a negative term and pulls the sum down before the clamp.
    // With noise 4 and divisor 2 in each plane, energies of 16, 16 and 0 give 0.5 + 0.5 - 0.17 =
    // 0.83.
    tdwlGainTerm(term, noise[k], divisor[k], 1.0f / 3.0f);
    imaging::addInPlace(origin(term), term.step, origin(gain), gain.step, rect(gain.size));
  }
  tdwlClampGain(gain, lower, upper);
}

// w.detail holds the residual and w.base the Gaussian base, which receives the gained bands.
void denoise3(Work3& w, const TdwlBank& bank, Scales sc, const GainLaw& law, bool parallel) {
  for (int o = 0; o < bank.pairs; ++o) {
    eachPlane(parallel,
              [&](int k) { tdwlResponses(planeOf(w.detail, k), bank, o, planeOf(w.even, k), planeOf(w.odd, k)); });
    for (int s = 0; s < sc.count; ++s) {
      const bool finest = s == sc.count - 1;
      if (!finest) {
        // sigma[0] already split off the base, so band s uses the next one. With three scales the
        // splits are 2.2 and 1.0, and what they leave in w.even and w.odd is the finest band.
        split3(w.even, w.evenLow, w.tmp, sc.sigma[s + 1], parallel);
        split3(w.odd, w.oddLow, w.tmp, sc.sigma[s + 1], parallel);
      }
      const ImPlane3<float>& even = finest ? w.even : w.evenLow;
      const ImPlane3<float>& odd = finest ? w.odd : w.oddLow;
      // Gating makes the odd plane absolute. For the coarser bands that is oddLow, so w.odd keeps
      // its signs for the next split.
      bandGain3(even, odd, law.noise + 3 * s, law.divisor + 3 * s, law.lower, law.upper[s], w.term, w.gain);
      // The three iterations read the one gain map and write separate planes of the base, so they
      // need no lock.
      eachPlane(parallel, [&](int k) { tdwlAccumulate(w.gain, planeOf(even, k), planeOf(w.base, k)); });
    }
  }
}

// ---- One plane -------------------------------------------------------------------------

struct Work1 {
  ImPlane<float> detail, base, even, odd, evenLow, oddLow, gain;
  PlaneRelease<ImPlane<float>> r0{detail}, r1{base}, r2{even}, r3{odd}, r4{evenLow}, r5{oddLow}, r6{gain};

  explicit Work1(ImSize s) {
    for (ImPlane<float>* p : {&detail, &base, &even, &odd, &evenLow, &oddLow, &gain}) allocPlane(*p, s.width, s.height);
    setPlane(0.0f, even);
    setPlane(0.0f, odd);
  }
};

// w.detail holds the plane; afterwards w.base holds the result.
void denoise1(Work1& w, const TdwlBank& bank, Scales sc, const GainLaw& law) {
  guassLPFHPF_C1(w.detail, w.base, sc.sigma[0]);
  for (int o = 0; o < bank.pairs; ++o) {
    tdwlResponses(w.detail, bank, o, w.even, w.odd);
    for (int s = 0; s < sc.count; ++s) {
      const bool finest = s == sc.count - 1;
      if (!finest) {
        guassLPFHPF_C1(w.even, w.evenLow, sc.sigma[s + 1]);
        guassLPFHPF_C1(w.odd, w.oddLow, sc.sigma[s + 1]);
      }
      const ImPlane<float>& even = finest ? w.even : w.evenLow;
      tdwlEnergy(even, finest ? w.odd : w.oddLow, w.gain);
      tdwlGainTerm(w.gain, law.noise[s], law.divisor[s], 1.0f);
      tdwlClampGain(w.gain, law.lower, law.upper[s]);
      // The bands of a response sum to the whole response, up to rounding, so gains of 1 in all of
      // them add back what an undivided response would.
      tdwlAccumulate(w.gain, even, w.base);
    }
  }
}

}  // namespace

int tdwldn4scale_32fRGB_P3IR(ImPlane3<float>& image, const float* noise, const float* divisor, const float* upper,
                             float lower, int orientations, int scales) {
  const TdwlBank* bank = tdwlBank(orientations);
  const GainLaw law{noise, divisor, upper, lower};
  if (!accepted(image.size, image.p0, bank, law)) return 0;
  const Scales sc = scalesFor(scales);
  Work3 w(image.size, false);
  copyPlane(image, w.detail);
  guassLPFHPF(w.detail, w.base, sc.sigma[0]);
  denoise3(w, *bank, sc, law, true);
  // Outside the working rectangle no band was added, so the frame of the image receives the
  // low-pass base alone.
  copyPlane(w.base, image);
  return 1;
}

int tdwldnEdge_P3(ImPlane3<short>& image, int medianCode, const float* noise, const float* divisor, const float* upper,
                  float lower, int orientations, int scales) {
  const TdwlBank* bank = tdwlBank(orientations);
  const GainLaw law{noise, divisor, upper, lower};
  if (!accepted(image.size, image.p0, bank, law)) return 0;
  const Scales sc = scalesFor(scales);
  // The serial flag must match the false passed to denoise3 below, since the serial splits work
  // through w.tmp, which is allocated only for them.
  Work3 w(image.size, true);
  convertPlanes3(image, w.detail);
  if (medianCodeRuns(medianCode)) {
    const int codes[3] = {medianCode, medianCode, medianCode};
    medianFilterBySize(w.detail, codes);
  }
  guassLPFHPFSerial(w.detail, w.base, w.tmp, sc.sigma[0]);
  denoise3(w, *bank, sc, law, false);
  convertPlanes3(w.base, image);
  return 1;
}

int tdwldnEdge_32f_C1(ImPlane<float>& plane, const float* noise, const float* divisor, const float* upper, float lower,
                      int orientations, int scales) {
  const TdwlBank* bank = tdwlBank(orientations);
  const GainLaw law{noise, divisor, upper, lower};
  if (!accepted(plane.size, plane.data, bank, law)) return 0;
  Work1 w(plane.size);
  copyPlane(plane, w.detail);
  denoise1(w, *bank, scalesFor(scales), law);
  copyPlane(w.base, plane);
  return 1;
}

int tdwldnEdge_16s_C1(ImPlane<short>& plane, int medianCode, const float* noise, const float* divisor,
                      const float* upper, float lower, int orientations, int scales) {
  const TdwlBank* bank = tdwlBank(orientations);
  const GainLaw law{noise, divisor, upper, lower};
  if (!accepted(plane.size, plane.data, bank, law)) return 0;
  Work1 w(plane.size);
  convertPlane(plane, w.detail);
  if (medianCodeRuns(medianCode)) medianFilterBySize(w.detail, medianCode);
  denoise1(w, *bank, scalesFor(scales), law);
  convertPlane(w.base, plane);
  return 1;
}
