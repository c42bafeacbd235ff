// Motion-compensated field kernels of the deinterlacing cores: the global motion of a tile
// from its smoothed neighbour fields, pair keys against a reference, and clamps of a
// three-plane window to the luma range of two adjacent source pixels.
//
// Field motion search: the cost of (u, v) adds, in double and in this order, the L1 distances
// of the block at p = (x, y) of smoothBetween to prev1 at p - (u, v) and next1 at p + (u, v),
// of smoothCentre to prev2 at p - 2 (u, v) and next2 at p + 2 (u, v), of smoothBetween to prev3
// and next3 at p -+ 3 (u, v), and of smoothCentre to prev4 and next4 at p -+ 4 (u, v); the
// search is searchGlobalShift (shiftsearch.h). The fields extend 4 x range beyond the block
// on each side. Return 1.
#pragma once

#include "ovutils/containers/implane.h"

// smooth1..smooth8 are the smoothed prev1..prev4 and next1..next4.
int fieldMotionSearch_16s(const ImPlane<short>& smoothCentre, const ImPlane<short>& smoothBetween,
                          const ImPlane<short>& smooth1, const ImPlane<short>& smooth2, const ImPlane<short>& smooth3,
                          const ImPlane<short>& smooth4, const ImPlane<short>& smooth5, const ImPlane<short>& smooth6,
                          const ImPlane<short>& smooth7, const ImPlane<short>& smooth8, int x, int y,
                          const ImSize* size, int rangeX, int rangeY, int* u, int* v);
int fieldMotionSearch_8u(const ImPlane<unsigned char>& smoothCentre, const ImPlane<unsigned char>& smoothBetween,
                         const ImPlane<unsigned char>& smooth1, const ImPlane<unsigned char>& smooth2,
                         const ImPlane<unsigned char>& smooth3, const ImPlane<unsigned char>& smooth4,
                         const ImPlane<unsigned char>& smooth5, const ImPlane<unsigned char>& smooth6,
                         const ImPlane<unsigned char>& smooth7, const ImPlane<unsigned char>& smooth8, int x, int y,
                         const ImSize* size, int rangeX, int rangeY, int* u, int* v);
// Y planes of three-plane records.
int fieldMotionSearch_8uP3(const ImPlane3<unsigned char>& smoothCentre, const ImPlane3<unsigned char>& smoothBetween,
                           const ImPlane3<unsigned char>& smooth1, const ImPlane3<unsigned char>& smooth2,
                           const ImPlane3<unsigned char>& smooth3, const ImPlane3<unsigned char>& smooth4,
                           const ImPlane3<unsigned char>& smooth5, const ImPlane3<unsigned char>& smooth6,
                           const ImPlane3<unsigned char>& smooth7, const ImPlane3<unsigned char>& smooth8, int x, int y,
                           const ImSize* size, int rangeX, int rangeY, int* u, int* v);

// Pair keys over the window of key's size; R = ref at (x, y), A = A at (x + ax, y + ay), B = B at
// (x + bx, y + by), every other offset likewise added to (x, y):
//   key = |B.Y - R.Y|, weightKey = avg(|A.Y - R.Y|, key), then key = |B.Y - A.Y|,
//   mean.P = avg(A.P, B.P)
// pairKeysRef_8uP3 takes the two mismatches from H (for key) and G (for weightKey) against
// R.Y; pairKeysRef_8u from S2 at B's offset and S1 at A's offset against a one-plane reference.
void pairKeys_8uP3(const ImPlane3<unsigned char>* ref, const ImPlane3<unsigned char>* A,
                   const ImPlane3<unsigned char>* B, int x, int y, int ax, int ay, int bx, int by,
                   ImPlane<unsigned char>* key, ImPlane<unsigned char>* weightKey, ImPlane3<unsigned char>* mean);
void pairKeysRef_8uP3(const ImPlane3<unsigned char>* A, const ImPlane3<unsigned char>* B,
                      const ImPlane3<unsigned char>* ref, const ImPlane<unsigned char>* G,
                      const ImPlane<unsigned char>* H, int x, int y, int ax, int ay, int bx, int by, int gx, int gy,
                      int hx, int hy, ImPlane<unsigned char>* key, ImPlane<unsigned char>* weightKey,
                      ImPlane3<unsigned char>* mean);
void pairKeysRef_8u(const ImPlane3<unsigned char>* A, const ImPlane3<unsigned char>* B,
                    const ImPlane<unsigned char>* ref, const ImPlane<unsigned char>* S1,
                    const ImPlane<unsigned char>* S2, int x, int y, int ax, int ay, int bx, int by,
                    ImPlane<unsigned char>* key, ImPlane<unsigned char>* weightKey, ImPlane3<unsigned char>* mean);

// For columns x0..x0 + columns - 1 of rows y0..y0 + rows - 1 (both records at the same
// positions): with the source pair (x, y), (x, y + 1) (vertical) or (x, y), (x + 1, y)
// (horizontal), the lower source being the first on equal Y, a target whose Y lies below the
// lower source's takes its triple, one above the upper source's takes that triple, others stay.
void clampToPairHoriz_8uP3(const ImPlane3<unsigned char>* src, ImPlane3<unsigned char>* target, int x0, int y0,
                           int columns, int rows);
void clampToPairVert_8uP3(const ImPlane3<unsigned char>* src, ImPlane3<unsigned char>* target, int x0, int y0,
                          int columns, int rows);
