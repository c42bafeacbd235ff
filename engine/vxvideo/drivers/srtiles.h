// Tiles between video frames and the plane records of the multi-frame cores.
//
// Four-byte pixel frames: pointer to the buffer's first byte, `colourByte` the offset (0 or 1)
// of R within each pixel, G and B following; the fourth byte is never read or written. Pixel
// (x, y) starts 4 x + y step bytes in. Taking the offset rather than a pointer moved back by one
// byte keeps every access inside the buffer.
//
// Tile reads cut the w x h tile at (x, y) (the destination's size) out of a frame or plane;
// the tile may stick out on any side, and what lies outside is filled by repeating the nearest
// copied row and column. A null frame, a bad colourByte, or a tile that does not overlap the
// source returns 0 with nothing written.
//
// Tile writes put the cw x ch block of a record from margin offset (mx, my) back at (x, y), with
// cw = min(w, W - x), ch = min(h, H - y); an origin outside the frame returns 0. `convert`
// non-zero converts YCbCr to RGB (BT.601 studio range), zero stores Y, Cb, Cr as they are.
//
// Two-times writes put phase records (0, 0), (1, 0), (0, 1), (1, 1) at the doubled origin
// (2 x, 2 y) of a W2 x H2 output: sample (mx + col, my + r) of phase (px, py) goes to output
// pixel (2 x + 2 col + px, 2 y + 2 r + py). Phases with px = 0 write w columns when 2 x + 2 w <= W2,
// else W2 / 2 - x; those with px = 1 write w when 2 x + 2 w < W2, else (W2 - 1) / 2 - x; rows
// alike. So the last output column and row are never written; the caller fills them.
//
// Work records are resized when smaller than the record they serve (MemoryException when that
// fails). Functions return 1 when done, 0 when refused.
#pragma once

#include "ovutils/containers/implane.h"

int getTileYCbCr_8uC4(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y,
                      ImPlane3<unsigned char>& dst, ImPlane3<unsigned char>& work);
// The three planes share the Y plane's step; the tile size is the Y plane's.
int getTileYCbCrPlanes_8uC4(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y,
                            ImPlane<unsigned char>& Y, ImPlane<unsigned char>& Cb, ImPlane<unsigned char>& Cr,
                            ImPlane3<unsigned char>& work);
// Sixteen-bit four-sample frames (R, G, B at sample colourSample .. + 2, range 0..32767, `step`
// in bytes): the conversion runs on floats for the range 0..32767 and truncates toward zero.
// `scratch` holds the copied block and is resized when smaller.
int getTileYCbCrPlanes_16sC4(const short* frame, int colourSample, int step, int W, int H, int x, int y,
                             ImPlane<short>& Y, ImPlane<short>& Cb, ImPlane<short>& Cr, ImPlane3<short>& scratch);
// Luma only, min(255, ((1053 R + 2064 G + 401 B) >> 12) + 16).
int getTileLuma_8uC4(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y,
                     ImPlane<unsigned char>& dst);
int getPlaneTile_8u(const ImPlane<unsigned char>& src, int x, int y, ImPlane<unsigned char>& dst);
int getPlaneTile_16s(const ImPlane<short>& src, int x, int y, ImPlane<short>& dst);

int putTileYCbCr_8uC4(const ImPlane3<unsigned char>& src, int mx, int my, unsigned char* frame, int colourByte,
                      int step, int W, int H, int x, int y, int w, int h, int convert, ImPlane3<unsigned char>& work);
int putTileYCbCrPlanes_8uC4(const ImPlane<unsigned char>& Y, const ImPlane<unsigned char>& Cb,
                            const ImPlane<unsigned char>& Cr, int mx, int my, unsigned char* frame, int colourByte,
                            int step, int W, int H, int x, int y, int w, int h, int convert,
                            ImPlane3<unsigned char>& work);

int putTileYCbCrPlanes_16sC4(const ImPlane<short>& Y, const ImPlane<short>& Cb, const ImPlane<short>& Cr, int mx,
                             int my, short* frame, int colourSample, int step, int W, int H, int x, int y, int w, int h,
                             int convert, ImPlane3<short>& scratch);

int put2xPhasesYCbCr_8uC4(const ImPlane3<unsigned char>& phase00, const ImPlane3<unsigned char>& phase10,
                          const ImPlane3<unsigned char>& phase01, const ImPlane3<unsigned char>& phase11, int mx,
                          int my, unsigned char* frame, int colourByte, int step, int W2, int H2, int x, int y, int w,
                          int h, int convert, ImPlane3<unsigned char>& work);
int put2xPhasePlanes_8u(const ImPlane<unsigned char>& phase00, const ImPlane<unsigned char>& phase10,
                        const ImPlane<unsigned char>& phase01, const ImPlane<unsigned char>& phase11, int mx, int my,
                        ImPlane<unsigned char>& out, int x, int y, int w, int h);
int put2xPhasePlanes_16s(const ImPlane<short>& phase00, const ImPlane<short>& phase10, const ImPlane<short>& phase01,
                         const ImPlane<short>& phase11, int mx, int my, ImPlane<short>& out, int x, int y, int w,
                         int h);

// out(2 col + px, 2 r + py) = phase (px, py) at (col, r) over phase00's size; out at least twice
// that size, else 0. The split is the inverse and wants a plane of exactly twice the size.
int interleave4To2x_8u(const ImPlane<unsigned char>& phase00, const ImPlane<unsigned char>& phase10,
                       const ImPlane<unsigned char>& phase01, const ImPlane<unsigned char>& phase11,
                       ImPlane<unsigned char>& out);
int interleave4To2x_16s(const ImPlane<short>& phase00, const ImPlane<short>& phase10, const ImPlane<short>& phase01,
                        const ImPlane<short>& phase11, ImPlane<short>& out);
int split2xTo4_8u(const ImPlane<unsigned char>& big, ImPlane<unsigned char>& phase00, ImPlane<unsigned char>& phase10,
                  ImPlane<unsigned char>& phase01, ImPlane<unsigned char>& phase11);
