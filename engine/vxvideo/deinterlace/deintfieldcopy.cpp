/*
 * Moves single fields between interlaced frames and planes by treating every second frame line as
 * a row, which it does by doubling the line step. The get functions copy or convert the part of a
 * field that lies in the frame and replicate its edges into the rest of the plane. The put
 * functions write two planes back as alternating lines, the first plane on the upper line of each
 * pair. Packed colour frames pass through separate RGB planes, which serve as scratch for the
 * conversions to and from YCbCr. The remaining functions work out which fields, tile sizes and row
 * counts take part.
 */
#include "vxvideo/deinterlace/deintfieldcopy.h"

#include <algorithm>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/deinterlace/fieldwindow.h"

namespace {

// Returns 0 and leaves the plane as it was when there is no source or the clipped window is empty.
template <class T>
int getFieldTile(const T* src, int srcStep, int W, int H, int x0, int y0, int o, ImPlane<T>& plane) {
  const FieldWindow f = clipFieldWindow(W, H, x0, y0, o, 2, plane.size);
  if (!src || f.columns <= 0 || f.rows <= 0) return 0;
  imaging::copy(imaging::rowAt(src, srcStep, f.srcLine) + f.srcX, 2 * srcStep, plane.row(f.top) + f.left, plane.step,
                {f.columns, f.rows});
  // f.top and f.left serve twice: as the position of the copied block and as the width of the
  // border to fill around it.
  replicatePlaneBorder(plane, f.top, f.bottom, f.left, f.right);
  return 1;
}

// Reads both planes from (m, m), so their margins never reach the frame.
template <class T>
void putFieldPair(const ImPlane<T>& a, const ImPlane<T>& b, T* dst, int dstStep, int H, int x, int y, int wc, int hc,
                  int p) {
  const int rows = fieldPairRows(H, y, hc, p);
  if (rows <= 0 || wc <= 0) return;
  const int m = kFieldTileMargin;
  T* first = imaging::rowAt(dst, dstStep, y + p) + x;
  imaging::copy(a.row(m) + m, a.step, first, 2 * dstStep, {wc, rows});
  imaging::copy(b.row(m) + m, b.step, imaging::rowAt(first, dstStep, 1), 2 * dstStep, {wc, rows});
}

// A pixel has four bytes and the three colour samples are adjacent, so they can start only at byte
// 0 or 1.
bool validColourByte(const unsigned char* frame, int colourByte) {
  return frame && (colourByte == 0 || colourByte == 1);
}

// Three planes of one record at (x, y), as the conversions take them.
struct PlanePtrs {
  // Points into the record's planes without owning them.
  unsigned char* p[3];
  PlanePtrs(const ImPlane3<unsigned char>& r, int x, int y) {
    for (int k = 0; k < 3; ++k) p[k] = imaging::rowAt(r.plane(k), r.step, y) + x;
  }
};

// The roi of a record from (m, m) into the colour samples of lines `lineStep` bytes apart from
// `first` (pixels of `channels` samples, colour from sample `colour` on), as RGB through `rgb` or
// as they are.
void putRecordRows(const ImPlane3<unsigned char>& r, int m, unsigned char* first, int lineStep, int channels,
                   int colour, imaging::Size roi, int convert, ImPlane3<unsigned char>& rgb) {
  // The record itself stays unchanged. With convert set, rgb is overwritten from its corner and
  // must be at least as large as the roi.
  PlanePtrs in(r, m, m);
  int planeStep = r.step;
  if (convert) {
    const PlanePtrs out(rgb, 0, 0);
    imaging::ycbcrToRgb8uP3(in.p, r.step, out.p, rgb.step, roi);
    in = out;
    // Pointers and step have to change together, as the rgb planes may have another step than the
    // record.
    planeStep = rgb.step;
  }
  // Writes just the three colour samples, so the fourth byte of a four-byte pixel keeps its value.
  for (int k = 0; k < 3; ++k)
    imaging::copyChannel(in.p[k], planeStep, 1, 0, first, lineStep, channels, colour + k, roi);
}

}  // namespace

std::array<FieldSlot, 9> deintFieldSlots(int parity, int fieldOrder) {
  const int p = parity != 0 ? 0 : 1, q = p + 1;
  // Decides where the other field of the centre's own frame goes: after the centre in time, at
  // index 5, when the centre comes first, else before it, at index 1.
  const bool centreFirst = (parity != 0) == (fieldOrder != 0);
  if (centreFirst) return {{{2, p}, {1, q}, {1, p}, {0, q}, {0, p}, {2, q}, {3, p}, {3, q}, {4, p}}};
  return {{{2, p}, {2, q}, {1, p}, {1, q}, {0, p}, {3, q}, {3, p}, {4, q}, {4, p}}};
}

FieldTile fieldTile(int W, int H, int x, int y, int w, int h) {
  FieldTile t;
  t.wc = std::min(w, W - x);
  t.hc = std::min(h, H - y);
  t.x0 = x - kFieldTileMargin;
  // Twice the margin, since a plane row stands for two frame lines.
  t.y0 = y - 2 * kFieldTileMargin;
  // The plane height is rounded up to even: hc = 50 gives 25 rows plus both margins, which is odd,
  // so one row is added.
  const int hh = t.hc / 2 + 2 * kFieldTileMargin;
  t.planeSize = ImSize(t.wc + 2 * kFieldTileMargin, hh + (hh & 1));
  return t;
}

int getFieldTile_16s(const short* src, int srcStep, int W, int H, int x0, int y0, int o, ImPlane<short>& plane) {
  return getFieldTile(src, srcStep, W, H, x0, y0, o, plane);
}

int getFieldTile_8u(const unsigned char* src, int srcStep, int W, int H, int x0, int y0, int o,
                    ImPlane<unsigned char>& plane) {
  return getFieldTile(src, srcStep, W, H, x0, y0, o, plane);
}

int fieldPairRows(int H, int y, int hc, int p) {
  const int rows = hc / 2;
  if (y + p + 2 * rows - 1 <= H - 2) return rows;
  // Floor division: a pair whose lower line would be H - 1 is not written either.
  const int n = H - y - p - 3;
  // Plain division would turn n = -1 into 0 and allow one pair too many; the floor gives -1 and so
  // no rows.
  return std::max(0, (n >= 0 ? n / 2 : -((-n + 1) / 2)) + 1);
}

void putFieldPair_16s(const ImPlane<short>& a, const ImPlane<short>& b, short* dst, int dstStep, int H, int x, int y,
                      int wc, int hc, int p) {
  putFieldPair(a, b, dst, dstStep, H, x, y, wc, hc, p);
}

void putFieldPair_8u(const ImPlane<unsigned char>& a, const ImPlane<unsigned char>& b, unsigned char* dst, int dstStep,
                     int H, int x, int y, int wc, int hc, int p) {
  putFieldPair(a, b, dst, dstStep, H, x, y, wc, hc, p);
}

int getLumaFieldTile_8uC4(const unsigned char* src, int colourByte, int srcStep, int W, int H, int x0, int y0, int o,
                          ImPlane<unsigned char>& plane) {
  const FieldWindow f = clipFieldWindow(W, H, x0, y0, o, 2, plane.size);
  if (!validColourByte(src, colourByte) || f.columns <= 0 || f.rows <= 0) return 0;
  // Converts straight from the packed pixels, so the border below is replicated in luma.
  imaging::rgbToLuma8u(imaging::rowAt(src, srcStep, f.srcLine) + 4 * f.srcX, 2 * srcStep, 4, colourByte,
                       plane.row(f.top) + f.left, plane.step, {f.columns, f.rows});
  replicatePlaneBorder(plane, f.top, f.bottom, f.left, f.right);
  return 1;
}

int getRgbFieldTile_8uC4(const unsigned char* src, int colourByte, int srcStep, int W, int H, int x0, int y0, int o,
                         ImPlane3<unsigned char>& rgb, ImPlane3<unsigned char>& ycbcr) {
  const FieldWindow f = clipFieldWindow(W, H, x0, y0, o, 2, rgb.size);
  if (!validColourByte(src, colourByte) || f.columns <= 0 || f.rows <= 0) return 0;
  const unsigned char* block = imaging::rowAt(src, srcStep, f.srcLine) + 4 * f.srcX;
  const PlanePtrs copied(rgb, f.left, f.top);
  for (int k = 0; k < 3; ++k)
    imaging::copyChannel(block, 2 * srcStep, 4, colourByte + k, copied.p[k], rgb.step, 1, 0, {f.columns, f.rows});
  // Filling the border before the conversion lets the whole plane, margins included, be converted
  // in one call. ycbcr must therefore be at least as large as rgb.
  replicatePlaneBorder(rgb, f.top, f.bottom, f.left, f.right);
  const PlanePtrs in(rgb, 0, 0), out(ycbcr, 0, 0);
  imaging::rgbToYcbcr8uP3(in.p, rgb.step, out.p, ycbcr.step, {rgb.size.width, rgb.size.height});
  return 1;
}

void putFieldPairYCbCr_8uC4(const ImPlane3<unsigned char>& a, const ImPlane3<unsigned char>& b, unsigned char* dst,
                            int colourByte, int dstStep, int H, int x, int y, int wc, int hc, int p, int convert,
                            ImPlane3<unsigned char>& rgb) {
  const int rows = fieldPairRows(H, y, hc, p);
  if (rows <= 0 || wc <= 0 || !validColourByte(dst, colourByte)) return;
  unsigned char* first = imaging::rowAt(dst, dstStep, y + p) + 4 * x;
  const int m = kFieldTileMargin;
  // Both records share the rgb scratch, so the first must be fully written to the frame before the
  // second is converted.
  putRecordRows(a, m, first, 2 * dstStep, 4, colourByte, {wc, rows}, convert, rgb);
  putRecordRows(b, m, imaging::rowAt(first, dstStep, 1), 2 * dstStep, 4, colourByte, {wc, rows}, convert, rgb);
}

int getFieldYCbCr_8uC3(const unsigned char* frame, int W, int H, int o, ImPlane3<unsigned char>& field,
                       ImPlane3<unsigned char>& rgb) {
  const int rows = field.size.height;
  const int filled = std::min(rows, o < H ? (H - 1 - o) / 2 + 1 : 0);
  if (!frame || filled <= 0 || W <= 0) return 0;
  const PlanePtrs planes(rgb, 0, 0);
  for (int k = 0; k < 3; ++k)
    imaging::copyChannel(imaging::rowAt(frame, 3 * W, o), 6 * W, 3, k, planes.p[k], rgb.step, 1, 0, {W, filled});
  // Rows past the end of the frame repeat the last line read.
  replicatePlaneBorder(rgb, 0, rows - filled, 0, 0);
  const PlanePtrs out(field, 0, 0);
  imaging::rgbToYcbcr8uP3(planes.p, rgb.step, out.p, field.step, {W, rows});
  return 1;
}

void putFieldPairYCbCr_8uC3(const ImPlane3<unsigned char>& a, const ImPlane3<unsigned char>& b, unsigned char* frame,
                            int W, int H, int p, int convert, ImPlane3<unsigned char>& rgb) {
  if (!frame || W <= 0) return;
  // Limits each record on its own, unlike the tile form, so the frame's last line can be written.
  // With H = 8 and p = 1, the first record has room for 4 lines and the second for 3.
  auto put = [&](const ImPlane3<unsigned char>& r, int line) {
    const int rows = std::min(r.size.height, line < H ? (H - 1 - line) / 2 + 1 : 0);
    if (rows > 0) putRecordRows(r, 0, imaging::rowAt(frame, 3 * W, line), 6 * W, 3, 0, {W, rows}, convert, rgb);
  };
  put(a, p);
  put(b, p + 1);
}
