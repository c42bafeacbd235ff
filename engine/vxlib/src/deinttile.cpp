/*
 * Deinterlaces one tile: nine fields from five frames are copied into planes with a margin,
 * sr_DI5Field computes two result planes from them, and these are written to the destination as
 * alternating lines. The 8-bit and 16-bit entries share one template, which reaches the typed
 * functions through overloads of getField, core and putPair. The planes live only for the duration
 * of a call.
 */
#include "vxlib/deinttile.h"

#include "vxlib/deint5field.h"
#include "vxlib/deintfieldcopy.h"

namespace {

constexpr int kFields = 9;

// Owns the planes of one tile and frees them on every exit, including an exception part-way
// through allocation. Copying is deleted because two owners would free the same blocks twice.
template <class T>
struct TilePlanes {
  ImPlane<T> p[kFields + 2];  // the nine fields in slot order, then results A and B
  TilePlanes() = default;
  TilePlanes(const TilePlanes&) = delete;
  TilePlanes& operator=(const TilePlanes&) = delete;
  ~TilePlanes() {
    for (auto& q : p) freePlane(&q);
  }
};

int getField(const ImPlane<short>& f, int W, int H, int x0, int y0, int o, ImPlane<short>& plane) {
  return getFieldTile_16s(f.data, f.step, W, H, x0, y0, o, plane);
}
int getField(const ImPlane<unsigned char>& f, int W, int H, int x0, int y0, int o, ImPlane<unsigned char>& plane) {
  return getFieldTile_8u(f.data, f.step, W, H, x0, y0, o, plane);
}

// Slot order is argument order, so the order of the deintFieldSlots tables decides the role each
// field plays in the filter.
int core(ImPlane<short>* p, float spread, float refWeight, int levelCount, float balance) {
  return sr_DI5Field_16s(&p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10], spread,
                         refWeight, levelCount, balance, 0);
}
int core(ImPlane<unsigned char>* p, float spread, float refWeight, int levelCount, float balance) {
  return sr_DI5Field_8u(&p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10], spread, refWeight,
                        levelCount, balance, 0);
}

void putPair(const ImPlane<short>& a, const ImPlane<short>& b, ImPlane<short>& dst, int H, int x, int y, int wc, int hc,
             int p) {
  putFieldPair_16s(a, b, dst.data, dst.step, H, x, y, wc, hc, p);
}
void putPair(const ImPlane<unsigned char>& a, const ImPlane<unsigned char>& b, ImPlane<unsigned char>& dst, int H,
             int x, int y, int wc, int hc, int p) {
  putFieldPair_8u(a, b, dst.data, dst.step, H, x, y, wc, hc, p);
}

// The size of frames[0] is used for clipping all five frames, so the others must be at least as
// large.
template <class T>
int deintTile(ImPlane<T>** frames, ImPlane<T>* dst, int x, int y, int w, int h, int parity, int fieldOrder,
              float spread, float refWeight, int levelCount, float balance) {
  const int W = frames[0]->size.width, H = frames[0]->size.height;
  const FieldTile t = fieldTile(W, H, x, y, w, h);
  // A tile starting at or beyond the right or bottom edge has nothing to do and counts as success.
  if (t.wc <= 0 || t.hc <= 0) return 1;
  TilePlanes<T> planes;
  // The planes need their size before getField runs, because the field window is clipped against
  // it.
  for (auto& q : planes.p) allocPlane(q, t.planeSize.width, t.planeSize.height);
  const auto slots = deintFieldSlots(parity, fieldOrder);
  for (int s = 0; s < kFields; ++s) getField(*frames[slots[s].frame], W, H, t.x0, t.y0, slots[s].offset, planes.p[s]);
  core(planes.p, spread, refWeight, levelCount, balance);
  // The last argument must match the p that deintFieldSlots derives from parity; otherwise the
  // results land one line off the field they were computed for.
  putPair(planes.p[9], planes.p[10], *dst, H, x, y, t.wc, t.hc, parity != 0 ? 0 : 1);
  return 1;
}

}  // namespace

// The unnamed count is ignored: frames 0 to 4 are read for either field order, so five valid
// entries are required.
int deintFieldTile_16s(ImPlane<short>** frames, int, ImPlane<short>* dst, int x, int y, int w, int h, int parity,
                       int fieldOrder, float spread, float refWeight, int levelCount, float balance) {
  return deintTile(frames, dst, x, y, w, h, parity, fieldOrder, spread, refWeight, levelCount, balance);
}

int deintFieldTile_8u(ImPlane<unsigned char>** frames, int, ImPlane<unsigned char>* dst, int x, int y, int w, int h,
                      int parity, int fieldOrder, float spread, float refWeight, int levelCount, float balance) {
  return deintTile(frames, dst, x, y, w, h, parity, fieldOrder, spread, refWeight, levelCount, balance);
}
