// Detail accent by coring of one 16-bit plane, in 16-bit integer arithmetic with saturation.
#pragma once

#include "ovutils/containers/implane.h"

// With the base T = guass9Filter of the plane (sigma[0] across, sigma[1] down; a sigma of 0.4
// or less leaves its direction alone), the detail d = plane - T and s = max(0, g - f), the
// plane becomes
//   T + round(d * m1 / 256) + shrink(round(d * m2 / 8), s * t)
// where m1 = trunc(256 f) and m2 = trunc(8 s), both saturated to 16 bits, and shrink moves
// the accent toward 0 by trunc(s t + 0.49) above and trunc(s t + 0.5) below, 0 in between.
// A detail within the threshold t keeps the share f; a larger one gains up to g. Products
// round to nearest, halves to even; every step saturates. A plane smaller than 9 x 9 is not
// smoothed: its detail is 0 and it comes back unchanged.
// Returns 1; 0, with nothing changed, for null data. Its two work planes are allocated
// before the plane changes (MemoryException).
int tdwlAccentDetail_16s(ImPlane<short>& plane, const float sigma[2], float g, float t, float f);
