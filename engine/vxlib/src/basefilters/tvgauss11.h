// Gaussian kernels, separable Gaussian smoothing and median filters by mask-size code on
// plane records.
//
// Gaussian filters run a vertical pass from the plane into a temporary and a horizontal
// pass from the temporary back, each only when its sigma exceeds 0.4 (compared in single
// precision); a pass that does not run copies the whole plane instead. A kernel of half
// length a filters the region inset by a: the vertical pass fills the a outer rows of the
// temporary with the plane's own rows, so they reach the output through the horizontal
// pass (or its copy), and the horizontal pass leaves the a outer columns as they were.
// Integer kernels divide by their tap sum and round to nearest, halves to even.
//
// A plane smaller than a kernel that runs, or than a median mask, and a caller's temporary
// or destination smaller than the plane or sharing memory with it (other than a destination
// that is the source itself where stated), are refused: such calls write nothing and
// return 0. Own temporaries are allocated before anything is written (MemoryException when
// they cannot be had).
#pragma once

#include "ovutils/containers/implane.h"

// ---- Kernels --------------------------------------------------------------------------
// taps[i] = trunc(512 * exp(-0.5 * (i - n/2)^2 / sigma^2)) for i < n; returns their sum, 0
// when n < 1. A sigma of 0 or less gives the limit: 512 at n/2 and 0 elsewhere.
int computeGauss(int* taps, int n, float sigma);
// The same Gaussian in float, divided by its sum.
void computeGauss(float* taps, int n, float sigma);
// The 7-tap row for sigma: row trunc((sigma - 0.54) * 10) clamped to 0..19 of the table of
// normalised Gaussians with sigma 0.5 + 0.1 * row, taps rounded to four decimals.
const float* gauss7KernelForSigma(float sigma);

// ---- Gaussian filters -----------------------------------------------------------------
// 7-tap float kernels from gauss7KernelForSigma, own temporary, no early exit: returns 1.
int gauss7Filter_32f(ImPlane<float>& plane, float sigmaX, float sigmaY);

// 17-tap float kernel by type: 1 sigma 1, 2 sigma 2.5, 3 sigma 4, 4 sigma 2, 5 sigma 5;
// other types do nothing. Writes dst's interior inset by 8; its frame keeps its content.
void gauss17FilterByType_32f(const ImPlane<float>& src, ImPlane<float>& dst, int type, ImPlane<float>& tmp);

// 9-tap integer kernels t(k) = trunc(512 * exp(-k^2 / (2 s^2))), k = -4..4, divisor their
// sum. Return 0 when both sigmas are 0.4 or less (nothing done), else 1.
int guass9Filter(ImPlane<short>& plane, float sigmaX, float sigmaY, ImPlane<short>& tmp);
int guass9Filter(ImPlane<unsigned char>& plane, float sigmaX, float sigmaY);
int guass9Filter(ImPlane<unsigned char>& plane, float sigmaX, float sigmaY, ImPlane<unsigned char>& tmp);
int guass9Filter(ImPlane<short>& plane, float sigmaX, float sigmaY);
// Plane 0 of src into dst; with both sigmas 0.4 or less plane 0 is copied and 0 returned.
int guass9Filter(const ImPlane3<unsigned char>& src, float sigmaX, float sigmaY, ImPlane<unsigned char>& dst,
                 ImPlane<unsigned char>& tmp);

// Plane k with sigmaX[k] and sigmaY[k], all through one temporary. The 8-bit form has no
// early exit and returns 1; the 16-bit forms return 0 when all six sigmas are 0.4 or less.
int guass9Filter3P(ImPlane3<unsigned char>& planes, const float sigmaX[3], const float sigmaY[3],
                   ImPlane<unsigned char>& tmp);
int guass9Filter3P(ImPlane3<short>& planes, const float sigmaX[3], const float sigmaY[3]);
int guass9Filter3P(ImPlane3<short>& planes, const float sigmaX[3], const float sigmaY[3], ImPlane<short>& tmp);

// Through 16-bit integers (values rounded to nearest and saturated, so the plane must hold
// an integer scale such as 0..32767), with computeGauss kernels of
//   vertical:   nY = (trunc(4 sigmaY) rounded down to even) + 3, clamped to 5..17
//   horizontal: nX = trunc(4 sigmaX) made odd upwards, clamped to 5..17.
// Returns the larger half length of the passes that ran, 0 when none ran.
int guassFilter(ImPlane<float>& plane, float sigmaX, float sigmaY);

// Float computeGauss kernel of n = (trunc(3 sigma) rounded down to even) + 3, clamped to
// 5..17, on each plane from src into dst (which may be src); dst's frame of n/2 columns
// keeps its content. Return 0 when sigma is 0.4 or less, else 1. The form without a
// temporary filters the three planes in parallel.
int guassFilter(const ImPlane3<float>& src, ImPlane3<float>& dst, float sigma, ImPlane<float>& tmp);
int guassFilter(const ImPlane3<float>& src, ImPlane3<float>& dst, float sigma);

// ---- Median filters by mask-size code -------------------------------------------------
// Code 1: 3x3 cross (the pixel and its four neighbours), 2: 3x3 square, 3: 5x5 square,
// 4: 7x7 square; the region whose whole mask lies inside the plane is filtered in place and
// the band outside it (1, 1, 2, 3 pixels) keeps its values. Any other code leaves the plane
// unchanged. The median reads an unfiltered copy of the plane. Return 1, or 0 when refused.
int medianFilterBySize(ImPlane<unsigned char>& plane, int code);
// `tmp` is assigned a copy of the plane (re-sized when its size differs) for every code.
int medianFilterBySize(ImPlane<unsigned char>& plane, int code, ImPlane<unsigned char>& tmp);
int medianFilterBySize(ImPlane<short>& plane, int code);
int medianFilterBySize(ImPlane<short>& plane, int code, ImPlane<short>& tmp);
// Float planes are filtered on a 16-bit copy (rounded to nearest, saturated to -32768..32767)
// that replaces the whole plane afterwards, so fractions are lost; an unknown code leaves the
// float plane as it is.
int medianFilterBySize(ImPlane<float>& plane, int code);
int medianFilterBySize(ImPlane3<short>& planes, int code);
int medianFilterBySize(ImPlane3<float>& planes, const int codes[3]);
