// Frame-level drivers of the oriented wavelet denoise and edge filters. Each cuts a rectangle
// of a frame out with a margin on every side, converts it to the planes its filter takes,
// runs the filter (and, where asked, EnhEdge sharpening) and writes the result back: the
// whole window in place, or only the rectangle into a destination (tdwlDenoiseFrame_8u).
//
// Frames: interleaved R, G, B rows of 3 x width samples without gaps, or one channel of width
// samples a row; 8-bit, or with is16 16-bit signed samples holding 0..32767. The window is the
// rectangle (x, y, rw, rh) grown by the margin m, starting at pixel (x - m, y - m); it must lie
// inside the frame (x >= m, y >= m, width - x - rw >= m, height - y - rh >= m) with rw and rh
// not negative, else a driver returns 0 with the frame untouched. The filters' parameters are
// passed through by position:
//   medianCode, sigmas[2], h, l, m, o, orientations and ctx (the orientation weights, one
//   float a orientation) to the luma edge filters: tdwledge_16s_C1IR(sigmas, medianCode,
//   noise h, strength l, mix m, weights ctx, lower o) when variant is nonzero, else
//   tdwledgeSerial_16s_C1IR(sigmas, medianCode, offset h, gain 3, upper l, lower o); and to
//   the three-plane filters with per-plane arrays {h, h, h} and {3, 3, 3}.
// sigmas[0] and sigmas[1], times 0.75, are also EnhEdge's smoothing sigmas; EnhEdge (eps 0.05,
// gain edgeGain, offset 1) runs when edgeGain, widened to double, is above 1.1.
//
// Work planes are allocated per call and released on every way out (MemoryException); the
// frame is written only after all filtering, so a failure leaves the window as it was.
#pragma once

#include "ovutils/containers/implane.h"

// The window of an interleaved RGB frame (margin 8). flags: 1 work in analog YUV (the luma
// through the edge filter and EnhEdge, the chroma accented), else on R, G, B through the
// three-plane filter and EnhEdge per plane; 2 with 1, write Y, U, V back instead of RGB;
// 4 run the filter stage (without it the window only passes through the work planes).
// Eight-bit chroma keeps its offset of 128 in the work planes; 16-bit chroma is centred on 0.
// The chroma stage runs when a chroma sigma is above 0.51 or chromaGain differs from 1 by
// more than 1e-6: on U and then V (less 128 for 8-bit), multiplied by trunc(4 chromaGain) / 4
// when the gain differs from 1 by more than 0.001, accented by tdwlAccentDetail_16s(
// chromaSigmas, t, u, v) and given the 128 back. Sixteen-bit Y, U, V output adds 0x4000 to
// the chroma; 16-bit output is clamped to 0..0x7FFF. Returns the filter's result, 0 without
// the filter stage, and 0 with nothing written when the window does not fit.
int tdwlField_C3(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int medianCode,
                 const float* sigmas, float h, float l, float m, int o, int orientations, int flags,
                 const float* chromaSigmas, float t, float u, float v, float chromaGain, float edgeGain, int variant,
                 void* ctx);

// tdwlField_C3 on the whole frame (interlaced 0), or on each field in turn: lines 0, 2, ...
// and 1, 3, ... (height / 2 lines each; the last line of an odd height belongs to neither)
// with y and rh halved toward zero. Interlaced, it returns 1, or 0 with the frame untouched
// when the field window does not fit (both fields share it); the field buffer comes from the
// heap and its failure throws errEdgeChainAlloc (402).
int tdwlFrame_C3(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int medianCode,
                 const float* sigmas, float h, float l, float m, int o, int orientations, int flags,
                 const float* chromaSigmas, float t, float u, float v, float chromaGain, float edgeGain, int interlaced,
                 int variant, void* ctx);

// The block (x, y, bw, bh) of four-sample pixels (depth 0: 8-bit, 1: 16-bit of 0..32768;
// colour in samples 1..3, sample 0 never touched; steps in bytes) denoised from src into dst
// by tdwldn4scale_32fRGB_P3IR(noise p1, divisor p2, upper p3, lower p4, orientations,
// scales p6) on a window of margin 20, clipped at the frame and replicated beyond it. The
// block is written clipped to the frame, 16-bit values capped at 32768. Returns 1; 0 for
// x > width, y > height, another depth or null arrays.
int tdwlDenoiseFrame_8u(int depth, const void* src, int srcStep, int width, int height, int x, int y, int bw, int bh,
                        void* dst, int dstStep, const float* p1, const float* p2, const int* p3, int p4,
                        int orientations, int p6);

// The window (margin 12) of an interleaved RGB frame through tdwldnEdge_P3(medianCode n,
// noise params (three planes a band), divisor q, upper r, lower g, orientations, scales l).
// Eight-bit samples and the noise levels are scaled by 64 for the filter and the result
// divided back, rounded to nearest; 16-bit results are written unclamped. Returns the
// filter's result, or 0 when the window does not fit or an array is null.
int tdwlDenoiseFrame_P3(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int n,
                        const float params[12], const float* q, const int* r, int g, int orientations, int l);
// The same on a one-channel frame through tdwldnEdge_16s_C1 (params one a band).
int tdwlDenoiseFrame_16s(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int n,
                         const float params[4], const float* q, const int* r, int g, int orientations, int l);

// The window (margin 8) of a one-channel frame through the luma edge filter and EnhEdge, as
// tdwlField_C3 runs them on Y; 8-bit samples are widened unscaled and narrowed back with
// saturation. Returns the filter's result, or 0 when the window does not fit.
int tdwlEdgeFrame_16s(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int medianCode,
                      const float* sigmas, float h, float l, float m, int o, int orientations, float edgeGain,
                      int variant, void* ctx);

// Lines field, field + 2, ... (height / 2 of them) of an interleaved RGB frame to consecutive
// rows of a buffer, and back.
void fieldSplit_8uC3(int field, const unsigned char* frame, int width, int height, unsigned char* buffer);
void fieldSplit_16sC3(int field, const short* frame, int width, int height, short* buffer);
void fieldMerge_8uC3(int field, unsigned char* frame, int width, int height, const unsigned char* buffer);
void fieldMerge_16sC3(int field, short* frame, int width, int height, const short* buffer);

// Colour samples 1..3 of the float planes' window at (x0, y0) of a four-sample frame, through
// the cache plane: the part inside the frame is copied and the rest replicated from its edges.
// Returns 0 for a null source, else 1.
int getBlockXrgbToP3_8u(const unsigned char* src, int srcStep, int width, int height, int x0, int y0,
                        ImPlane3<float>* dst, ImPlane<unsigned char>* cache);
int getBlockXrgbToP3_16u(const unsigned short* src, int srcStep, int width, int height, int x0, int y0,
                         ImPlane3<float>* dst, ImPlane<unsigned short>* cache);
// The planes' window at (ox, oy) into samples 1..3 of the block (x, y) of a four-sample
// frame, clipped to min(bw, width - x) x min(bh, height - y); rounded to nearest and
// saturated, 16-bit capped at 32768. Returns 0 unless 0 <= x < width and 0 <= y < height.
int putBlockP3ToXrgb_8u(const ImPlane3<float>* src, int ox, int oy, unsigned char* dst, int dstStep, int width,
                        int height, int x, int y, int bw, int bh, ImPlane<unsigned char>* cache);
int putBlockP3ToXrgb_16u(const ImPlane3<float>* src, int ox, int oy, unsigned short* dst, int dstStep, int width,
                         int height, int x, int y, int bw, int bh, ImPlane<unsigned short>* cache);
