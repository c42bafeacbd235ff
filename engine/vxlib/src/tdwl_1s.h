// The oriented quadrature kernel banks of the wavelet edge filters and the steps the filters
// share. The detail of a plane is filtered with pairs of an even, line-like kernel and an
// odd, edge-like kernel, one pair per orientation; the local energy |even| + |odd| of each
// pair gates a gain, and the plane is rebuilt as a base plus the gained even responses.
//
// Every step runs on the working rectangle of a plane, 8 pixels in from every edge, so that
// the largest kernel (9 x 9) and the largest Gaussian of the scale splits (17 taps) read
// only inside the plane. Outside it the steps write nothing.
#pragma once

#include "implane.h"

// The two banks: pair o is the even kernel 2o followed by the odd kernel 2o + 1, each
// row-major, rows top to bottom. The axis of pair o in a bank of N pairs lies o * 180 / N
// degrees counter-clockwise from +x (y toward the top row); the even kernel is a ridge
// across the axis through the centre, the odd kernel changes sign across that ridge and is
// positive on the side the axis points to. Pair 0 of each bank is a vertical ridge.
extern const float tdwlEvenOddKernels7[4 * 2 * 49];
extern const float tdwlEvenOddKernels9[8 * 2 * 81];

// Gaussian sigmas of the four-scale split, coarse to fine.
extern const float tdwlScaleSigmas[4];

struct TdwlBank {
  const float* kernels;
  int size;    // 7 or 9 taps a side
  int anchor;  // the centre, size / 2
  int pairs;   // the orientation count
  const float* even(int o) const { return kernels + static_cast<std::ptrdiff_t>(2 * o) * size * size; }
  const float* odd(int o) const { return even(o) + size * size; }
};

// The bank of an orientation count: 4 (7 x 7) or 8 (9 x 9); null for any other count.
const TdwlBank* tdwlBank(int orientations);

inline constexpr int kTdwlMargin = 8;

// The working rectangle of a plane of this size: origin (8, 8), (width - 16) x (height - 16).
ImRect tdwlWorkRect(ImSize size);

// Within the working rectangle of planes of one size:
// even = x convolved with the even kernel of pair o, odd = x convolved with its odd kernel.
void tdwlResponses(const ImPlane<float>& x, const TdwlBank& bank, int o, const ImPlane<float>& even,
                   const ImPlane<float>& odd);
// energy = |even| + |odd|; the odd response is made absolute in place.
void tdwlEnergy(const ImPlane<float>& even, const ImPlane<float>& odd, const ImPlane<float>& energy);
// The noise-gated gain term of one plane, in place on its energy:
// t = (E - noise) * (k / max(1e-15, noise * divisor)), k = 1/3 when three planes are summed
// into one gain and 1 for a single plane. The guard keeps a zero noise level from turning
// the term into infinities and NaN.
void tdwlGainTerm(const ImPlane<float>& energy, float noise, float divisor, float k);
// gain = min(max(gain, lower), upper), the lower clamp first.
void tdwlClampGain(const ImPlane<float>& gain, float lower, float upper);
