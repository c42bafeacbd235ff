// YUV and YCbCr conversions of 8-bit pixels. Every form computes its formula in double
// precision and stores saturate(roundHalfEven(x)).
#pragma once

#include "imaging/core.h"

namespace imaging {

// Analog YUV planes (U and V about 128) to interleaved RGB: the three planes share `srcStep`.
//   R = Y + 1.140 (V - 128)
//   G = Y - 0.394 (U - 128) - 0.581 (V - 128)
//   B = Y + 2.032 (U - 128)
Status yuvToRgb8uP3C3(const unsigned char* const planes[3], int srcStep, unsigned char* dst, int dstStep, Size roi);

// BT.601 studio range on samples first, first + 1, first + 2 of `channels`-sample pixels
// (R, G, B or Y, Cb, Cr in that order); the other samples of dst are not written. Source
// and destination may be the same buffer. `channels` 3 or 4 and `first` 0..channels - 3,
// else errBadArg.
//   Y  =  0.257 R + 0.504 G + 0.098 B + 16
//   Cb = -0.148 R - 0.291 G + 0.439 B + 128
//   Cr =  0.439 R - 0.368 G - 0.071 B + 128
Status rgbToYcbcr8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                    int first);
// The inverse:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.392 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.017 (Cb - 128)
Status ycbcrToRgb8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int channels,
                    int first);

}  // namespace imaging
