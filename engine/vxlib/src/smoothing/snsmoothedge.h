// Repeated smoothing-and-edge runs on one image in a caller's buffer, in place. Each of the
// n + 1 passes smooths the region grown by 8 pixels on every side with the single-frame
// structure-preserving smoother of the work format (centreFlag 0, frame weight 1.0, the
// image's copy of the pass as its frame), then runs the oriented edge pass when the edge
// mix exceeds 0.1 or the strength lies outside [0.96, 1.04] (compared in double), and
// shrinks the threshold by a quarter (0.75 in single precision). The whole image is written
// back at the end, also outside the region.
//
// Buffers hold `width` pixels a row without gaps: 16-bit signed or 8-bit samples, one plane
// or interleaved R, G, B. Work formats: float planes for 16-bit data (edge pass on the
// samples rounded to 16 bits, noise level 4), 8-bit planes for 8-bit data (edge pass on the
// samples times 64, noise level 2, then divided by 64 with rounding and saturated). The Yuv
// entries smooth Y, U, V planes (float analog YUV for 16-bit data, 8-bit YUV about 128 for
// 8-bit data) and run the edge pass on Y only; the others on every plane.
//
// The plane entries take the threshold and sigma by value; the three-plane entries take
// three floats (R, G, B) or two (luma, chroma) and leave the thresholds multiplied by
// 0.75^(n + 1) in the caller's array.
//
// Each returns 1 after rewriting the buffer, or 0 with the buffer untouched when the data
// is null, the region is empty or closer than 16 pixels to an edge. MemoryException when
// work data cannot be had; the buffer is then untouched (the thresholds keep the scaling
// of the passes completed).
#pragma once

int snSmoothEdge_16sC1(short* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float t,
                       float sigma, int n, float edgeSigma, float edgeStrength, float edgeMix);
int snSmoothEdge_8uC1(unsigned char* data, int width, int height, int x, int y, int regionWidth, int regionHeight,
                      float t, float sigma, int n, float edgeSigma, float edgeStrength, float edgeMix);
int snSmoothEdge_16sC3(short* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float* t,
                       const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix);
int snSmoothEdge_16sC3Yuv(short* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float* t,
                          const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix);
int snSmoothEdge_8uC3(unsigned char* data, int width, int height, int x, int y, int regionWidth, int regionHeight,
                      float* t, const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix);
int snSmoothEdge_8uC3Yuv(unsigned char* data, int width, int height, int x, int y, int regionWidth, int regionHeight,
                         float* t, const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix);
