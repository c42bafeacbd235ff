// Plane work shared by the luminance and saturation stages: single-threaded primitives run
// over bands of rows on the worker threads, the nine-knot power curves, the edge-preserving
// split into base and detail, and the detail layer's way back onto the plane. Every function
// works on the region of interest of its images; images paired with a plane must have a
// region of the plane's size.
#pragma once

#include "ovutils/blockproc/rowbands.h"
#include "ovutils/containers/ovimg.h"

// Smallest range sampling of the base filter on [0, 1] whose range cells its 8-bit range
// index still addresses; finer thresholds (down to the slider's 0) are raised to it.
inline constexpr float kMinBaseRangeSampling = 1.0f / 252;

// The nine knots of the power curve v -> top * (v / top)^exponent on [0, top]: levels
// k * (top / 8), the last exactly top (in single precision), values top * (k / 8)^exponent
// computed in double precision.
void powerCurveKnots(float top, double exponent, float levels[9], float values[9]);

// Cubic look-up of nine knots over the plane, in place.
void applyCubicCurve(GIMG<float>& plane, const float levels[9], const float values[9]);

float planeMax(const GIMG<float>& plane);
void scalePlane(GIMG<float>& plane, float factor);
// scalePlane and then planeMax, in one pass.
float scalePlaneMax(GIMG<float>& plane, float factor);
void copyPlaneRegion(const GIMG<float>& src, GIMG<float>& dst);
// dst = dst - src.
void subtractPlane(const GIMG<float>& src, GIMG<float>& dst);

// Replaces the plane by its edge-preserving base on [0, 1]: below a threshold of 0.05 one
// bilateral pass with range sampling `threshold` guided by the plane itself; from 0.05 on a
// coarse pass with `threshold` guided by the plane, then a fine pass with 0.25 * threshold
// guided by the coarse result.
void smoothBase(GIMG<float>& plane, float threshold, int radius);

// plane = plane + detail * strength.
void addDetail(GIMG<float>& plane, GIMG<float>& detail, float strength);

// Shapes the detail's magnitude by the power curve of `exponent` over [0, max |detail|],
// keeping its sign, then plane = plane + shaped * strength. The detail is overwritten.
void addShapedDetail(GIMG<float>& plane, GIMG<float>& detail, float exponent, float strength);
