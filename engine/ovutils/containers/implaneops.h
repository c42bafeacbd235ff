// Copies, conversions, border bands and per-pixel selections on plane records.
//
// Assignments (copyPlane, convertPlane, convertPlanes3, convertPlaneC3) give the destination
// the source's size: its block is kept when the size already matches and it holds one, and
// is otherwise released and allocated anew (MemoryException on failure; the destination then
// holds the new size and no block). Three-plane records are handled plane 0, 1, 2 in turn.
// Conversions from float to an integer type round to nearest, halves to even, and saturate,
// as do 16-bit to 8-bit ones. Interleaved records hold `channels` samples a pixel in each
// row and count pixels in their size.
//
// The other operations change no record's size. They return 1, or 0 without writing
// anything when a plane, window, band or mask does not fit (sizes as stated per operation).
#pragma once

#include "ovutils/containers/implane.h"

// The record covers w x h pixels and holds a block wherever there is something to cover.
template <class Rec>
bool planeCovers(const Rec& p, long long w, long long h) {
  if (w < 0 || h < 0 || p.size.width < w || p.size.height < h) return false;
  if constexpr (requires { p.data; })
    return w == 0 || h == 0 || p.data != nullptr;
  else
    return w == 0 || h == 0 || p.p0 != nullptr;
}

// ---- Assignment with re-sizing --------------------------------------------------------
void copyPlane(const ImPlane<float>& src, ImPlane<float>& dst);
void copyPlane(const ImPlane<short>& src, ImPlane<short>& dst);
void copyPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst);
// Interleaved 8-bit rows of `channels` samples a pixel (3 for RGB).
void copyPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int channels);
void copyPlane(const ImPlane3<unsigned char>& src, ImPlane3<unsigned char>& dst);
void copyPlane(const ImPlane3<float>& src, ImPlane3<float>& dst);
void copyPlane(const ImPlane3<short>& src, ImPlane3<short>& dst);
// Plane `plane` (0..2) of src; 0 and nothing changed for another index.
int copyPlane(const ImPlane3<unsigned char>& src, int plane, ImPlane<unsigned char>& dst);

void convertPlane(const ImPlane<float>& src, ImPlane<short>& dst);
void convertPlane(const ImPlane<float>& src, ImPlane<unsigned char>& dst);
void convertPlane(const ImPlane<short>& src, ImPlane<float>& dst);
void convertPlane(const ImPlane<unsigned char>& src, ImPlane<float>& dst);
void convertPlane(const ImPlane<short>& src, ImPlane<unsigned char>& dst);
void convertPlane(const ImPlane<unsigned char>& src, ImPlane<short>& dst);

void convertPlanes3(const ImPlane3<float>& src, ImPlane3<unsigned short>& dst);
void convertPlanes3(const ImPlane3<float>& src, ImPlane3<short>& dst);
void convertPlanes3(const ImPlane3<unsigned short>& src, ImPlane3<float>& dst);
void convertPlanes3(const ImPlane3<short>& src, ImPlane3<float>& dst);

// Interleaved three-sample records.
void convertPlaneC3(const ImPlane<float>& src, ImPlane<unsigned short>& dst);
void convertPlaneC3(const ImPlane<float>& src, ImPlane<short>& dst);
void convertPlaneC3(const ImPlane<unsigned short>& src, ImPlane<float>& dst);
void convertPlaneC3(const ImPlane<short>& src, ImPlane<float>& dst);
// Planes 0, 1, 2 become samples 0, 1, 2 of each interleaved pixel.
void convertPlaneC3(const ImPlane3<short>& src, ImPlane<short>& dst);

// ---- Windows and border bands ---------------------------------------------------------
// The r.width x r.height window of src at (r.x, r.y) to the top-left corner of dst; the
// window must lie inside src and dst must be at least as large.
int copyPlaneRect(const ImPlane<short>& src, const ImRect& r, ImPlane<short>& dst);

// Planes of equal size: the top and bottom `rows` rows (full width), then the left and right
// `columns` columns (full height) of src into the same places of dst; the inner area of dst
// is untouched. Counts of 0 or less skip their bands; larger than the plane is refused.
int copyPlaneBorder(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int columns, int rows);
int copyPlaneBorder(const ImPlane<short>& src, ImPlane<short>& dst, int columns, int rows);
int copyPlaneBorder(const ImPlane<float>& src, ImPlane<float>& dst, int columns, int rows);

// In place: the `top` first rows become copies of row `top`, the `bottom` last rows copies
// of row height - bottom - 1 (full width); then on every row the `left` first elements take
// the value of element `left` and the `right` last ones that of element width - right - 1,
// so each corner takes the nearest inner corner pixel. Counts of 0 or less skip their band;
// a count that leaves no inner row or column is refused. Three-plane records: every plane.
int replicatePlaneBorder(ImPlane<unsigned char>& plane, int top, int bottom, int left, int right);
int replicatePlaneBorder(ImPlane<short>& plane, int top, int bottom, int left, int right);
int replicatePlaneBorder(ImPlane<unsigned short>& plane, int top, int bottom, int left, int right);
int replicatePlaneBorder(ImPlane3<unsigned char>& planes, int top, int bottom, int left, int right);
int replicatePlaneBorder(ImPlane3<short>& planes, int top, int bottom, int left, int right);
int replicatePlaneBorder(ImPlane3<unsigned short>& planes, int top, int bottom, int left, int right);
int replicatePlaneBorder(ImPlane3<float>& planes, int top, int bottom, int left, int right);
// The float plane takes its counts in the order left, right, top, bottom.
int replicatePlaneBorder(ImPlane<float>& plane, int left, int right, int top, int bottom);

// ---- Per-pixel selections -------------------------------------------------------------
// Built from a compare into `mask` (255 where the candidate wins) and a masked copy; equal
// values leave dst unchanged. The shifted forms take their candidate from the window of src
// at element (x, y) with dst's size, which must lie inside src; masks must be at least as
// large as the area compared.

// dst = min(dst, window) and dst = max(dst, window) per pixel, over dst's size.
int minShiftedPlane(const ImPlane<short>& src, int x, int y, ImPlane<short>& dst, ImPlane<unsigned char>& mask);
int minShiftedPlane(const ImPlane<unsigned char>& src, int x, int y, ImPlane<unsigned char>& dst,
                    ImPlane<unsigned char>& mask);
int maxShiftedPlane(const ImPlane<short>& src, int x, int y, ImPlane<short>& dst, ImPlane<unsigned char>& mask);
int maxShiftedPlane(const ImPlane<unsigned char>& src, int x, int y, ImPlane<unsigned char>& dst,
                    ImPlane<unsigned char>& mask);

// Plane 0 decides; the three samples of a pixel move together.
int minShiftedPlanes3(const ImPlane3<unsigned char>& src, int x, int y, ImPlane3<unsigned char>& dst,
                      ImPlane<unsigned char>& mask);
int maxShiftedPlanes3(const ImPlane3<unsigned char>& src, int x, int y, ImPlane3<unsigned char>& dst,
                      ImPlane<unsigned char>& mask);

// dst = min(src, dst) and max(src, dst) per pixel over src's size; dst at least as large.
int minPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, ImPlane<unsigned char>& mask);
int maxPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, ImPlane<unsigned char>& mask);

// levels[0..count-1] hold per pixel values in ascending order; v is inserted at its sorted
// place wherever it is below levels[count - 1], whose old value falls off. Ties keep the
// older value below the new one. Every level must be at least as large as v.
int rankInsert_16s_C1R(const ImPlane<short>& v, ImPlane<short> levels[], int count, ImPlane<unsigned char>& mask);
int rankInsert_8u_C1R(const ImPlane<unsigned char>& v, ImPlane<unsigned char> levels[], int count,
                      ImPlane<unsigned char>& mask);

// b = (a * weightA + b * weightB) / 255 per plane and pixel over a's size, through the float
// scratch plane `accumulator`, rounded to nearest and saturated.
int blendPlanes3_8u(const ImPlane3<unsigned char>& a, const ImPlane<unsigned char>& weightA, ImPlane3<unsigned char>& b,
                    const ImPlane<unsigned char>& weightB, ImPlane<float>& accumulator);
