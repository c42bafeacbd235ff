/*
 * Copies single fields out of interlaced frames into planes with a margin and writes finished
 * plane pairs back as interleaved lines. fieldTile sets the origin and plane size, deintFieldSlots
 * says which frame and line offset fills each slot, and getFieldTile does the filling.
 * putFieldPair then drops the margin and stores the two results. Doubled row steps are what
 * separate and rejoin the fields.
 */
#include "vxlib/deintfieldcopy.h"

#include <algorithm>

#include "imaging/copy.h"
#include "ovutils/implaneops.h"
#include "vxlib/fieldwindow.h"

namespace {

template <class T>
int getFieldTile(const T* src, int srcStep, int W, int H, int x0, int y0, int o, ImPlane<T>& plane) {
  const FieldWindow f = clipFieldWindow(W, H, x0, y0, o, 2, plane.size);
  // A null source or an empty window leaves plane untouched.
  if (!src || f.columns <= 0 || f.rows <= 0) return 0;
  imaging::copy(imaging::rowAt(src, srcStep, f.srcLine) + f.srcX, 2 * srcStep, plane.row(f.top) + f.left, plane.step,
                {f.columns, f.rows});
  replicatePlaneBorder(plane, f.top, f.bottom, f.left, f.right);
  return 1;
}

template <class T>
void putFieldPair(const ImPlane<T>& a, const ImPlane<T>& b, T* dst, int dstStep, int H, int x, int y, int wc, int hc,
                  int p) {
  const int rows = fieldPairRows(H, y, hc, p);
  if (rows <= 0 || wc <= 0) return;
  const int m = kFieldTileMargin;
  // Plane a supplies lines y + p, y + p + 2 and so on, and b the lines between.
  T* first = imaging::rowAt(dst, dstStep, y + p) + x;
  imaging::copy(a.row(m) + m, a.step, first, 2 * dstStep, {wc, rows});
  imaging::copy(b.row(m) + m, b.step, imaging::rowAt(first, dstStep, 1), 2 * dstStep, {wc, rows});
}

}  // namespace

std::array<FieldSlot, 9> deintFieldSlots(int parity, int fieldOrder) {
  // Even slots take offset p from frames 2, 1, 0, 3, 4 in both orders; the odd slots, at offset q,
  // take frames 1, 0, 2, 3 or 2, 1, 3, 4.
  const int p = parity != 0 ? 0 : 1, q = p + 1;
  const bool centreFirst = (parity != 0) == (fieldOrder != 0);
  if (centreFirst) return {{{2, p}, {1, q}, {1, p}, {0, q}, {0, p}, {2, q}, {3, p}, {3, q}, {4, p}}};
  return {{{2, p}, {2, q}, {1, p}, {1, q}, {0, p}, {3, q}, {3, p}, {4, q}, {4, p}}};
}

FieldTile fieldTile(int W, int H, int x, int y, int w, int h) {
  FieldTile t;
  t.wc = std::min(w, W - x);
  t.hc = std::min(h, H - y);
  t.x0 = x - kFieldTileMargin;
  // One plane row spans two frame lines, so the margin counts double here.
  t.y0 = y - 2 * kFieldTileMargin;
  const int hh = t.hc / 2 + 2 * kFieldTileMargin;
  // The height is kept even: hc = 30 gives 15 rows plus two margins, an odd sum, so one row is
  // added.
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
