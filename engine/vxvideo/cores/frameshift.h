// One global displacement (dx, dy) per frame step of a window of 2a + 1 frames, under a
// constant-velocity model: frame a + k is displaced by k (dx, dy), frame a - k by -k (dx, dy).
//
// The cost of a candidate (u, v) is the sum over k = 1..a of the L1 distances of the middle
// frame's block at (x, y) to the block of frame a - k at (x - k u, y - k v) and to that of frame
// a + k at (x + k u, y + k v), added in that order in double. The search is searchGlobalShift
// (shiftsearch.h): with range 4 the grid {-3, -1, 1, 3}^2 and four diagonal refinements, so
// results keep the parity quirks of that search. The caller keeps every displaced block inside
// its frame (a x range samples of frame around the block). Return 1.
#pragma once

#include "ovutils/containers/implane.h"

// Y plane of three-plane 8-bit frames.
int estimateShifts_8u(const ImPlane3<unsigned char>* frames, int a, int x, int y, const ImSize* size, int rangeX,
                      int rangeY, int* dx, int* dy);
int estimateShifts_8uC1(const ImPlane<unsigned char>* frames, int a, int x, int y, const ImSize* size, int rangeX,
                        int rangeY, int* dx, int* dy);
int estimateShifts_16s(const ImPlane<short>* frames, int a, int x, int y, const ImSize* size, int rangeX, int rangeY,
                       int* dx, int* dy);
// Y plane of three-plane 16-bit frames.
int estimateShifts_16sP3(const ImPlane3<short>* frames, int a, int x, int y, const ImSize* size, int rangeX, int rangeY,
                         int* dx, int* dy);
