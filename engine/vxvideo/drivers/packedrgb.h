// Packed RGB buffers (three 8-bit bytes or three signed 16-bit samples a pixel, R, G, B) to and
// from three-plane records for the multi-frame cores, and the four phase records of a two-times
// core into a packed buffer of twice the size. 8-bit forms go through studio-range BT.601
// YCbCr, 16-bit forms through the engine's YUV (implanecolour.h). The record's size sets the
// pixels a row and the rows; nothing is clipped against the buffer, whose rows the caller
// guarantees.
//
// Row distances: `step` in bytes (8-bit) or samples (16-bit), `pitch` in pixels, as named.
// `convert` non-zero converts the planes to RGB on the way out; zero writes the three planes
// unconverted into the three samples of each pixel. Phase record (px, py) sample (col, r) goes
// to output pixel (2 col + px, 2 r + py); output rows at or below H2 are skipped.
//
// Work records are resized to the planes' size when they differ (MemoryException when that
// fails). Only the rows that were read are converted: with fewer `rows` than the record, the
// record's remaining rows keep their content rather than take converted leftovers, and source
// columns beyond `lastColumn` enter the 16-bit conversion as 0.
#pragma once

#include "ovutils/containers/implane.h"

// Returns the colour conversion's status (0 on success).
int frameToYCbCr_8uP3(const unsigned char* src, int step, int width, int rows, ImPlane3<unsigned char>& dst,
                      ImPlane3<unsigned char>& work);
void ycbcrToFrame_8uP3(const ImPlane3<unsigned char>& src, unsigned char* dst, int pitch, int rows, int convert,
                       ImPlane3<unsigned char>& work);
void put2xPhasesYCbCr_8uC3(const ImPlane3<unsigned char>& phase00, const ImPlane3<unsigned char>& phase10,
                           const ImPlane3<unsigned char>& phase01, const ImPlane3<unsigned char>& phase11,
                           unsigned char* dst, int step, int width, int H2, int convert, ImPlane3<unsigned char>& work);

// Negative source samples enter as 0.
void frameToYUV_16sP3(const short* src, int pitch, int lastColumn, int rows, ImPlane3<short>& dst);
void yuvToFrame_16sP3(const ImPlane3<short>& src, short* dst, int pitch, int rows, int convert);
void put2xPhasesYUV_16sC3(const ImPlane3<short>& phase00, const ImPlane3<short>& phase10,
                          const ImPlane3<short>& phase01, const ImPlane3<short>& phase11, short* dst, int pitch,
                          int width, int H2, int convert);
