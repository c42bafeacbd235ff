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
