// Smoothing of the current frame of a window of up to seven aligned interleaved RGB frames,
// in place: a single-frame pass on the current frame, a multi-frame pass over the window
// with the thresholds times 0.75 and frame weights 1.0, except 0.9 at distance 1 and 0.81
// (0.9 * 0.9 in single precision) at distance 2 from the current frame, then `m` single-frame
// passes with every centre counted. No edge pass runs.
//
// flags: 0x1 YUV mode (thresholds and sigmas: luma, chroma in entries 0 and 1; a luma-only
// pre-pass replaces the single-frame pass); 0x2 in YUV mode, write interleaved Y, U, V
// instead of R, G, B; 0x4 run the smoothing (YUV mode of both and RGB mode of the 8-bit
// driver: without it the YUV mode only converts and the 8-bit RGB mode writes nothing);
// 0x10 SUSAN rule (centreFlag 0) for the pre-pass and the multi-frame pass. Other bits are
// ignored. Thresholds and sigmas point to three floats and are never modified.
//
// Frames hold rows of 3 * width samples without gaps. Each returns 1 when flags is 0
// (nothing done) and after a run; 0, with nothing done, when n is outside 1..7, the current
// index is outside 0..n - 1, a pointer is null or the region is empty or not inside the
// frame. MemoryException when work data cannot be had; the current frame is then untouched.
#pragma once

// 8-bit frames, 8-bit smoothers; YUV about 128.
int snSmoothFrames_8u(unsigned char* const* frames, int n, int current, int width, int height, int x, int y,
                      int regionWidth, int regionHeight, const float* t, const float* sigma, int m, int flags);

// 16-bit unsigned frames when `depth16` is non-zero, else 8-bit; float smoothers on analog YUV
// without offsets or on R, G, B. 16-bit output is clamped at 32766; interleaved Y, U, V
// output adds 16384 (16-bit) or 128 to U and V inside the region only.
int snSmoothFrames_32f(int depth16, void* const* frames, int n, int current, int width, int height, int x, int y,
                       int regionWidth, int regionHeight, const float* t, const float* sigma, int m, int flags);
