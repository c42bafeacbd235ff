/*
 * Finds the one displacement per frame step that best matches the middle frame's block across a
 * window of frames. The four public functions pass their pixel layout to one template, which hands
 * searchGlobalShift a cost callback and lets it write dx and dy. The frames are only read, and
 * nothing is kept between calls.
 */
#include "vxvideo/cores/frameshift.h"

#include "imaging/norm.h"
#include "vxvideo/cores/shiftsearch.h"
#include "vxvideo/cores/srplanes.h"

namespace {

template <class Frame>
int estimate(const Frame* frames, int a, int x, int y, const ImSize* size, int rangeX, int rangeY, int* dx, int* dy) {
  const imaging::Size roi = toSize(*size);
  // The array must hold 2a + 1 frames, so that a - k and a + k below stay inside it.
  const Frame& mid = frames[a];
  const auto* block = srplanes::at(mid, 0, x, y);
  auto l1 = [&](const Frame& f, int fx, int fy) {
    double v = 0;
    imaging::normDiffL1(block, mid.step, srplanes::at(f, 0, fx, fy), f.step, roi, &v);
    return v;
  };
  searchGlobalShift(
      rangeX, rangeY,
      [&](int u, int v) {
        double cost = 0;
        // With x = 100 and u = 3, the blocks start at 97 and 103 for k = 1. With a = 0 every cost
        // is 0.
        for (int k = 1; k <= a; ++k) {
          cost += l1(frames[a - k], x - k * u, y - k * v);
          cost += l1(frames[a + k], x + k * u, y + k * v);
        }
        return cost;
      },
      dx, dy);
  return 1;
}

}  // namespace

int estimateShifts_8u(const ImPlane3<unsigned char>* frames, int a, int x, int y, const ImSize* size, int rangeX,
                      int rangeY, int* dx, int* dy) {
  return estimate(frames, a, x, y, size, rangeX, rangeY, dx, dy);
}
int estimateShifts_8uC1(const ImPlane<unsigned char>* frames, int a, int x, int y, const ImSize* size, int rangeX,
                        int rangeY, int* dx, int* dy) {
  return estimate(frames, a, x, y, size, rangeX, rangeY, dx, dy);
}
int estimateShifts_16s(const ImPlane<short>* frames, int a, int x, int y, const ImSize* size, int rangeX, int rangeY,
                       int* dx, int* dy) {
  return estimate(frames, a, x, y, size, rangeX, rangeY, dx, dy);
}
int estimateShifts_16sP3(const ImPlane3<short>* frames, int a, int x, int y, const ImSize* size, int rangeX, int rangeY,
                         int* dx, int* dy) {
  return estimate(frames, a, x, y, size, rangeX, rangeY, dx, dy);
}
