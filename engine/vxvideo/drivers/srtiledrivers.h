// Tile drivers of the multi-frame cores: for one tile position they cut (or convert) the
// window's tiles with margins, run the core and put its result into the output.
//
// Four-byte pixel frames as in srtiles.h: `colourByte` (0 or 1) is the offset of R in every
// pixel of the frames and of dst. Results: 1 after the output was written (or for the modes that
// do nothing), 0 when the frame count, half window or mode is refused (nothing written).
// MemoryException when a record cannot be had; the records are released on every way out.
#pragma once

#include "ovutils/containers/implane.h"

// Mode 0 filters the tile (x, y, w, h), clipped at the frame's right and bottom, of the middle
// frame of N (3, 5, 7 or 9) frames of W x H into dst (same geometry) through sr_filt_NFrame_8uP3
// with range {4, 4}, cutting tiles with a margin M = 4 (N / 2) + 12; modes 1 and 2 return 1
// without work. The output is converted back to RGB unless `diagnostic` is set.
int sr_filt_NFrameTile_8u(int mode, unsigned char* const frames[], int colourByte, const int steps[], int W, int H,
                          int N, int x, int y, int w, int h, unsigned char* dst, int dstStep, float spread,
                          float lumaGain, float refWeight, float chromaGain, const int bandLevels[2],
                          float temporalShare, int diagnostic);

// 2a + 1 packed 8-bit RGB tiles of W x H (rows of 3 W bytes, margins included; a in 0..4)
// through sr_filt_NFrame_8uP3Ex; the result replaces the middle tile's buffer.
int sr_filt_NFrameTile_8uEx(unsigned char* const tiles[], int a, int W, int H, float spread, float lumaGain,
                            float refWeight, float chromaGain, const int bandLevels[2], float temporalShare,
                            const float keySigma[2], int diagnostic);

// ---- Two-times drivers ----------------------------------------------------------------------
// The tile (x, y, w, h) is clipped to w' x h' at the frame's right and bottom, cut with a margin
// of 38 on every side into records of (w' + 76) x (h' + 76), the height rounded up to even, and
// enlarged by the core into the 2W x 2H output from (2x, 2y); the output's last column and row
// are left to the caller. The output is converted back to RGB unless the core's diagnostic
// switch is set.

// Seven four-byte frames through sr_2X_NFrame_8uP3 (half window 3).
int sr_2X_NFrameTile_8uC4(unsigned char* const frames[], int colourByte, const int steps[], int W, int H, int N, int x,
                          int y, int w, int h, unsigned char* dst, int dstStep, const float spread[4], float lumaGain,
                          const float refWeight[4], const float chromaGain[4], const int bandLevels[2],
                          const float temporalShare[4], int diagnostic);

// Seven packed 8-bit RGB tiles of W x H (a must be 3; margins are the caller's) into a packed
// buffer of 2W x 2H (rows of 6 W bytes): the whole phase records, margins included.
int sr_2X_NFrameTile_8uC4Ex(unsigned char* const tiles[], int a, int W, int H, unsigned char* dst,
                            const float spread[4], float lumaGain, const float refWeight[4], const float chromaGain[4],
                            const int bandLevels[2], const float temporalShare[4], const float spatialSigma[4],
                            const float temporalSigma[4], int diagnostic);
// The same through sr_2X_7YFrameYCbCr.
int sr_2X_7YFrameTile_8uC4(unsigned char* const tiles[], int a, int W, int H, unsigned char* dst, const float spread[4],
                           const float refWeight[4], int levelCount, int showWeights);

// Seven plane records of planes[0]'s size (luma only) into `out`, twice that size, through
// sr_2X_NFrame_8u / _16s without diagnostics.
int sr_2X_FrameTile_8u(ImPlane<unsigned char>* const planes[], int N, int x, int y, int w, int h,
                       ImPlane<unsigned char>* out, const float spread[4], float lumaGain, const float refWeight[4],
                       const int bandLevels[2], const float temporalShare[4]);
int sr_2X_FrameTile_16s(ImPlane<short>* const planes[], int N, int x, int y, int w, int h, ImPlane<short>* out,
                        const float spread[4], float lumaGain, const float refWeight[4], const int bandLevels[2],
                        const float temporalShare[4]);
