// Oriented edge enhancement of 16-bit planes in one pass of an oriented kernel bank
// (tdwl_1s.h). The plane is median-filtered (size codes 1..4 of medianFilterBySize, any other
// code none), split into a 9-tap Gaussian base (guass9Filter, sigma[0] across, sigma[1] down)
// and the detail, and the detail is rebuilt from the even responses of all orientations, each
// weighted by a noise-gated gain and by the orientation's share of the local energy; the
// rebuilt detail is scaled by a strength and the base added back. Without a base (see each
// function) the plane itself is the detail.
//
// All work on the working rectangle, 8 pixels in; the results are rounded to nearest and
// saturated to 16 bits. They return 1, or 0 with nothing allocated or changed for a plane of
// 16 pixels or less on a side, an orientation count other than 4 and 8, or null data or
// weights. Every work plane, the per-thread ones included, is allocated before the planes
// change (MemoryException), so a failure leaves them as they were. The one-plane forms run
// the orientations in parallel and add into shared sums one orientation at a time, in an
// order that varies from run to run by float rounding only.
#pragma once

#include "ovutils/containers/implane.h"

// With E_o the local energy of orientation o, w_o its weight, k = 1 / (3n + 1e-10) and the
// gain G_o = min(max((E_o - n) * k, lower), 1), the detail becomes
//   b * m * (sum w_o E_o G_o even_o) * (sum w_o E_o G_o) / (1e-20 + sum (w_o E_o)^2)
// plus, when m < 0.99, (1 - m) * b * (sum G_o even_o). A base is formed when sigma[0] >= 0.2;
// the frame of 8 pixels keeps the median-filtered input.
int tdwledge_16s_C1IR(ImPlane<short>& plane, const float sigma[2], int medianCode, float noise, float strength,
                      float mix, const float* weights, float lower, int orientations);

// The same on three planes, on the calling thread, with one gain and one weighting for all:
// G_o = sum over planes of (E_ok - n_k) * (1/3) / max(1e-15, n_k * q_k), clamped to
// [lower, strength], and w_o (E_o0 + E_o1 + E_o2) as the energy weight. A base is formed
// when either sigma is 0.2 or more. Whole planes are written: the frame becomes 0.
int tdwldnEdge_16s_P3(ImPlane3<short>& planes, const float sigma[2], int medianCode, const float noise[3],
                      const float divisor[3], float strength, float mix, const float* weights, float lower,
                      int orientations);

// Accent: V_o = (max(E_o - n, 1e-9) * w_o) raised to a power by code (1: 1/4, 2: 1/2,
// 4: 2, 5: 4, any other positive code: 1), and the detail becomes
//   b * (sum V_o even_o) * (1e-12 + sum E_o) / (1e-12 + sum V_o E_o).
// A power code of 0 or less is refused. Base and frame as tdwledge_16s_C1IR.
int tdwledgeAccent_16s_C1IR(ImPlane<short>& plane, const float sigma[2], int medianCode, int powerCode, float noise,
                            float strength, const float* weights, int orientations);
