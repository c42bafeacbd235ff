// Whole-frame two-times enlargement outside the sequence drivers: a tile of a seven-frame window
// enlarged by multi-frame super-resolution of its luma, whole packed RGB images enlarged from a
// single frame, and the half-sample doubling of one strided plane.
#pragma once

// Four-byte frames as in srtiles.h (R at `colourByte`, 0 or 1). The tile (x, y, w, h) of the
// middle frame, clipped at the right and bottom to w' x h', goes enlarged into the 2W x 2H
// output from (2x, 2y) (its last column and row left to the caller): the luma through
// sr_2X_NFrame_8u on tiles cut with a margin of 38 (lumaGain s' = sharpen, or 1 + (sharpen - 1) / 2
// above 1.0001), then, when s' > 1.05, edge-enhanced (EnhEdge, sigmas 1.25, gain 3 s', offset
// s'); the chroma of the middle frame with its half-sample phases the rounded means of its
// neighbours. Converted back to RGB unless `diagnostic` is set. A null neighbour frame makes
// the enlargement spatial only (the caller's temporalShare is left as it is). Result 1, or 0
// with nothing written when N != 7, the middle frame is null or colourByte is bad.
// MemoryException when a record cannot be had.
int sr_2X_7Frame_8uC4(unsigned char* const frames[7], int colourByte, const int steps[7], int W, int H, int N, int x,
                      int y, int w, int h, unsigned char* dst, int dstStep, const float spread[4], float sharpen,
                      const float refWeight[4], const int bandLevels[2], const float temporalShare[4], int diagnostic);

// In place on a packed RGB buffer of W2 x H2 pixels (rows of 3 W2 samples) whose top-left
// (W2 / 2) x (H2 / 2) pixels hold the source: the source enlarged by sn2x_8uYUV / sn2x_16sYUV
// (enlargeA, enlargeB, enlargeC, rawOutput are its parameters) fills 2 (W2 / 2) x 2 (H2 / 2)
// pixels. With sharpen > 1.01 the enlarged luma is edge-enhanced (offset sharpen, sigma, gain)
// and the result is RGB; otherwise it is RGB unless rawOutput is set (then YCbCr, or the
// engine's YUV for 16 bits). Result 1. MemoryException when a record cannot be had.
int enlargeFrame2x_8u(unsigned char* buf, int W2, int H2, const float enlargeA[4], const float enlargeB[4],
                      float sharpen, float sigma, float gain, int enlargeC, int rawOutput);
int enlargeFrame2x_16s(short* buf, int W2, int H2, const float enlargeA[4], const float enlargeB[4], float sharpen,
                       float sigma, float gain, int enlargeC, int rawOutput);

// Sample (col, r) of the w x h source at r rowStride + col pixelStride bytes; the destination
// receives (fx w) x (fy h) samples with its own row stride and the source's pixel stride:
// fx = 1, fy = 2 doubles the height (odd rows the means of their neighbours), fx = fy = 2 both
// sizes (means of two, or of two means on the diagonal), rounded half to even; the last row and
// column pair with themselves. Result 1, or 0 with nothing written for other factors, fy = 1,
// an empty size or a null buffer.
int enlargePlane12_8u(const unsigned char* src, int pixelStride, int rowStride, int w, int h, unsigned char* dst,
                      int dstRowStride, int fx, int fy);
