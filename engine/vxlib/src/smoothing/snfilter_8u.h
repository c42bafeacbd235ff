// Multi-frame structure-preserving smoothing of a region of 8-bit planes.
//
// Every output pixel is a weighted mean of the samples in a (2r + 1)^2 window around it in
// up to seven aligned frames. A sample's weight is the product of the frame's weight, a
// spatial Gaussian exp(-(dx^2 + dy^2) / sigma^2) (offsets at or below 0.05 are skipped whole)
// and a range weight trunc(250 exp(-(d / t)^2)) of its difference d to the reference pixel,
// the range weight quantised to a byte through round-half-even(weight * trunc(128 s) / 128).
// r = min(trunc(1.5 sigma) + 1, 6), over the largest sigma of a triple.
//
// The destination is the reference: its region is read as the centre values throughout and
// overwritten only at the end, so it may be one of the frames. Frames must cover the
// destination's geometry. With centreFlag 0 the centre sample of every frame whose weight is
// 1.0 or more is left out and a pixel that gathered no weight takes the 3x3 median of the
// reference; otherwise every centre counts and there is no fallback.
//
// Each returns 1 after smoothing the region, or 0 with nothing allocated or written when the
// frame count is outside 1..7, a frame or the destination has no data, or the region is
// empty or closer than r to an edge of the destination. MemoryException when a work plane
// cannot be had; the destination is then untouched.
#pragma once

#include "ovutils/containers/implane.h"

// One plane: threshold t and sigma by value.
int snSmoothing_8uFn(const ImPlane<unsigned char>* const* frames, int n, ImPlane<unsigned char>* dst,
                     const ImRect* region, float t, float sigma, const float* weights, int centreFlag);

// R, G, B with one joint weight, the smallest of the three channels' range weights, each
// quantised with the multiplier of sigma[0]; sigma[1] and sigma[2] only widen the window
// and decide which offsets are visited. t and sigma hold three floats.
int snSmoothing_8uRGBFn(const ImPlane3<unsigned char>* const* frames, int n, ImPlane3<unsigned char>* dst,
                        const ImRect* region, const float* t, const float* sigma, const float* weights, int centreFlag);

// Y, U, V: luma weighted by its own range; chroma by the smallest of the luma difference's
// weight (through the luma table when sigma[0] > sigma[1], else the chroma table) and the
// chroma table's weights of |dU| and |dV|. t and sigma hold luma and chroma.
int snSmoothing_8uYUVFn(const ImPlane3<unsigned char>* const* frames, int n, ImPlane3<unsigned char>* dst,
                        const ImRect* region, const float* t, const float* sigma, const float* weights, int centreFlag);
