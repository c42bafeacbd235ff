// Smoothing of one float image whose values lie in a known range: a 5x5 cross median on a
// 16-bit quantisation of the range, a Gaussian blur, then a bilateral grid filter guided by
// that prefiltered copy, with one strength argument for the grid. Gives the smoothed image
// and the residual (input minus smoothed).
#pragma once

#include "ovutils/containers/ovimg.h"

struct RangeSmoothParams {
  float lo = 0.0f;
  float hi = 1.0f;
};

// On success returns 0; `plane` holds the smoothed values and `residual` the input minus
// them. Nothing is changed when the result is not 0:
//   2  the regions of interest of plane and residual differ in size, or the plane's region
//      is not its whole image (the grid filter works on whole images);
//   5  the grid filter refuses the range or strength: hi not above lo, or a range wider than
//      the grid's range axis holds at the strength's range sampling.
// Values outside [lo, hi] are clipped by the quantisation. The strength maps to the grid's
// range sampling r = 4.5 * strength / 6.3 clamped to [0.005, 0.2] and its spatial sampling
// trunc(800 r + 16). Work images raise the containers' codes; the grid's own failures (1,
// 104) pass through.
int rangeSmooth16u(const RangeSmoothParams& params, GIMG<float>& plane, float strength, GIMG<float>& residual);
