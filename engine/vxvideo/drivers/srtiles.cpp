/*
 * Moves tiles between whole frames and planar records, and interleaves four phase planes into a
 * picture of twice the size. Reading clips the tile against the source, copies the part inside,
 * repeats its edges into the bands outside and converts to YCbCr where the target calls for it.
 * Writing clips at the right and bottom edges only and can convert back to RGB on the way. The
 * scratch record belongs to the caller, is replaced when too small and is otherwise kept between
 * calls, so its contents mean nothing once a function returns. Refused arguments give 0 before the
 * output is touched.
 */
#include "vxvideo/drivers/srtiles.h"

#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using Plane8 = ImPlane<unsigned char>;
using Planes8 = ImPlane3<unsigned char>;
using srplanes::at;

// Where a w x h tile at (x, y) meets a W x H source: the block (xs, ys, cw, ch) goes to
// (left, top) of the tile and the bands around it repeat its edges.
struct Clip {
  int left = 0, right = 0, top = 0, bottom = 0, xs = 0, ys = 0, cw = 0, ch = 0;
};

// Splits a tile along one axis so that before + count + after equals w. With W = 100 and w = 50, x
// = -12 gives before 12, count 38 and after 0, while x = 80 gives count 20 and after 30. A tile
// wider than the source gets bands on both sides: x = -12 and w = 150 give 12, 100 and 38.
void clipAxis(int x, int w, int W, int& before, int& after, int& start, int& count) {
  before = x < 0 ? -x : 0;
  start = x < 0 ? 0 : x;
  const int avail = x < 0 ? w + x : w;
  count = start + avail <= W ? avail : W - start;
  after = w - before - count;
}

// False when the tile misses the source entirely: at x >= W or x <= -w the count is zero or
// negative, and there would be no edge pixel to repeat.
bool clipTile(int x, int y, int w, int h, int W, int H, Clip& c) {
  if (w <= 0 || h <= 0) return false;
  clipAxis(x, w, W, c.left, c.right, c.xs, c.cw);
  clipAxis(y, h, H, c.top, c.bottom, c.ys, c.ch);
  return c.cw > 0 && c.ch > 0;
}

bool validFrame(const unsigned char* frame, int colourByte) { return frame && (colourByte == 0 || colourByte == 1); }

// A record of at least w x h, kept when large enough.
void fitWork(Planes8& work, int w, int h) {
  // The old pixels are dropped and the new record has the requested size: 100 x 50 asked for 60 x
  // 80 becomes 60 x 80, not 100 x 80. Threads running at the same time need a record each.
  if (work.p0 && work.size.width >= w && work.size.height >= h) return;
  freePlanes3(&work);
  allocPlanes3(work, w, h);
}

// work (viewed at w x h) = the clipped RGB of the frame with replicated bands; then YCbCr into
// the three destination planes.
int readYCbCr(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y,
              unsigned char* const dst[3], int dstStep, int w, int h, Planes8& work) {
  Clip c;
  if (!validFrame(frame, colourByte) || !clipTile(x, y, w, h, W, H, c)) return 0;
  fitWork(work, w, h);
  // work may be larger than the tile, so a view with the same planes and step but the tile's size
  // keeps the border bands at the tile's own edges. The view is not released; the planes stay with
  // work.
  Planes8 view = work;
  view.size = ImSize(w, h);
  const unsigned char* block = frame + static_cast<std::ptrdiff_t>(c.ys) * step + 4 * c.xs;
  for (int k = 0; k < 3; ++k)
    imaging::copyChannel(block, step, 4, colourByte + k, at(view, k, c.left, c.top), view.step, 1, 0, {c.cw, c.ch});
  // Needs the copied block in place, and runs before the conversion so that the bands come out in
  // YCbCr too.
  replicatePlaneBorder(view, c.top, c.bottom, c.left, c.right);
  const unsigned char* in[3] = {view.p0, view.p1, view.p2};
  return imaging::rgbToYcbcr8uP3(in, view.step, dst, dstStep, {w, h}) == imaging::ok ? 1 : 0;
}

template <class T>
int planeTile(const ImPlane<T>& src, int x, int y, ImPlane<T>& dst) {
  Clip c;
  if (!src.data || !dst.data || !clipTile(x, y, dst.size.width, dst.size.height, src.size.width, src.size.height, c))
    return 0;
  imaging::copy(pixelAt(src, c.xs, c.ys), src.step, pixelAt(dst, c.left, c.top), dst.step, {c.cw, c.ch});
  replicatePlaneBorder(dst, c.top, c.bottom, c.left, c.right);
  return 1;
}

// Bytes colourByte .. colourByte + 2 of the cw x ch pixels at (x, y) from three planes.
void writePixels(const unsigned char* const planes[3], int planeStep, unsigned char* frame, int colourByte, int step,
                 int x, int y, int cw, int ch) {
  unsigned char* first = frame + static_cast<std::ptrdiff_t>(y) * step + 4 * x;
  for (int k = 0; k < 3; ++k)
    imaging::copyChannel(planes[k], planeStep, 1, 0, first, step, 4, colourByte + k, {cw, ch});
}

// The three planes at (mx, my) with the shared step `planeStep`, converted into work when asked.
int writeTile(const unsigned char* const src[3], int planeStep, int mx, int my, unsigned char* frame, int colourByte,
              int step, int W, int H, int x, int y, int w, int h, int convert, Planes8& work) {
  // Unlike reading, storing accepts no tile that starts outside the frame; only an overhang at the
  // right or bottom is clipped.
  if (!validFrame(frame, colourByte) || x < 0 || y < 0 || x >= W || y >= H || w <= 0 || h <= 0) return 0;
  const int cw = x + w <= W ? w : W - x, ch = y + h <= H ? h : H - y;
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(my) * planeStep + mx;
  const unsigned char* in[3] = {src[0] + offset, src[1] + offset, src[2] + offset};
  if (!convert) {
    writePixels(in, planeStep, frame, colourByte, step, x, y, cw, ch);
    return 1;
  }
  fitWork(work, cw, ch);
  unsigned char* out[3] = {work.p0, work.p1, work.p2};
  imaging::ycbcrToRgb8uP3(in, planeStep, out, work.step, {cw, ch});
  writePixels(out, work.step, frame, colourByte, step, x, y, cw, ch);
  return 1;
}

// Columns and rows each phase writes (see the header).
struct PhaseCounts {
  int even[2], odd[2];  // [0] columns, [1] rows
};

// Even and odd positions are counted apart because the last output column and row stay unwritten.
// With W2 = 200, x = 40 and w = 64 the tile passes the edge: even is 60 and odd 59, so writing
// stops at column 198. A tile that ends before the edge gets w for both. odd is never larger than
// even, and both can be 0: W2 = 81 with x = 40 passes the check and leaves nothing to write.
bool phaseCounts(int W2, int H2, int x, int y, int w, int h, PhaseCounts& pc) {
  if (x < 0 || y < 0 || W2 <= 2 * x || H2 <= 2 * y || w <= 0 || h <= 0) return false;
  pc.even[0] = 2 * x + 2 * w <= W2 ? w : W2 / 2 - x;
  pc.odd[0] = 2 * x + 2 * w < W2 ? w : (W2 - 1) / 2 - x;
  pc.even[1] = 2 * y + 2 * h <= H2 ? h : H2 / 2 - y;
  pc.odd[1] = 2 * y + 2 * h < H2 ? h : (H2 - 1) / 2 - y;
  return true;
}

// Phase i's cols x rows samples, from `get(col, r)`, to the output through `put(ox, oy, col, r)`.
template <class Put>
void placePhase(int i, const PhaseCounts& pc, int x, int y, Put put) {
  // Bit 0 of i picks the odd columns and bit 1 the odd rows: sample (3, 0) of phase 1 in a tile at
  // x = 10 lands in output column 27.
  const int px = i % 2, py = i / 2;
  const int cols = px ? pc.odd[0] : pc.even[0], rows = py ? pc.odd[1] : pc.even[1];
  for (int r = 0; r < rows; ++r)
    for (int col = 0; col < cols; ++col) put(2 * x + 2 * col + px, 2 * y + 2 * r + py, col, r);
}

template <class T>
int phasePlanes(const ImPlane<T>* const phases[4], int mx, int my, ImPlane<T>& out, int x, int y, int w, int h) {
  PhaseCounts pc;
  if (!out.data || !phaseCounts(out.size.width, out.size.height, x, y, w, h, pc)) return 0;
  for (int i = 0; i < 4; ++i)
    placePhase(i, pc, x, y,
               [&](int ox, int oy, int col, int r) { *pixelAt(out, ox, oy) = *pixelAt(*phases[i], mx + col, my + r); });
  return 1;
}

template <class T>
int interleave(const ImPlane<T>* const phases[4], ImPlane<T>& out) {
  // Phase 0 sets the size for all four, so the others must be at least as large. No margin is
  // skipped, and the last row and column are written as well; an out beyond twice the size keeps
  // its extra pixels.
  const int w = phases[0]->size.width, h = phases[0]->size.height;
  if (out.size.width < 2 * w || out.size.height < 2 * h) return 0;
  for (int i = 0; i < 4; ++i)
    for (int r = 0; r < h; ++r)
      for (int col = 0; col < w; ++col) *pixelAt(out, 2 * col + i % 2, 2 * r + i / 2) = *pixelAt(*phases[i], col, r);
  return 1;
}

template <class T>
void fitAtLeast(ImPlane3<T>& rec, int w, int h) {
  if (rec.p0 && rec.size.width >= w && rec.size.height >= h) return;
  freePlanes3(&rec);
  allocPlanes3(rec, w, h);
}

const short* pixel16(const short* frame, int step, int x, int y) {
  // step counts bytes whereas 4 * x counts samples, hence the detour through char for the row.
  return reinterpret_cast<const short*>(reinterpret_cast<const char*>(frame) + static_cast<std::ptrdiff_t>(y) * step) +
         4 * x;
}

}  // namespace

int getTileYCbCrPlanes_16sC4(const short* frame, int colourSample, int step, int W, int H, int x, int y,
                             ImPlane<short>& Y, ImPlane<short>& Cb, ImPlane<short>& Cr, ImPlane3<short>& scratch) {
  Clip c;
  const int w = Y.size.width, h = Y.size.height;
  if (!frame || (colourSample != 0 && colourSample != 1) || !clipTile(x, y, w, h, W, H, c)) return 0;
  // Holds only the part inside the frame; the border bands are made later, in the float planes.
  fitAtLeast(scratch, c.cw, c.ch);
  ImPlane3<float> rgb;
  // Set up ahead of the allocation so that the float planes are released on return and on an
  // exception alike.
  PlaneRelease<ImPlane3<float>> release(rgb);
  allocPlanes3(rgb, w, h);
  const short* block = pixel16(frame, step, c.xs, c.ys);
  for (int k = 0; k < 3; ++k) {
    imaging::copyChannel(block, step, 4, colourSample + k, scratch.plane(k), scratch.step, 1, 0, {c.cw, c.ch});
    imaging::convert(scratch.plane(k), scratch.step, at(rgb, k, c.left, c.top), rgb.step, {c.cw, c.ch});
  }
  // The bands repeat RGB edges, so this has to come after the third channel is copied and before
  // the conversion changes rgb in place.
  replicatePlaneBorder(rgb, c.top, c.bottom, c.left, c.right);
  rgb2ycbcr_32fP3(rgb, 0.0f, 32767.0f);
  ImPlane<short>* out[3] = {&Y, &Cb, &Cr};
  // Y's step and size are used for all three outputs, so Cb and Cr must match Y.
  for (int k = 0; k < 3; ++k)
    imaging::convert(rgb.plane(k), rgb.step, out[k]->data, Y.step, {w, h}, 1, imaging::SatTrunc<short>{});
  return 1;
}

int putTileYCbCrPlanes_16sC4(const ImPlane<short>& Y, const ImPlane<short>& Cb, const ImPlane<short>& Cr, int mx,
                             int my, short* frame, int colourSample, int step, int W, int H, int x, int y, int w, int h,
                             int convert, ImPlane3<short>& scratch) {
  if (!frame || (colourSample != 0 && colourSample != 1) || x < 0 || y < 0 || x >= W || y >= H || w <= 0 || h <= 0)
    return 0;
  const int cw = x + w <= W ? w : W - x, ch = y + h <= H ? h : H - y;
  const ImPlane<short>* in[3] = {&Y, &Cb, &Cr};
  short* first = const_cast<short*>(pixel16(frame, step, x, y));
  if (!convert) {
    for (int k = 0; k < 3; ++k)
      imaging::copyChannel(pixelAt(*in[k], mx, my), in[k]->step, 1, 0, first, step, 4, colourSample + k, {cw, ch});
    return 1;
  }
  ImPlane3<float> f;
  PlaneRelease<ImPlane3<float>> release(f);
  allocPlanes3(f, cw, ch);
  fitAtLeast(scratch, cw, ch);
  // Y.step is applied to all three planes here, so they must share it.
  for (int k = 0; k < 3; ++k) imaging::convert(pixelAt(*in[k], mx, my), Y.step, f.plane(k), f.step, {cw, ch});
  ycbcr2rgb_32fP3(f, 0.0f, 32767.0f);
  for (int k = 0; k < 3; ++k) {
    imaging::convert(f.plane(k), f.step, scratch.plane(k), scratch.step, {cw, ch}, 1, imaging::SatTrunc<short>{});
    imaging::copyChannel(scratch.plane(k), scratch.step, 1, 0, first, step, 4, colourSample + k, {cw, ch});
  }
  return 1;
}

int getTileYCbCr_8uC4(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y, Planes8& dst,
                      Planes8& work) {
  unsigned char* out[3] = {dst.p0, dst.p1, dst.p2};
  return readYCbCr(frame, colourByte, step, W, H, x, y, out, dst.step, dst.size.width, dst.size.height, work);
}

int getTileYCbCrPlanes_8uC4(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y, Plane8& Y,
                            Plane8& Cb, Plane8& Cr, Planes8& work) {
  unsigned char* out[3] = {Y.data, Cb.data, Cr.data};
  return readYCbCr(frame, colourByte, step, W, H, x, y, out, Y.step, Y.size.width, Y.size.height, work);
}

int getTileLuma_8uC4(const unsigned char* frame, int colourByte, int step, int W, int H, int x, int y, Plane8& dst) {
  Clip c;
  if (!validFrame(frame, colourByte) || !dst.data || !clipTile(x, y, dst.size.width, dst.size.height, W, H, c))
    return 0;
  // Luma goes straight from the frame to dst, so no scratch record is needed, and repeating the
  // finished luma gives the same bands as converting repeated pixels.
  imaging::rgbToLuma8u(frame + static_cast<std::ptrdiff_t>(c.ys) * step + 4 * c.xs, step, 4, colourByte,
                       pixelAt(dst, c.left, c.top), dst.step, {c.cw, c.ch});
  replicatePlaneBorder(dst, c.top, c.bottom, c.left, c.right);
  return 1;
}

int getPlaneTile_8u(const Plane8& src, int x, int y, Plane8& dst) { return planeTile(src, x, y, dst); }
int getPlaneTile_16s(const ImPlane<short>& src, int x, int y, ImPlane<short>& dst) { return planeTile(src, x, y, dst); }

int putTileYCbCr_8uC4(const Planes8& src, int mx, int my, unsigned char* frame, int colourByte, int step, int W, int H,
                      int x, int y, int w, int h, int convert, Planes8& work) {
  const unsigned char* in[3] = {src.p0, src.p1, src.p2};
  return writeTile(in, src.step, mx, my, frame, colourByte, step, W, H, x, y, w, h, convert, work);
}

int putTileYCbCrPlanes_8uC4(const Plane8& Y, const Plane8& Cb, const Plane8& Cr, int mx, int my, unsigned char* frame,
                            int colourByte, int step, int W, int H, int x, int y, int w, int h, int convert,
                            Planes8& work) {
  const unsigned char* in[3] = {Y.data, Cb.data, Cr.data};
  return writeTile(in, Y.step, mx, my, frame, colourByte, step, W, H, x, y, w, h, convert, work);
}

int put2xPhasesYCbCr_8uC4(const Planes8& phase00, const Planes8& phase10, const Planes8& phase01,
                          const Planes8& phase11, int mx, int my, unsigned char* frame, int colourByte, int step,
                          int W2, int H2, int x, int y, int w, int h, int convert, Planes8& work) {
  PhaseCounts pc;
  if (!validFrame(frame, colourByte) || !phaseCounts(W2, H2, x, y, w, h, pc)) return 0;
  // The order of this array fixes the layout: phase10 goes to the right of phase00 and phase01
  // below it.
  const Planes8* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  for (int i = 0; i < 4; ++i) {
    const Planes8& p = *phases[i];
    const Planes8* from = &p;
    int fx = mx, fy = my;
    // The counts can be 0 at the edge of an odd output size, and then there is nothing to convert.
    if (convert && pc.even[0] > 0 && pc.even[1] > 0) {
      // The even counts are the largest that a phase needs, so one block size fits all four. Each
      // phase overwrites work, which is why it is placed before the next one is converted.
      fitWork(work, pc.even[0], pc.even[1]);
      const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(my) * p.step + mx;
      const unsigned char* in[3] = {p.p0 + offset, p.p1 + offset, p.p2 + offset};
      unsigned char* out[3] = {work.p0, work.p1, work.p2};
      imaging::ycbcrToRgb8uP3(in, p.step, out, work.step, {pc.even[0], pc.even[1]});
      from = &work;
      fx = fy = 0;
    }
    placePhase(i, pc, x, y, [&](int ox, int oy, int col, int r) {
      unsigned char* d = frame + static_cast<std::ptrdiff_t>(oy) * step + 4 * ox + colourByte;
      for (int k = 0; k < 3; ++k) d[k] = *at(*from, k, fx + col, fy + r);
    });
  }
  return 1;
}

int put2xPhasePlanes_8u(const Plane8& phase00, const Plane8& phase10, const Plane8& phase01, const Plane8& phase11,
                        int mx, int my, Plane8& out, int x, int y, int w, int h) {
  const Plane8* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  return phasePlanes(phases, mx, my, out, x, y, w, h);
}
int put2xPhasePlanes_16s(const ImPlane<short>& phase00, const ImPlane<short>& phase10, const ImPlane<short>& phase01,
                         const ImPlane<short>& phase11, int mx, int my, ImPlane<short>& out, int x, int y, int w,
                         int h) {
  const ImPlane<short>* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  return phasePlanes(phases, mx, my, out, x, y, w, h);
}

int interleave4To2x_8u(const Plane8& phase00, const Plane8& phase10, const Plane8& phase01, const Plane8& phase11,
                       Plane8& out) {
  const Plane8* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  return interleave(phases, out);
}
int interleave4To2x_16s(const ImPlane<short>& phase00, const ImPlane<short>& phase10, const ImPlane<short>& phase01,
                        const ImPlane<short>& phase11, ImPlane<short>& out) {
  const ImPlane<short>* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  return interleave(phases, out);
}

int split2xTo4_8u(const Plane8& big, Plane8& phase00, Plane8& phase10, Plane8& phase01, Plane8& phase11) {
  const int w = phase00.size.width, h = phase00.size.height;
  // Demands exactly twice phase00's size, where interleaving accepts a larger picture: 4 x 3
  // phases need a picture of 8 x 6. The other phases must be at least as large as phase00. With
  // matching sizes this undoes interleave4To2x_8u.
  if (big.size.width != 2 * w || big.size.height != 2 * h) return 0;
  Plane8* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  for (int i = 0; i < 4; ++i)
    for (int r = 0; r < h; ++r)
      for (int col = 0; col < w; ++col) *pixelAt(*phases[i], col, r) = *pixelAt(big, 2 * col + i % 2, 2 * r + i / 2);
  return 1;
}
