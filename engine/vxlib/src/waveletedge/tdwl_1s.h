// The oriented quadrature kernel banks of the wavelet edge filters and the steps the filters
// share. The detail of a plane is filtered with pairs of an even, line-like kernel and an
// odd, edge-like kernel, one pair per orientation; the local energy |even| + |odd| of each
// pair gates a gain, and the plane is rebuilt as a base plus the gained even responses.
//
// Every step runs on the working rectangle of a plane, 8 pixels in from every edge, so that
// the largest kernel (9 x 9) and the largest Gaussian of the scale splits (17 taps) read
// only inside the plane. Outside it the steps write nothing.
#pragma once

#include "ovutils/containers/implane.h"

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
// base += gain * even: the reconstruction, where gains of 1 reproduce the detail because the
// even kernels of a bank sum to nearly the identity.
void tdwlAccumulate(const ImPlane<float>& gain, const ImPlane<float>& even, const ImPlane<float>& base);

// ---- Gaussian low/high splits ---------------------------------------------------------
// Records of one size: destination = the Gaussian low-pass of the source (guassFilter),
// then source = source - destination over the whole planes, so that the destination holds
// the low-pass, the source the high-pass residual, and their sum the input. The destination
// starts as a copy of the source, so that in the frame the Gaussian leaves alone the low-pass
// is the input and the residual 0. Return 1, or 0 with nothing written for records of
// different sizes. Sigmas of 0.4 or less filter nothing.
// The three planes in parallel.
int guassLPFHPF(ImPlane3<float>& src, ImPlane3<float>& dst, float sigma);
// On the calling thread, through the caller's temporary of the planes' size.
int guassLPFHPFSerial(ImPlane3<float>& src, ImPlane3<float>& dst, ImPlane<float>& tmp, float sigma);
// One plane: low = copy of src (re-sized to it), smoothed in place through 16-bit integers
// (guassFilter of one plane); src -= low. Returns 1.
int guassLPFHPF_C1(ImPlane<float>& src, ImPlane<float>& low, float sigma);

// ---- Serial edge passes ----------------------------------------------------------------
// One 16-bit plane in place, on the calling thread. The plane is median-filtered (codes 1..4
// of medianFilterBySize), split into a 9-tap Gaussian base (sigma[0] across, sigma[1] down)
// and the detail when sigma[0] >= 0.2 (else the plane itself is the detail), the detail is
// filtered by the bank, each orientation's energy gated to the gain
// (E - offset) / max(1e-15, offset * gain) clamped to [lower, upper], and the working
// rectangle becomes the base plus the sum of gain x even response (rounded, saturated); the
// frame keeps the median-filtered input. Returns 1, or 0 with the plane untouched for a plane
// of 16 pixels or less on a side, offset < 1e-20 with gain < 0.5, or an orientation count
// other than 4 and 8. Every work plane is allocated before the plane changes
// (MemoryException).
int tdwledgeSerial_16s_C1IR(ImPlane<short>& plane, const float sigma[2], int medianCode, float offset, float gain,
                            float upper, float lower, int orientations);

// The same on the three 16-bit planes of a record with one gain map: the gain of an
// orientation is the sum over the planes of (E_k - offset[k]) * (1/3) / max(1e-15,
// offset[k] * gain[k]), clamped. The base is on when either sigma is 0.2 or more. Whole planes
// are written: outside the working rectangle they become the base (or 0 without one).
// Returns 1, or 0 with the planes untouched for planes of 16 pixels or less on a side or an
// orientation count other than 4 and 8.
int tdwldnEdgePlain_32f_P3(ImPlane3<short>& planes, const float sigma[2], int medianCode, const float offset[3],
                           const float gain[3], float upper, float lower, int orientations);
