/*
 * Each family of kernels shares one private body: the searches gather eight field pointers for
 * fieldSearch, the pair-key entries resolve their offsets into plain pointers for pairKeys, and
 * the clamps differ only in the step they pass to clampToPair. No state survives a call; results
 * go to the caller's planes or to u and v. Motion and keys are judged on one plane, while means
 * and clamps write all three.
 */
#include "vxvideo/deinterlace/fieldkernels.h"

#include "imaging/arith.h"
#include "imaging/norm.h"
#include "vxvideo/cores/shiftsearch.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using srplanes::at;

// fields holds the four previous fields, nearest first, then the four next ones, so distance k
// pairs fields[k - 1] with fields[k + 3]. The reference block stays at (x, y) while the two field
// blocks move in opposite directions: for (cu, cv) = (2, -1) and k = 3 they are read at (x - 6, y
// + 3) and (x + 6, y - 3). Motion of constant velocity thus keeps all eight distances low
// together.
template <class Rec>
int fieldSearch(const Rec& centre, const Rec& between, const Rec* const (&fields)[8], int x, int y, const ImSize* size,
                int rangeX, int rangeY, int* u, int* v) {
  const imaging::Size roi = toSize(*size);
  auto l1 = [&](const Rec& ref, const Rec& f, int fx, int fy) {
    double d = 0;
    imaging::normDiffL1(at(ref, 0, x, y), ref.step, at(f, 0, fx, fy), f.step, roi, &d);
    return d;
  };
  searchGlobalShift(
      rangeX, rangeY,
      [&](int cu, int cv) {
        double cost = 0;
        for (int k = 1; k <= 4; ++k) {
          const Rec& ref = k % 2 ? between : centre;  // other-parity fields meet the line average
          cost += l1(ref, *fields[k - 1], x - k * cu, y - k * cv);
          cost += l1(ref, *fields[k + 3], x + k * cu, y + k * cv);
        }
        return cost;
      },
      u, v);
  return 1;
}

using Plane8 = ImPlane<unsigned char>;
using Planes8 = ImPlane3<unsigned char>;

// key = |b - r|, weightKey = avg(|a - r|, key), key = |B.Y - A.Y|, mean = avg(A, B).
void pairKeys(const unsigned char* r, int rs, const unsigned char* a, int as, const unsigned char* b, int bs,
              const Planes8& A, int ax, int ay, const Planes8& B, int bx, int by, Plane8& key, Plane8& weightKey,
              Planes8& mean) {
  // The size of key sets the window for every plane, so weightKey and mean must be at least that
  // large.
  const imaging::Size roi = toSize(key.size);
  // key serves twice: it holds |b - r| until the average has used it, and only then is
  // overwritten. With r = 100, a = A.Y = 110 and b = B.Y = 96 the first two calls give 4 and 10,
  // weightKey becomes 7 and key ends as 14.
  imaging::absDiff(b, bs, r, rs, key.data, key.step, roi);
  imaging::absDiff(a, as, r, rs, weightKey.data, weightKey.step, roi);
  imaging::addScaled(weightKey.data, weightKey.step, key.data, key.step, weightKey.data, weightKey.step, roi, 1);
  imaging::absDiff(at(B, 0, bx, by), B.step, at(A, 0, ax, ay), A.step, key.data, key.step, roi);
  for (int c = 0; c < 3; ++c)
    imaging::addScaled(at(A, c, ax, ay), A.step, at(B, c, bx, by), B.step, mean.plane(c), mean.step, roi, 1);
}

// (dx, dy) is the second source pixel's offset from the first.
void clampToPair(const Planes8& src, Planes8& target, int x0, int y0, int columns, int rows, int dx, int dy) {
  for (int y = y0; y < y0 + rows; ++y)
    for (int x = x0; x < x0 + columns; ++x) {
      // The second source pixel lies one column or row further on, so src must extend that far
      // past the window.
      const unsigned char s1 = *at(src, 0, x, y), s2 = *at(src, 0, x + dx, y + dy);
      // With s1 = 100 and s2 = 80 the second pixel is the lower one: a target Y of 70 takes its
      // triple, 120 takes the first pixel's, and 80 to 100 stays, because both comparisons are
      // strict.
      const bool firstLower = s1 <= s2;
      const int lx = firstLower ? x : x + dx, ly = firstLower ? y : y + dy;
      const int hx = firstLower ? x + dx : x, hy = firstLower ? y + dy : y;
      const unsigned char t = *at(target, 0, x, y);
      int fx = -1, fy = -1;
      if (t < *at(src, 0, lx, ly)) {
        fx = lx;
        fy = ly;
      } else if (t > *at(src, 0, hx, hy)) {
        fx = hx;
        fy = hy;
      }
      if (fx < 0) continue;
      // The whole triple is copied instead of limiting Y alone, so luma and chroma still come from
      // one source pixel.
      for (int c = 0; c < 3; ++c) *at(target, c, x, y) = *at(src, c, fx, fy);
    }
}

}  // namespace

int fieldMotionSearch_16s(const ImPlane<short>& smoothCentre, const ImPlane<short>& smoothBetween,
                          const ImPlane<short>& smooth1, const ImPlane<short>& smooth2, const ImPlane<short>& smooth3,
                          const ImPlane<short>& smooth4, const ImPlane<short>& smooth5, const ImPlane<short>& smooth6,
                          const ImPlane<short>& smooth7, const ImPlane<short>& smooth8, int x, int y,
                          const ImSize* size, int rangeX, int rangeY, int* u, int* v) {
  // The array order is what fieldSearch relies on: previous fields in slots 0 to 3, next ones in 4
  // to 7. Swapping the halves would reverse the sign of the motion found.
  const ImPlane<short>* const fields[8] = {&smooth1, &smooth2, &smooth3, &smooth4,
                                           &smooth5, &smooth6, &smooth7, &smooth8};
  return fieldSearch(smoothCentre, smoothBetween, fields, x, y, size, rangeX, rangeY, u, v);
}

int fieldMotionSearch_8u(const Plane8& smoothCentre, const Plane8& smoothBetween, const Plane8& smooth1,
                         const Plane8& smooth2, const Plane8& smooth3, const Plane8& smooth4, const Plane8& smooth5,
                         const Plane8& smooth6, const Plane8& smooth7, const Plane8& smooth8, int x, int y,
                         const ImSize* size, int rangeX, int rangeY, int* u, int* v) {
  const Plane8* const fields[8] = {&smooth1, &smooth2, &smooth3, &smooth4, &smooth5, &smooth6, &smooth7, &smooth8};
  return fieldSearch(smoothCentre, smoothBetween, fields, x, y, size, rangeX, rangeY, u, v);
}

int fieldMotionSearch_8uP3(const Planes8& smoothCentre, const Planes8& smoothBetween, const Planes8& smooth1,
                           const Planes8& smooth2, const Planes8& smooth3, const Planes8& smooth4,
                           const Planes8& smooth5, const Planes8& smooth6, const Planes8& smooth7,
                           const Planes8& smooth8, int x, int y, const ImSize* size, int rangeX, int rangeY, int* u,
                           int* v) {
  const Planes8* const fields[8] = {&smooth1, &smooth2, &smooth3, &smooth4, &smooth5, &smooth6, &smooth7, &smooth8};
  // Only plane 0 is read through these records, so chroma has no say in the motion.
  return fieldSearch(smoothCentre, smoothBetween, fields, x, y, size, rangeX, rangeY, u, v);
}

void pairKeys_8uP3(const Planes8* ref, const Planes8* A, const Planes8* B, int x, int y, int ax, int ay, int bx, int by,
                   Plane8* key, Plane8* weightKey, Planes8* mean) {
  pairKeys(at(*ref, 0, x, y), ref->step, at(*A, 0, x + ax, y + ay), A->step, at(*B, 0, x + bx, y + by), B->step, *A,
           x + ax, y + ay, *B, x + bx, y + by, *key, *weightKey, *mean);
}

void pairKeysRef_8uP3(const Planes8* A, const Planes8* B, const Planes8* ref, const Plane8* G, const Plane8* H, int x,
                      int y, int ax, int ay, int bx, int by, int gx, int gy, int hx, int hy, Plane8* key,
                      Plane8* weightKey, Planes8* mean) {
  // G and H have offsets of their own, so the mismatches may be taken at other positions than the
  // A and B pixels that form the final key and the mean.
  pairKeys(at(*ref, 0, x, y), ref->step, pixelAt(*G, x + gx, y + gy), G->step, pixelAt(*H, x + hx, y + hy), H->step, *A,
           x + ax, y + ay, *B, x + bx, y + by, *key, *weightKey, *mean);
}

void pairKeysRef_8u(const Planes8* A, const Planes8* B, const Plane8* ref, const Plane8* S1, const Plane8* S2, int x,
                    int y, int ax, int ay, int bx, int by, Plane8* key, Plane8* weightKey, Planes8* mean) {
  // S1 and S2 are read at the offsets of A and B, so they must be aligned with those records pixel
  // for pixel.
  pairKeys(pixelAt(*ref, x, y), ref->step, pixelAt(*S1, x + ax, y + ay), S1->step, pixelAt(*S2, x + bx, y + by),
           S2->step, *A, x + ax, y + ay, *B, x + bx, y + by, *key, *weightKey, *mean);
}

void clampToPairHoriz_8uP3(const Planes8* src, Planes8* target, int x0, int y0, int columns, int rows) {
  clampToPair(*src, *target, x0, y0, columns, rows, 1, 0);
}
void clampToPairVert_8uP3(const Planes8* src, Planes8* target, int x0, int y0, int columns, int rows) {
  clampToPair(*src, *target, x0, y0, columns, rows, 0, 1);
}
