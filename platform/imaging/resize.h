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
