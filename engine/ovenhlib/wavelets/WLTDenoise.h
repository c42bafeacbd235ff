// Wavelet-threshold denoising of three float colour planes. Each plane is split by an
// edge-preserving smoothing into a smooth part and a residual; the residual, in luma and
// chroma, is filtered by the bank of eight oriented 9 x 9 quadrature pairs of the wavelet
// edge filters, each orientation's even response is split by a Gaussian (sigma 2) into a low
// and a high part, and each part passes with a soft-threshold gain taken from the luma
// residual's local oriented energy (|even| + |odd|). The sum of the gained even parts
// replaces the residual, which is then added back to the smooth planes.
//
// Strengths are a pair {s0, s1}: s0 sets the smoothing and the high-part threshold, s1 the
// low-part threshold. Per orientation, with K orientations,
//   gain = max(((|e| + |o|) - T) / (|e| + |o| + 1e-10), 0.1),
//   T_high = s0 / K * 2 + 0.00005,  T_low = s1 / K * 2.
//
// The responses exist on the interior 4 pixels in from every edge, where the 9 x 9 kernels
// read only inside the plane; the 4-pixel frame of each residual is kept as it came, so the
// planes' edges come back unchanged rather than losing their detail.
#pragma once

#include "ovutils/containers/ovimg.h"

class WLTDenoise {
 public:
  int orientations = 8;  // 1..8: pairs 0 .. orientations - 1 of the bank, k x 22.5 degrees
  int reserved = 2;      // kept with the settings; no operation here reads it

  // Planes R, G, B rewritten in place over their regions; strengths points to {s0, s1}.
  // 0; 4 for a null plane or strengths, 2 when the planes' regions differ in size, and the
  // smoothing's refusal code when it refuses a plane (2 for a region that is not the whole
  // image, 5 for a range it cannot hold); nothing is changed then, up to rounding. Work
  // images raise the containers' codes (102, 112, 113; 103 for a damaged guard row).
  int wltDenoise(GIMG<float>* const planes[3], const float* strengths);

  // The residual stage on planes Y, C1, C2 in place. 1 when done; 0 with nothing changed
  // when the planes' regions differ in size, the first is 24 pixels or less wide or high, or
  // the orientation count lies outside 1..8.
  int tdwltDn(GIMG<float>* const planes[3], const float* strengths);
};

// Splits a into its Gaussian low-pass (sigma 2, in a) and the rest (in b): afterwards
// a + b is a as it came. 1; 0 with nothing written when the regions differ in size.
int splitBands(GIMG<float>& a, GIMG<float>& b);
