// The coarse-to-fine search of one global displacement per frame step (or field period)
// shared by the frame shift estimators and the field motion searches.
#pragma once

// Coarse grid of step 2: v = 1 - rangeY, 3 - rangeY, ... below rangeY (outer), u likewise
// (inner); then the four diagonal neighbours (u - 1, v - 1), (u + 1, v - 1), (u - 1, v + 1),
// (u + 1, v + 1) of the grid's best (of (0, 0) when the grid is empty). The running best
// starts at 1e50 and a candidate wins only when strictly cheaper, so among equal costs the
// first in this order stays. With even ranges the grid is odd in both components and the
// diagonals even in both: (0, 0) is reachable only as a diagonal, and flat frames report the
// first grid point (1 - rangeX, 1 - rangeY).
template <class Cost>
void searchGlobalShift(int rangeX, int rangeY, Cost&& cost, int* u, int* v) {
  *u = 0;
  *v = 0;
  double best = 1e50;
  for (int cv = 1 - rangeY; cv < rangeY; cv += 2)
    for (int cu = 1 - rangeX; cu < rangeX; cu += 2) {
      const double c = cost(cu, cv);
      if (c < best) {
        best = c;
        *u = cu;
        *v = cv;
      }
    }
  const int uc = *u, vc = *v;
  for (int dv : {-1, 1})
    for (int du : {-1, 1}) {
      const double c = cost(uc + du, vc + dv);
      if (c < best) {
        best = c;
        *u = uc + du;
        *v = vc + dv;
      }
    }
}
