// Small operations on plane records shared by several units: separable medians, rectangular
// minimum and maximum filters, an 8-bit look-up table, margin tapers for FFT tiles, a
// float-to-histogram step, element-wise operations on complex planes, record setters,
// power-of-two functions, channel swapping and in-place YUV conversions.
//
// Complex planes hold interleaved (re, im) float pairs, 8 bytes a pixel; every step is in
// bytes. The filters refuse planes that cannot hold their border or whose work planes
// differ in size (they write nothing and return 0, or the image layer's errSize where they
// return a status), so no filter reads outside a plane.
#pragma once

#include <complex>

#include "ovutils/containers/implane.h"

using Complex32f = std::complex<float>;

// ---- Separable medians ----------------------------------------------------------------
// In place over the plane less a border band of b pixels (b = 1 for the 3-sample form, 2
// for the others), which keeps its values; pass 1 from `plane` into `work`, pass 2 back.
// `work` has the plane's size. Return 1, or 0 when the plane is not larger than 2b on each
// axis or the planes do not match.
int sepMedian3_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work);    // vertical 3, horizontal 3
int sepMedian3x5_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work);  // vertical 3, horizontal 5
int sepMedian5_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work);    // vertical 5, horizontal 5
int sepMedian5hv_16s(ImPlane<short>& plane, ImPlane<short>& work);                 // horizontal 5, vertical 5
int sepMedian3x5_16s(ImPlane<short>& plane, ImPlane<short>& work);                 // vertical 3, horizontal 5
int sepMedian5_16s(ImPlane<short>& plane, ImPlane<short>& work);                   // vertical 5, horizontal 5

// ---- Rectangular minimum and maximum ---------------------------------------------------
// Windows of (2 rx + 1) x (2 ry + 1) centred on the pixel; the inner region is the plane
// less rx columns on each side and ry rows at top and bottom. rx, ry >= 0.

// Toggle mapping of the inner region in place: each pixel becomes the window maximum when
// it lies above the rounded mid value (min + max) / 2, else the window minimum. The three
// work planes receive min, max and mask at their origin and must hold the inner region.
// Returns 1, or 0 when a plane does not fit.
int toggleMinMax_8u(ImPlane<unsigned char>& plane, int rx, int ry, ImPlane<unsigned char>& minPlane,
                    ImPlane<unsigned char>& maxPlane, ImPlane<unsigned char>& maskPlane);
// work's inner region = maximum filter of plane; then the inner-sized region of plane at
// (x, y) = minimum filter of work's inner region (work's border bands are read as the
// caller left them). `work` has the plane's size. Returns the image layer's status of the
// failing filter or of the second one (0 on success).
int closeMinMax_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry, int x, int y);
// work = plane's border bands and, in the inner region, the minimum (erode) or maximum
// (dilate) of plane. Return the filter's status (0 on success).
int erodeRect_8u(const ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry);
int dilateRect_8u(const ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry);

// ---- Look-up table, tapers and histogram ----------------------------------------------
// dst(x, y) = lut[src(x, y)]; source and destination may be the same plane.
void applyLut_8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, const ImSize& size,
                 const unsigned char lut[256]);

// Margin taper table: kTaper[d - 1] = 1 - (d / 16)^2 rounded to four decimals, d = 1..16.
extern const float kTaper[16];

// Rows above and below `inner` (across the full width), then columns left and right of it
// (over the full height), are multiplied by kTaper[d - 1] for their distance d <= n from
// the rectangle and by 0 beyond; corners get both factors. The table ends in 0, so n above
// 16 acts as 16. Distances count from the rectangle as given, which may reach past the
// plane; only the plane is written.
void taperMargins_32f(float* p, int step, const ImSize& size, const ImRect& inner, int n);
// The same margins with the factor max(1 - d x, 0) on both parts of each complex value.
void taperMarginsLinear_32fc(Complex32f* p, int step, const ImSize& size, const ImRect& inner, float x);

// p *= factor in place; scratch = p truncated toward zero and saturated to 0..255 (NaN 0);
// hist[scratch(x, y)] += 1 for every pixel (the counts are added to, not cleared).
void floatToHist256(float* p, int step, const ImSize& size, float factor, int hist[256], unsigned char* scratch,
                    int scratchStep);

// ---- Complex planes --------------------------------------------------------------------
void imagPart_32fc(const Complex32f* src, int srcStep, float* dst, int dstStep, const ImSize& size);
void realPart_32fc(const Complex32f* src, int srcStep, float* dst, int dstStep, const ImSize& size);
// c = b * a, both parts times the real value.
void mulComplexByReal_32fc(const float* a, int aStep, const Complex32f* b, int bStep, Complex32f* c, int cStep,
                           const ImSize& size);
void mulComplexByRealI_32fc(const float* a, int aStep, Complex32f* b, int bStep, const ImSize& size);
// dst = (src, 0).
void realToComplex_32f(const float* src, int srcStep, Complex32f* dst, int dstStep, const ImSize& size);

// ---- Record setters ---------------------------------------------------------------------
void sizeSet(ImSize* size, int width, int height);
ImSize* sizeCopy(ImSize* dst, const ImSize* src);

template <class T>
void roiSet(ImPlane<T>* plane, T* data, int step, int width, int height) {
  plane->data = data;
  plane->step = step;
  plane->size = ImSize(width, height);
}

template <class T>
void roiSetWithSize(ImPlane<T>* plane, T* data, int step, const ImSize* size) {
  roiSet(plane, data, step, size->width, size->height);
}

template <class T>
void roiCopy(ImPlane<T>* dst, const ImPlane<T>* src) {
  *dst = *src;
}

// ---- Powers of two ----------------------------------------------------------------------
// The smallest power of two >= n (1 for n <= 1); above 2^30, where no int holds the answer,
// the largest power of two an int holds, 2^30.
int nextPow2(int n);
// The smallest i with 2^i >= n, at most 31 (0 for n <= 1).
int ceilLog2(int n);

// ---- Pixel layouts -------------------------------------------------------------------------
// Bytes 0 and 2 of every 4-byte pixel exchange places. Returns 1.
int swapRB_8uC4(unsigned char* p, int step, int width, int height);
// Three-sample 8-bit pixels between analog YUV and RGB, in place (imaging/colour.h). Return 1.
int yuvToRgbInPlace_8u(unsigned char* p, int step, int width, int height);
int rgbToYuvInPlace_8u(unsigned char* p, int step, int width, int height);
// Channel 0 kept; channels 1 and 2 scaled about the neutral value 128 by the gains d and e
// in fixed point: c' = saturate(roundHalfEven((q c + 32 * 128 - 128 q) / 32)) with
// q = trunc(32 d) (trunc(32 e) for channel 2), so 128 stays 128 for every gain. Returns 1.
int chromaGain_8uC3(unsigned char* p, int step, int width, int height, float d, float e);
