/*
 * Supplies the shared steps of an oriented edge filter on float planes. For each orientation a
 * caller computes the even and odd responses, turns them into an energy, turns that into a gain in
 * place and clamps it. Each step touches only the working rectangle, so the border of the outputs
 * keeps its former content.
 */
#include "tdwl_1s.h"

#include <algorithm>

#include "imaging/arith.h"
#include "imaging/filter2d.h"
#include "imaging/threshold.h"

// The extern declaration in the header gives this const array external linkage.
const float tdwlScaleSigmas[4] = {6.0f, 3.0f, 1.5f, 0.75f};

namespace {

const TdwlBank kBank7{tdwlEvenOddKernels7, 7, 3, 4};
const TdwlBank kBank9{tdwlEvenOddKernels9, 9, 4, 8};

// Where the working rectangle of a plane starts, and its size.
template <class T>
T* workOrigin(const ImPlane<T>& p) {
  return imaging::rowAt(p.data, p.step, kTdwlMargin) + kTdwlMargin;
}

imaging::Size workSize(ImSize size) {
  const ImRect r = tdwlWorkRect(size);
  return {r.width, r.height};
}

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
  const imaging::Size roi = workSize(x.size), k{bank.size, bank.size};
  imaging::filter2D(workOrigin(x), x.step, workOrigin(even), even.step, roi, bank.even(o), k, bank.anchor, bank.anchor);
  imaging::filter2D(workOrigin(x), x.step, workOrigin(odd), odd.step, roi, bank.odd(o), k, bank.anchor, bank.anchor);
}

void tdwlEnergy(const ImPlane<float>& even, const ImPlane<float>& odd, const ImPlane<float>& energy) {
  const imaging::Size roi = workSize(even.size);
  // The even response is left signed because it is needed after the energy; the odd one is used up
  // here.
  imaging::abs(workOrigin(even), even.step, workOrigin(energy), energy.step, roi);
  imaging::absInPlace(workOrigin(odd), odd.step, roi);
  imaging::addInPlace(workOrigin(odd), odd.step, workOrigin(energy), energy.step, roi);
}

void tdwlGainTerm(const ImPlane<float>& energy, float noise, float divisor, float k) {
  const imaging::Size roi = workSize(energy.size);
  // With energy 6, noise 2, divisor 4 and k = 1 the term is (6 - 2) / 8 = 0.5. Energy below the
  // noise gives a negative term, left to the clamp.
  imaging::addC(-noise, workOrigin(energy), energy.step, roi);
  imaging::mulC(k / std::max(1e-15f, noise * divisor), workOrigin(energy), energy.step, roi);
}

void tdwlClampGain(const ImPlane<float>& gain, float lower, float upper) {
  const imaging::Size roi = workSize(gain.size);
  // If the limits cross, the upper one wins because it is applied last.
  imaging::thresholdLT(workOrigin(gain), gain.step, roi, lower);
  imaging::thresholdGT(workOrigin(gain), gain.step, roi, upper);
}
