#include "vxvideo/frames/blockmotion.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "imaging/alloc.h"
#include "imaging/blockmatch.h"
#include "ovutils/containers/overrors.h"

namespace {

struct Offset {
  int x;
  int y;
};

constexpr Offset kLargeDiamond[8] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
constexpr Offset kSmallDiamond[4] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
constexpr Offset kHalfNeighbours[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// Stands for a neighbour outside the window: above any 16 x 16 SAD (at most 65280).
constexpr int kOutside = 1000000;
constexpr int kUnvisited = -1;

struct Window {
  const unsigned char* cur;
  const unsigned char* ref;
  int step;
  int xmin, xmax, ymin, ymax;
  int threshold;

  bool inside(int x, int y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
  int width() const { return xmax - xmin + 1; }

  // The SAD at the half-pixel position (hx, hy): the integer base is the floor of the
  // halves, interpolated right and/or down where they are odd.
  int sadHalf(int hx, int hy) const {
    const int x = hx >> 1, y = hy >> 1;
    const int mode = ((hx & 1) ? imaging::sadHalfRight : 0) | ((hy & 1) ? imaging::sadHalfDown : 0);
    int sad = 0;
    imaging::sad16x16(cur, step, ref + static_cast<std::ptrdiff_t>(y) * step + x, step, &sad, mode);
    return sad;
  }
  int sadAt(int x, int y) const { return sadHalf(2 * x, 2 * y); }

  // The map cell of (x, y), or null outside the window (a start outside it has none).
  int* cell(int* map, int x, int y) const {
    if (!inside(x, y)) return nullptr;
    return map + static_cast<std::ptrdiff_t>(y - ymin) * width() + (x - xmin);
  }
};

// A whole-pixel position and its SAD; `stopped` when a SAD at or below the threshold ended
// the search there.
struct Hit {
  int x;
  int y;
  int sad;
  bool stopped;
};

// One pass of a diamond around hit's position: untested points inside the window are
// measured and cached; the first strictly better point becomes the result. Returns whether
// the centre moved.
bool diamondPass(const Window& w, int* map, const Offset* points, int count, Hit& hit) {
  const int cx = hit.x, cy = hit.y;
  bool moved = false;
  for (int i = 0; i < count; ++i) {
    const int x = cx + points[i].x, y = cy + points[i].y;
    int* c = w.cell(map, x, y);
    if (!c || *c != kUnvisited) continue;
    const int sad = w.sadAt(x, y);
    if (sad <= w.threshold) {
      hit = {x, y, sad, true};
      return true;
    }
    *c = sad;
    if (sad < hit.sad) {
      hit.x = x;
      hit.y = y;
      hit.sad = sad;
      moved = true;
    }
  }
  return moved;
}

// Large diamonds until none improves, then one small diamond. `hit` holds the measured start.
void diamondStage(const Window& w, int* map, Hit& hit) {
  std::fill_n(map, static_cast<std::size_t>(w.width()) * (w.ymax - w.ymin + 1), kUnvisited);
  if (int* c = w.cell(map, hit.x, hit.y)) *c = hit.sad;
  while (diamondPass(w, map, kLargeDiamond, 8, hit))
    if (hit.stopped) return;
  diamondPass(w, map, kSmallDiamond, 4, hit);
}

// Rows from ymin, columns from xmin; only a strictly smaller SAD replaces the start's.
void exhaustiveStage(const Window& w, Hit& hit) {
  for (int y = w.ymin; y <= w.ymax; ++y)
    for (int x = w.xmin; x <= w.xmax; ++x) {
      const int sad = w.sadAt(x, y);
      if (sad >= hit.sad) continue;
      hit = {x, y, sad, sad <= w.threshold};
      if (hit.stopped) return;
    }
}

// The half-pixel step of one axis from the SADs on either side of the best B: toward the
// side whose SAD rises much less.
int estimateHalf(int below, int best, int above) {
  if (2 * (below - best) < above - best) return -1;
  if (below - best > 2 * (above - best)) return 1;
  return 0;
}

// Map mode's refinement: one interpolated SAD at the estimated half-pixel position.
void halfByEstimate(const Window& w, int* map, const Hit& hit, short mv[2], int* sad) {
  auto neighbour = [&](int x, int y) {
    const int* c = w.cell(map, x, y);
    if (!c) return kOutside;
    return *c != kUnvisited ? *c : w.sadAt(x, y);
  };
  const int dx = estimateHalf(neighbour(hit.x - 1, hit.y), hit.sad, neighbour(hit.x + 1, hit.y));
  const int dy = estimateHalf(neighbour(hit.x, hit.y - 1), hit.sad, neighbour(hit.x, hit.y + 1));
  int hx = 2 * hit.x, hy = 2 * hit.y, best = hit.sad;
  if (dx != 0 || dy != 0) {
    const int s = w.sadHalf(hx + dx, hy + dy);
    if (s <= best) {  // ties keep the half-pixel position
      hx += dx;
      hy += dy;
      best = s;
    }
  }
  mv[0] = static_cast<short>(hx);
  mv[1] = static_cast<short>(hy);
  *sad = best;
}

// The eight half-pixel neighbours in table order; the first strictly smaller SAD wins.
void halfBySearch(const Window& w, int x, int y, int bestSad, short mv[2], int* sad) {
  int hx = 2 * x, hy = 2 * y;
  for (const Offset& n : kHalfNeighbours) {
    if ((n.x < 0 && x <= w.xmin) || (n.x > 0 && x >= w.xmax) || (n.y < 0 && y <= w.ymin) || (n.y > 0 && y >= w.ymax))
      continue;
    const int s = w.sadHalf(2 * x + n.x, 2 * y + n.y);
    if (s >= bestSad) continue;
    bestSad = s;
    hx = 2 * x + n.x;
    hy = 2 * y + n.y;
    if (s <= w.threshold) break;
  }
  mv[0] = static_cast<short>(hx);
  mv[1] = static_cast<short>(hy);
  *sad = bestSad;
}

Hit measuredStart(const Window& w, int x, int y) {
  const int sad = w.sadAt(x, y);
  return {x, y, sad, sad <= w.threshold};
}

}  // namespace

void diamondSearch(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax, int ymin,
                   int ymax, int* sad, short mv[2], int useMap, int intOnly, int* map, int threshold) {
  const Window w{curBlock, refBlock, step, xmin, xmax, ymin, ymax, threshold};
  int sx = mv[0] >> 1, sy = mv[1] >> 1;
  if (sx < xmin || sx > xmax || sy < ymin || sy > ymax) sx = sy = 0;
  Hit hit = measuredStart(w, sx, sy);
  if (!hit.stopped) {
    if (useMap != 0)
      diamondStage(w, map, hit);
    else
      exhaustiveStage(w, hit);
  }
  if (hit.stopped || intOnly == 1) {
    mv[0] = static_cast<short>(2 * hit.x);
    mv[1] = static_cast<short>(2 * hit.y);
    *sad = hit.sad;
  } else if (useMap == 1) {
    halfByEstimate(w, map, hit, mv, sad);
  } else {
    halfBySearch(w, hit.x, hit.y, hit.sad, mv, sad);
  }
}

void halfPelSearch(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax, int ymin,
                   int ymax, int x, int y, int* sad, short mv[2], int threshold) {
  const Window w{curBlock, refBlock, step, xmin, xmax, ymin, ymax, threshold};
  if (*sad <= threshold) {
    mv[0] = static_cast<short>(2 * x);
    mv[1] = static_cast<short>(2 * y);
    return;
  }
  halfBySearch(w, x, y, *sad, mv, sad);
}

void diamondSearchInt(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax,
                      int ymin, int ymax, int* x, int* y, int* sad, int* map, int threshold) {
  const Window w{curBlock, refBlock, step, xmin, xmax, ymin, ymax, threshold};
  Hit hit = measuredStart(w, *x, *y);
  if (!hit.stopped) diamondStage(w, map, hit);
  *x = hit.x;
  *y = hit.y;
  *sad = hit.sad;
}

void fullSearch(const unsigned char* curBlock, const unsigned char* refBlock, int step, int xmin, int xmax, int ymin,
                int ymax, int* x, int* y, int* sad, int threshold) {
  const Window w{curBlock, refBlock, step, xmin, xmax, ymin, ymax, threshold};
  Hit hit = measuredStart(w, *x, *y);
  if (!hit.stopped) exhaustiveStage(w, hit);
  *x = hit.x;
  *y = hit.y;
  *sad = hit.sad;
}

int motionSearchBlocks(int* mvx, int* mvy, const unsigned char* ref, const unsigned char* cur, int step, int x0, int y0,
                       int cols, int rows, int rangeX, int rangeY, int useMap) {
  if (!mvx || !mvy || !ref || !cur || cols < 0 || rows < 0 || rangeX < 0 || rangeY < 0) return 0;
  // The diamond search caches in the map for every nonzero useMap, not only for 1.
  std::unique_ptr<unsigned char[], decltype(&imaging::freeBytes)> block(nullptr, imaging::freeBytes);
  if (useMap != 0) {
    const std::size_t cells = (2 * static_cast<std::size_t>(rangeX) + 1) * (2 * static_cast<std::size_t>(rangeY) + 1);
    block.reset(imaging::allocBytes(cells * sizeof(int)));
    if (!block) throw static_cast<int>(errMotionAlloc);
  }
  int* map = reinterpret_cast<int*>(block.get());
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const int k = i * cols + j;
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y0 + 16 * i) * step + x0 + 16 * j;
      short mv[2] = {static_cast<short>(mvx[k]), static_cast<short>(mvy[k])};
      int sad = 0;
      diamondSearch(cur + at, ref + at, step, -rangeX, rangeX, -rangeY, rangeY, &sad, mv, useMap, 0, map, 0);
      mvx[k] = mv[0] - mvx[k];
      mvy[k] = mv[1] - mvy[k];
    }
  return 1;
}
