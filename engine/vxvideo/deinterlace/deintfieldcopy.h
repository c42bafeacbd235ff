// Field planes of the deinterlace tile drivers: which field of which frame fills each of the
// nine slots of a core, the margin-padded field window of a tile, and the copies of fields
// into work planes and of the two results back into alternate lines of a frame.
#pragma once

#include <array>

#include "ovutils/containers/implane.h"

// A field of one of the five frames of a window: frame 0..4 in time (2 the middle one), and
// the line offset of its first line within the field window: p for the centre field's parity,
// p + 1 for the other field (the line below).
struct FieldSlot {
  int frame;
  int offset;
  bool operator==(const FieldSlot&) const = default;
};

// The nine slots in core order: the centre field, the four fields before it (nearest first),
// the four after it. parity nonzero puts the centre field at offset p = 0, else 1; the centre
// field comes first in its frame when parity and fieldOrder are both nonzero or both zero.
std::array<FieldSlot, 9> deintFieldSlots(int parity, int fieldOrder);

// The window of a tile (x, y, w, h) of a W x H frame, clipped to the frame: work planes of
// (wc + 76) x hh, hh = hc / 2 + 76 raised to even, showing frame column x - 38 + j and, for a
// field at offset o, frame line y - 76 + o + 2r.
struct FieldTile {
  int wc;  // min(w, W - x)
  int hc;  // min(h, H - y)
  int x0;  // x - 38
  int y0;  // y - 76
  ImSize planeSize;
};
inline constexpr int kFieldTileMargin = 38;
FieldTile fieldTile(int W, int H, int x, int y, int w, int h);

// One field (lines y0 + o, y0 + o + 2, ...) of a one-channel W x H frame into the work plane:
// the part inside the frame copied, the margins replicated from its edges (rows above the frame
// repeat line o, columns beyond an edge the nearest copied column). Returns 1, or 0 with the
// plane untouched when no line or column of the window lies inside the frame.
int getFieldTile_16s(const short* src, int srcStep, int W, int H, int x0, int y0, int o, ImPlane<short>& plane);
int getFieldTile_8u(const unsigned char* src, int srcStep, int W, int H, int x0, int y0, int o,
                    ImPlane<unsigned char>& plane);

// The number of line pairs a tile writes back: hc / 2, cut so that the lower line of the last
// pair is at most H - 2. The last frame line is never written.
int fieldPairRows(int H, int y, int hc, int p);

// Result A (the centre field's lines) to lines y + p + 2r and result B (the lines between) to
// lines y + p + 1 + 2r, columns x .. x + wc - 1, from row and column 38 of the results, for
// the fieldPairRows of the tile.
void putFieldPair_16s(const ImPlane<short>& a, const ImPlane<short>& b, short* dst, int dstStep, int H, int x, int y,
                      int wc, int hc, int p);
void putFieldPair_8u(const ImPlane<unsigned char>& a, const ImPlane<unsigned char>& b, unsigned char* dst, int dstStep,
                     int H, int x, int y, int wc, int hc, int p);

// ---- Four-byte pixels -------------------------------------------------------------------
// R, G, B at bytes colourByte .. colourByte + 2 (colourByte 0 or 1) of every pixel, counted
// from the frame pointer; the fourth byte is never read or written. Taking the offset rather
// than a pointer moved back by one byte keeps every access inside the frame.

// The field window as getFieldTile_8u, as studio-range luma min(255, ((1053 R + 2064 G + 401 B)
// >> 12) + 16).
int getLumaFieldTile_8uC4(const unsigned char* src, int colourByte, int srcStep, int W, int H, int x0, int y0, int o,
                          ImPlane<unsigned char>& plane);
// The field window's R, G, B into `rgb` (same clipping and replication), then converted to
// YCbCr (BT.601 studio range) into `ycbcr` of the same size.
int getRgbFieldTile_8uC4(const unsigned char* src, int colourByte, int srcStep, int W, int H, int x0, int y0, int o,
                         ImPlane3<unsigned char>& rgb, ImPlane3<unsigned char>& ycbcr);
// putFieldPair for two YCbCr records into the colour bytes: converted to RGB through `rgb` (of
// the records' size) when `convert` is nonzero, else Y, Cb, Cr stored as they are.
void putFieldPairYCbCr_8uC4(const ImPlane3<unsigned char>& a, const ImPlane3<unsigned char>& b, unsigned char* dst,
                            int colourByte, int dstStep, int H, int x, int y, int wc, int hc, int p, int convert,
                            ImPlane3<unsigned char>& rgb);

// ---- Interleaved RGB frames (rows of exactly 3 W bytes) ------------------------------------
// Lines o, o + 2, ... of a W x H frame into the rows of `field` (W x H / 2) as YCbCr; a row
// whose line would lie at or beyond line H repeats the row above it. `rgb` has the field's size.
int getFieldYCbCr_8uC3(const unsigned char* frame, int W, int H, int o, ImPlane3<unsigned char>& field,
                       ImPlane3<unsigned char>& rgb);
// Row r of a to line p + 2r and of b to line p + 2r + 1, for the lines above H; converted to RGB
// through `rgb` when `convert` is nonzero, else Y, Cb, Cr stored as they are.
void putFieldPairYCbCr_8uC3(const ImPlane3<unsigned char>& a, const ImPlane3<unsigned char>& b, unsigned char* frame,
                            int W, int H, int p, int convert, ImPlane3<unsigned char>& rgb);
