// Temporal filter cores: the middle frame of an odd window of 8-bit YCbCr tiles, denoised by a
// per-pixel weighted mean of itself and its best spatial candidates (means of two middle-frame
// pixels symmetric about it, 16 fixed directions up to 3 pixels away) and temporal candidates
// (means of a pixel of frame mid - k and one of frame mid + k, placed along the window's global
// motion and a small search offset, symmetric about it), each weighted by a Gaussian of its
// matching error (sorted sample stack, rankstack.h).
//
// Geometry from range {qx, qy}: the inner area starts at (half qx + 8, half qy + 8) and is
// W - 2 half qx - 16 by H - 2 half qy - 16. The frames are sharpened in place (Y only, by
// lumaGain): callers pass copies. `dst` is resized to W x H and holds the sharpened middle frame
// with its inner area filtered.
//
// Result 1 when filtered, or when spread < 0.50001 asks for a plain copy (dst = middle frame);
// 0 when refused: a negative half (nothing read or written), an inner area under 2 x 2, band
// levels below 1 or summing above 12, or more than 9 frames (dst = middle frame).
// MemoryException when a plane cannot be had.
//
// The kernels' byte parameters (chroma weight (int)(64 chromaGain), the penalties of the kind
// temporalShare disfavours) saturate at 0 and 255 rather than wrap.
#pragma once

#include "implane.h"

int sr_filt_NFrame_8uP3(ImPlane3<unsigned char>* frames, int half, ImPlane3<unsigned char>* dst, float spread,
                        float lumaGain, float refWeight, float chromaGain, const int* bandLevels, float temporalShare,
                        const int* range, int diagnostic);
// The same with Gaussian-smoothed sort keys: keySigma[0] for spatial, [1] for temporal candidates.
int sr_filt_NFrame_8uP3Ex(ImPlane3<unsigned char>* frames, int half, ImPlane3<unsigned char>* dst, float spread,
                          float lumaGain, float refWeight, float chromaGain, const int* bandLevels, float temporalShare,
                          const float* keySigma, const int* range, int diagnostic);

// half x range + 8, the margin of the inner area.
int tempFilterMargin(int half, int range);

// The side n of the n x n grid of search offsets (-n/2..n/2 in both directions) for frame
// distance k (1..4) under the estimated motion (sx, sy): still (0, 0) 7, 5, 5, 3; slow (both
// at most 1, signed) 7, 5, 3, 3; fast 7, 5, 3, 0.
int temporalOffsetCount(int sx, int sy, int k);
