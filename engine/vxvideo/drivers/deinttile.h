// Deinterlace tile drivers: the nine field planes of a tile cut out of a window of five
// interlaced frames (frame 2 the middle one) with 38 columns and 38 field rows of margin,
// a deinterlacing core, and its two results written back into alternate lines of a frame.
//
// parity nonzero makes the field at line offset 0 of the tile the centre field (p = 0), else
// the one at offset 1 (p = 1); fieldOrder says which field of each frame comes first in time
// (deintFieldSlots). The tile (x, y, w, h), 0 <= x < W, 0 <= y < H, is clipped to the frame;
// result A goes to lines y + p + 2r and result B to lines y + p + 1 + 2r of its columns, for
// the line pairs whose lower line is at most H - 2 (fieldPairRows), so the last frame line, line
// 0 with p = 1 and line H - 2 of some bottom tiles stay as they were. Return 1; work planes are
// allocated per call (MemoryException before anything is written).
#pragma once

#include "ovutils/containers/implane.h"

// One-channel frames (W x H of frames[0]); dst has the frames' size and only its data and
// step are used. The scalars go to sr_DI5Field_16s / _8u with keepWeightMap 0; count is not
// read (five frames).
int deintFieldTile_16s(ImPlane<short>** frames, int count, ImPlane<short>* dst, int x, int y, int w, int h, int parity,
                       int fieldOrder, float spread, float refWeight, int levelCount, float balance);
int deintFieldTile_8u(ImPlane<unsigned char>** frames, int count, ImPlane<unsigned char>* dst, int x, int y, int w,
                      int h, int parity, int fieldOrder, float spread, float refWeight, int levelCount, float balance);

// Four-byte pixel frames: R, G, B at bytes colourByte .. colourByte + 2 (colourByte 0 or 1) of
// every pixel of the frames and of dst; the other byte is never read or written. The core runs
// on studio-range luma; the centre field's chroma is kept and the rebuilt lines take the mean of
// the centre rows above and below. keepWeightMap nonzero makes the core write its weight map and
// stores Y, Cb, Cr instead of RGB. count is not read. 0 with nothing written for a null frame or
// destination or a bad colourByte.
int deintFieldTileC4_8u(const unsigned char* const frames[5], int colourByte, const int steps[5], int count,
                        unsigned char* dst, int dstStep, int W, int H, int x, int y, int w, int h, int parity,
                        int fieldOrder, float spread, float refWeight, int levelCount, float balance,
                        int keepWeightMap);

// Whole interleaved RGB frames of W x H (rows of exactly 3 W bytes): fields of W x H / 2 without
// margin, converted to YCbCr, through sr_DI5Field_8uP3; the result goes into frames[2] in place,
// as RGB unless keepWeightMap is set. Row r of the rebuilt lines goes to line p + 2r + 1 and of
// the centre field to line p + 2r while those lie inside the frame, so line 0 with p = 1 and the
// last line of an odd H with p = 0 keep their content. 0 with nothing written for a null frame.
int deintFieldTile_8uP3(unsigned char* const frames[5], int W, int H, int parity, int fieldOrder, float spread,
                        float refWeight, float chromaWeight, int levelCount, float balance, const float* costSigmas,
                        int keepWeightMap);

// The same through sr_DI9YFieldYCbCr (weight map when mode is 1, centre reference weight 1,
// between reference weight 0.05); the result is converted back to RGB only when mode is 0.
int deintFieldTileYCbCr(unsigned char* const frames[5], int W, int H, int parity, int fieldOrder, int mode,
                        float betweenSpread, float centreSpread, int levelCount);
