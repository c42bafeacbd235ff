// Resizing by a factor with cubic interpolation.
#pragma once

#include "imaging/core.h"

namespace imaging {

// Fills the whole `dstRoi` of 8-bit four-channel pixels from the `srcRoi` source by the
// factors fx, fy (destination pixels per source pixel). Pixel centres are mapped onto each
// other: destination x samples the source at (x + 0.5) / fx - 0.5. The kernel is the cubic
// convolution with a = -0.5 (Catmull-Rom); samples outside the source replicate its edge.
// Results round to nearest (halves to even) and saturate to 0..255.
Status resizeCubic8uC4(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy);

// ---- Three-channel form ----------------------------------------------------------------
// As resizeCubic8uC4 on interleaved 8-bit RGB pixels.
Status resizeCubic8uC3(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy);

}  // namespace imaging

// ---- One-channel float form --------------------------------------------------------------
// As resizeCubic8uC4 on float samples; results are the weighted sums in single precision,
// with no rounding and no clamping (the cubic may overshoot the source range).
namespace imaging {
Status resizeCubic32fC1(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, Size dstRoi, double fx,
                        double fy);
}  // namespace imaging

// ---- Nearest-neighbour reduction of one-channel planes -------------------------------------
// Destination (x, y) takes the source sample (floor(x / fx), floor(y / fy)), clamped to the
// source region: for fx = 1/s every s-th sample from the first. Any sample type; the bits are
// copied. errBadArg for a factor that is not positive.
namespace imaging {
template <class T>
Status resizeNearest(const T* src, int srcStep, Size srcRoi, T* dst, int dstStep, Size dstRoi, double fx, double fy) {
  if (Status s = checkRegion(src, srcStep, srcRoi, srcRoi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, dstRoi, dstRoi.width); s != ok) return s;
  if (!(fx > 0) || !(fy > 0)) return errBadArg;
  // A small allowance keeps x / (1/s) from falling just below the integer x·s.
  auto pick = [](int i, double f, int extent) {
    const long long v = static_cast<long long>(i / f + 1e-9);
    return static_cast<int>(v < extent ? v : extent - 1);
  };
  for (int y = 0; y < dstRoi.height; ++y) {
    const T* s = rowAt(src, srcStep, pick(y, fy, srcRoi.height));
    T* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < dstRoi.width; ++x) d[x] = s[pick(x, fx, srcRoi.width)];
  }
  return ok;
}
}  // namespace imaging

// ---- Supersampling and Lanczos resizing --------------------------------------------------
// Same conventions as resizeCubic8uC4: the whole `dstRoi` is filled from the `srcRoi` source
// by the factors fx, fy, source samples beyond the region replicate its edge, and results
// round to nearest (halves to even) and saturate. Sums run in double, one axis at a time.
//
// Supersampling (area average): destination x covers the source interval [x / fx,
// (x + 1) / fx) and takes the mean of the source samples weighted by their overlap with it
// (an interval end within 1e-9 of an integer counts as that integer, so integer reductions
// average whole blocks exactly). It serves enlargement too, as a weighted nearest sample.
//
// Lanczos (a = 3): destination x samples the source at s = (x + 0.5) / fx - 0.5 with the six
// taps floor(s) - 2 .. floor(s) + 3 weighted by sinc(d) sinc(d / 3), d the distance to s,
// divided by their sum so a constant stays constant. The kernel is not widened for
// reductions: it interpolates, as the cubic does.
//
// For four-sample 8-bit pixels (all four samples), and 8-bit and unsigned 16-bit planes.
namespace imaging {
Status resizeSuper8uC4(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy);
Status resizeSuper8uC1(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy);
Status resizeSuper16uC1(const unsigned short* src, int srcStep, Size srcRoi, unsigned short* dst, int dstStep,
                        Size dstRoi, double fx, double fy);
Status resizeLanczos8uC4(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep,
                         Size dstRoi, double fx, double fy);
Status resizeLanczos8uC1(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep,
                         Size dstRoi, double fx, double fy);
Status resizeLanczos16uC1(const unsigned short* src, int srcStep, Size srcRoi, unsigned short* dst, int dstStep,
                          Size dstRoi, double fx, double fy);
}  // namespace imaging
