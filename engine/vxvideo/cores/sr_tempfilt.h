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

#include "ovutils/containers/implane.h"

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

// ---- Temporal filtering of whole YCbCr windows -------------------------------------------
// The middle frame of 2 half + 1 frames (8-pixel margins) rebuilt from its low-pass part (a
// 9-tap Gaussian of sigma 5) and its detail layer blended with the detail of the neighbour
// frames: each neighbour, shifted by its own estimated motion and a 5 x 5 grid of offsets,
// gives candidates ranked by a smoothed matching error less the local luma activity; the
// keepLevels best per pixel are weighted by a Gaussian of their error (full weight 255, or
// 32767, at error 0) against the own pixel's 255 refWeight (32767 refWeight).
//
// The frames become their detail layers: callers pass copies. dst is resized to W x H; its
// inner area (W - 16) x (H - 16) at (8, 8) holds the result, its border the middle frame's
// detail layer. Result 1, or 1 after a plain copy when spread is below 0.50001 (16-bit:
// 64.00128); 0 when refused (a negative half with nothing read or written; an inner area under
// 2 x 2, keepLevels outside 1..12 or more than 9 frames with dst a copy of the middle frame).
// Empty levels weigh nothing; a pixel whose total weight is 0 keeps its own value. With
// diagnostic, Cr of the inner area receives the weight sum / 5. The two unnamed ints are not
// read. MemoryException when a plane cannot be had.
int sr_filt_NFrameYCbCr(ImPlane3<unsigned char>* frames, int half, ImPlane3<unsigned char>* dst, float spread,
                        float refWeight, int keepLevels, int, int, int diagnostic);
int sr_filt_NFrameYCbCr_16s(ImPlane3<short>* frames, int half, ImPlane3<short>* dst, float spread, float refWeight,
                            int keepLevels, int, int, int diagnostic);

// Per-frame shift of every frame g != half against the middle one (no constant-velocity
// model): the cost of (u, v) is the L1 distance of the middle Y block at (x, y) to frame g's at
// (x + u, y + v); the search is searchGlobalShift. sx[half] = sy[half] = 0. Return 1.
int estimateFrameShifts_8u(const ImPlane3<unsigned char>* frames, int half, int x, int y, const ImSize* size,
                           int rangeX, int rangeY, int* sx, int* sy);
int estimateFrameShifts_16s(const ImPlane3<short>* frames, int half, int x, int y, const ImSize* size, int rangeX,
                            int rangeY, int* sx, int* sy);

// Every frame becomes its detail layer against G = guass9Filter3P of sigma: 8-bit
// (frame - G) / 2 rounded half to even, + 127, saturated; 16-bit frame - G saturated. The
// neighbours go first, the middle frame last, so lowPass ends as G(middle). Return 1.
int detailLayers_8uP3(ImPlane3<unsigned char>* frames, int half, ImPlane3<unsigned char>& lowPass, float sigma, float);
int detailLayers_16sP3(ImPlane3<short>* frames, int half, ImPlane3<short>& lowPass, float sigma, float);

// out = avg(avg(|p - left|, |p - right|), avg(|p - up|, |p - down|)) of the Y plane at (x, y)
// over out's size, through two scratch planes of out's size (the 16-bit form's own). Return 1.
int lumaActivity_8u(const ImPlane3<unsigned char>& planes, int x, int y, ImPlane<unsigned char>& out,
                    ImPlane<unsigned char>& scratch1, ImPlane<unsigned char>& scratch2);
int lumaActivity_16s(const ImPlane3<short>& planes, int x, int y, ImPlane<short>& out);

// Inserts one candidate into an ascending stack of count levels (ties keep the earlier lower,
// the largest drops out, a key equal to the empty value is never stored).
void sortedInsert_8uP3(const ImPlane<unsigned char>& key, ImPlane<unsigned char>* keys,
                       const ImPlane3<unsigned char>& sample, ImPlane3<unsigned char>* samples, int count,
                       ImPlane<unsigned char>& mask);
void sortedInsert_16sP3(const ImPlane<short>& key, ImPlane<short>* keys, const ImPlane3<short>& sample,
                        ImPlane3<short>* samples, int count, ImPlane<unsigned char>& mask);
