// Steps the area-filter methods of CAreaSimplify share.
#pragma once

#include "ovutils/containers/ovimg.h"

namespace simplify {

using Image8 = GIMG<unsigned char>;

// Multiplies the plane's region by `factor` in place and converts it into x (nearest,
// saturated); x must have the region's size.
void quantise(GIMG<float>& plane, Image8& x, float factor);
// Converts x into the plane's region and multiplies it by `factor`.
void restore(const Image8& x, GIMG<float>& plane, float factor);

// Area opening with the darkest level shifted to 0 for the filter; raises 109 when it fails.
void openStep(Image8& x, int area);
// Area closing: the opening of the inverted image, through the work image y.
void closeStep(Image8& x, Image8& y, int area);
// dst = 255 - src over the region.
void invert(const Image8& src, Image8& dst);

// Integer part of a non-negative area, saturated to the int range.
int areaOf(double v);

}  // namespace simplify
