/*
 * Runs the field deinterlacers over a tile or a whole frame. Every entry point gathers nine fields
 * in the order given by deintFieldSlots, lets a core fill two results kept behind them in the same
 * array, and hands that pair to a put function that writes the destination. Single-plane tiles
 * share deintTile; the four-byte driver filters luma alone and takes chroma from one field; the
 * whole-frame drivers share deintWholeFrame and write into frames[2]. The slot order has to match
 * the argument order of the cores.
 */
#include "vxvideo/drivers/deinttile.h"

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/deinterlace/deint5field.h"
#include "vxvideo/deinterlace/deintfieldcopy.h"
#include "vxvideo/deinterlace/sr_di_v3.h"

namespace {

constexpr int kFields = 9;

template <class T>
struct TilePlanes {
  ImPlane<T> p[kFields + 2];  // the nine fields in slot order, then results A and B
  TilePlanes() = default;
  // A copy would free the same planes a second time.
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

// p must hold eleven planes: 0 to 8 are the inputs, 9 and 10 receive the results. The closing 0
// stands where the four-byte driver passes keepWeightMap.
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

template <class T>
int deintTile(ImPlane<T>** frames, ImPlane<T>* dst, int x, int y, int w, int h, int parity, int fieldOrder,
              float spread, float refWeight, int levelCount, float balance) {
  const int W = frames[0]->size.width, H = frames[0]->size.height;
  const FieldTile t = fieldTile(W, H, x, y, w, h);
  // An empty tile counts as success and leaves dst untouched; nothing has been allocated yet.
  if (t.wc <= 0 || t.hc <= 0) return 1;
  TilePlanes<T> planes;
  for (auto& q : planes.p) allocPlane(q, t.planeSize.width, t.planeSize.height);
  const auto slots = deintFieldSlots(parity, fieldOrder);
  // A slot names both a frame and a line offset in it, which is how five frames can supply nine
  // fields.
  for (int s = 0; s < kFields; ++s) getField(*frames[slots[s].frame], W, H, t.x0, t.y0, slots[s].offset, planes.p[s]);
  core(planes.p, spread, refWeight, levelCount, balance);
  // The last argument is parity turned round: 0 becomes 1, and a nonzero value becomes 0.
  putPair(planes.p[9], planes.p[10], *dst, H, x, y, t.wc, t.hc, parity != 0 ? 0 : 1);
  return 1;
}

// Records of the four-byte and whole-frame drivers, released together.
template <int N>
struct TileRecords {
  ImPlane3<unsigned char> r[N];
  TileRecords() = default;
  TileRecords(const TileRecords&) = delete;
  TileRecords& operator=(const TileRecords&) = delete;
  ~TileRecords() {
    for (auto& q : r) freePlanes3(&q);
  }
};

// Record A takes result A as its Y; record B result B as its Y and, per row, the mean of A's
// chroma rows r and r + 1 (rounded half to even): rows + 1 rows of A from (m, m) are read.
void rebuildRecords(const ImPlane<unsigned char>& resultA, const ImPlane<unsigned char>& resultB,
                    ImPlane3<unsigned char>& a, ImPlane3<unsigned char>& b, int wc, int rows) {
  const int m = kFieldTileMargin;
  const imaging::Size roi{wc, rows + 1};
  auto at = [m](const ImPlane3<unsigned char>& r, int k, int dy) {
    return imaging::rowAt(r.plane(k), r.step, m + dy) + m;
  };
  imaging::copy(resultA.row(m) + m, resultA.step, at(a, 0, 0), a.step, roi);
  imaging::copy(resultB.row(m) + m, resultB.step, at(b, 0, 0), b.step, roi);
  // Result B has no chroma of its own, so it is averaged from A's rows: 100 and 103 give 101.5,
  // rounded to 102. A's chroma must therefore be loaded before this runs.
  for (int k = 1; k < 3; ++k) imaging::addScaled(at(a, k, 0), a.step, at(a, k, 1), a.step, at(b, k, 0), b.step, roi, 1);
}

bool framesGiven(const unsigned char* const frames[5]) {
  if (!frames) return false;
  for (int k = 0; k < 5; ++k)
    if (!frames[k]) return false;
  return true;
}

// The whole-frame drivers: nine YCbCr fields of W x H / 2, the core's two results (both
// starting as copies of the centre field, so what the core leaves is defined) and the RGB
// work record; the results go back into frames[2].
template <class Core>
int deintWholeFrame(unsigned char* const frames[5], int W, int H, int parity, int fieldOrder, int convert, Core core) {
  // Unusable arguments return 0, whereas a frame of one row has fh = 0 and returns 1 unchanged.
  if (!framesGiven(frames) || W <= 0 || H <= 0) return 0;
  const int fh = H / 2;
  if (fh == 0) return 1;
  // Twelve records: 0 to 8 hold the fields, 9 and 10 the results, 11 is the work record.
  TileRecords<kFields + 3> rec;
  for (auto& q : rec.r) allocPlanes3(q, W, fh);
  ImPlane3<unsigned char>* f = rec.r;
  ImPlane3<unsigned char>& work = rec.r[kFields + 2];
  const auto slots = deintFieldSlots(parity, fieldOrder);
  // All nine fields are read before the results are written, since frames[2] is one of the five
  // input frames as well as the destination.
  for (int s = 0; s < kFields; ++s) getFieldYCbCr_8uC3(frames[slots[s].frame], W, H, slots[s].offset, f[s], work);
  for (int k = kFields; k < kFields + 2; ++k) copyPlane(f[0], f[k]);
  core(f);
  putFieldPairYCbCr_8uC3(f[kFields], f[kFields + 1], frames[2], W, H, parity != 0 ? 0 : 1, convert, work);
  return 1;
}

}  // namespace

int deintFieldTile_16s(ImPlane<short>** frames, int, ImPlane<short>* dst, int x, int y, int w, int h, int parity,
                       int fieldOrder, float spread, float refWeight, int levelCount, float balance) {
  return deintTile(frames, dst, x, y, w, h, parity, fieldOrder, spread, refWeight, levelCount, balance);
}

int deintFieldTile_8u(ImPlane<unsigned char>** frames, int, ImPlane<unsigned char>* dst, int x, int y, int w, int h,
                      int parity, int fieldOrder, float spread, float refWeight, int levelCount, float balance) {
  return deintTile(frames, dst, x, y, w, h, parity, fieldOrder, spread, refWeight, levelCount, balance);
}

int deintFieldTileC4_8u(const unsigned char* const frames[5], int colourByte, const int steps[5], int,
                        unsigned char* dst, int dstStep, int W, int H, int x, int y, int w, int h, int parity,
                        int fieldOrder, float spread, float refWeight, int levelCount, float balance,
                        int keepWeightMap) {
  if (!framesGiven(frames) || !steps || !dst || (colourByte != 0 && colourByte != 1)) return 0;
  const FieldTile t = fieldTile(W, H, x, y, w, h);
  if (t.wc <= 0 || t.hc <= 0) return 1;
  const int pw = t.planeSize.width, ph = t.planeSize.height;
  TilePlanes<unsigned char> planes;
  for (auto& q : planes.p) allocPlane(q, pw, ph);
  TileRecords<3> rec;  // A, B, RGB work
  for (auto& q : rec.r) allocPlanes3(q, pw, ph);
  const auto slots = deintFieldSlots(parity, fieldOrder);
  for (int s = 0; s < kFields; ++s) {
    const int k = slots[s].frame, o = slots[s].offset;
    getLumaFieldTile_8uC4(frames[k], colourByte, steps[k], W, H, t.x0, t.y0, o, planes.p[s]);
    // Colour is loaded for the centre slot only; the Y window of rec.r[0] is replaced later by the
    // filtered luma.
    if (s == 0) getRgbFieldTile_8uC4(frames[k], colourByte, steps[k], W, H, t.x0, t.y0, o, rec.r[2], rec.r[0]);
  }
  ImPlane<unsigned char>* p = planes.p;
  // Called directly because core would fix the last argument at 0 and lose keepWeightMap.
  sr_DI5Field_8u(&p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8], &p[9], &p[10], spread, refWeight,
                 levelCount, balance, keepWeightMap);
  // Needs the finished p[9] and p[10]. t.hc counts frame lines, so 16 of them make 8 field rows.
  rebuildRecords(p[9], p[10], rec.r[0], rec.r[1], t.wc, t.hc / 2);
  putFieldPairYCbCr_8uC4(rec.r[0], rec.r[1], dst, colourByte, dstStep, H, x, y, t.wc, t.hc, parity != 0 ? 0 : 1,
                         keepWeightMap == 0, rec.r[2]);
  return 1;
}

int deintFieldTile_8uP3(unsigned char* const frames[5], int W, int H, int parity, int fieldOrder, float spread,
                        float refWeight, float chromaWeight, int levelCount, float balance, const float* costSigmas,
                        int keepWeightMap) {
  // A nonzero keepWeightMap also turns convert off for the output step.
  return deintWholeFrame(frames, W, H, parity, fieldOrder, keepWeightMap == 0, [&](ImPlane3<unsigned char>* f) {
    sr_DI5Field_8uP3(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], spread, refWeight,
                     chromaWeight, levelCount, balance, costSigmas, keepWeightMap);
  });
}

// Takes betweenSpread before centreSpread, while the core wants the centre one first; both are
// float, so a swap would compile unnoticed. Mode 0 converts, mode 1 asks for the weight map
// without converting, and other values do neither.
int deintFieldTileYCbCr(unsigned char* const frames[5], int W, int H, int parity, int fieldOrder, int mode,
                        float betweenSpread, float centreSpread, int levelCount) {
  return deintWholeFrame(frames, W, H, parity, fieldOrder, mode == 0, [&](ImPlane3<unsigned char>* f) {
    // The fixed reference weights come to 255 for the centre lines and 12.75 for the
    // between-lines, so one perfect match (255) equals a centre sample but outweighs an
    // interpolated one twenty times.
    sr_DI9YFieldYCbCr(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8], &f[9], &f[10], mode == 1 ? 1 : 0,
                      centreSpread, betweenSpread, 1.0f, 0.05f, levelCount);
  });
}
