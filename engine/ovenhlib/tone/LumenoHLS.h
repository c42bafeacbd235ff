// Global lightness, contrast and saturation correction of an RGB image held as three float
// planes: the planes go to hue, lightness and saturation, the lightness is stretched about
// its middle and shifted, the saturation scaled and optionally bent by a power curve, and the
// planes go back to RGB. The hue is left as it is.
#pragma once

#include "ovutils/containers/ovimg.h"

class LumenoHLS {
 public:
  // planes: R, G, B of one region size, values 0..1, processed in place over their regions.
  // L = (L - 0.5) * contrast + (0.5 + brightness), unclamped until the way back to RGB;
  // S = S * saturation; when |exponent - 1| > 1e-4, S then takes the nine-knot cubic power
  // curve h * (S / h)^exponent on [0, h), h = min(1, largest S). 1; 2 with nothing changed
  // when the planes' regions differ in size. Failures of the colour conversions' scratch
  // images raise their codes.
  int Proc(GIMG<float>* const planes[3], float contrast, float brightness, float saturation, float exponent);
};
