/*
 * Walks a grid of overlapping tiles over an area and moves pixels between a four-sample frame and
 * packed three-sample tiles. A driver initialises the iterator once, handles the current tile, and
 * steps until tileIterNext returns 0. All the copies go through two templates, fetchTile and
 * storeTile, where First selects which three samples of a pixel move and Cvt converts each one on
 * the way. Only fetches handle tiles that overhang the frame; stores trust their coordinates.
 */
#include "vxvideo/drivers/tileiter.h"

#include <algorithm>
#include <cstddef>

namespace {

int ceilDiv(int a, int b) { return (a + b - 1) / b; }

// The product is formed in ptrdiff_t, so a large frame does not overflow int.
template <class T>
T* rowOf(T* base, int step, int y) {
  return base + static_cast<std::ptrdiff_t>(step) * y;
}

struct Plain {
  template <class T>
  T operator()(T v) const {
    return v;
  }
};
// An unsigned sample of 32768 or more appears negative when read as short; it is taken as the
// largest positive value instead of turning dark.
struct MarkNegative {
  short operator()(short v) const { return v < 0 ? short{32767} : v; }
};
struct ClampNegative {
  short operator()(short v) const { return v < 0 ? short{0} : v; }
};

// Clamping every tile position to the frame is the edge replication: tile pixels left of the
// frame take its column 0, right of it its last column, and alike for rows, whichever sides
// the tile overhangs.
template <int First, class T, class Cvt = Plain>
int fetchTile(T* tile, int tileStep, int tileWidth, int tileHeight, const T* frame, int frameStep, int frameWidth,
              int frameHeight, int tileX, int tileY, Cvt cvt = {}) {
  // Must come first: with an empty frame the upper bounds below would be -1, and std::clamp needs
  // a lower bound no greater than the upper.
  if (frameWidth <= 0 || frameHeight <= 0) return 0;
  const int x0 = std::clamp(tileX, 0, frameWidth), x1 = std::clamp(tileX + tileWidth, 0, frameWidth);
  // Each tile row is split into left repeats, copied pixels and right repeats. In a frame 10 wide,
  // an 8-wide tile at -3 gets left 3 and copied 5; at 6 it gets copied 4 and then four repeats of
  // column 9. A tile wholly outside has copied 0 and is filled from one edge column.
  const int left = std::clamp(x0 - tileX, 0, tileWidth), copied = std::max(0, x1 - x0);
  const int edgeL = std::min(x0, frameWidth - 1), edgeR = std::max(x1 - 1, 0);
  for (int i = 0; i < tileHeight; ++i) {
    const T* f = rowOf(frame, frameStep, std::clamp(tileY + i, 0, frameHeight - 1)) + First;
    T* t = rowOf(tile, tileStep, i);
    // The conversion applies to repeated pixels as well as copied ones.
    auto put = [&](int j, int fx) {
      for (int c = 0; c < 3; ++c) t[3 * j + c] = cvt(f[4 * fx + c]);
    };
    for (int j = 0; j < left; ++j) put(j, edgeL);
    for (int j = 0; j < copied; ++j) put(left + j, x0 + j);
    for (int j = left + copied; j < tileWidth; ++j) put(j, edgeR);
  }
  return 1;
}

template <int First, class T, class Cvt = Plain>
int storeTile(T* frame, int frameStep, int x, int y, int width, int height, const T* tile, int tileStep, int tileX,
              int tileY, Cvt cvt = {}) {
  // The frame advances four samples a pixel and the tile three, so the sample left out keeps its
  // value. A width or height of zero or less writes nothing.
  for (int i = 0; i < height; ++i) {
    T* f = rowOf(frame, frameStep, y + i) + 4 * x + First;
    const T* t = rowOf(tile, tileStep, tileY + i) + 3 * tileX;
    for (int j = 0; j < width; ++j)
      for (int c = 0; c < 3; ++c) f[4 * j + c] = cvt(t[3 * j + c]);
  }
  return 1;
}

}  // namespace

int tileIterInit(TileIter* it, int tileWidth, int tileHeight, int marginX, int marginY, int areaX, int areaY,
                 int areaWidth, int areaHeight) {
  const int fullW = tileWidth - 2 * marginX, fullH = tileHeight - 2 * marginY;
  if (fullW < 1 || fullH < 1 || areaWidth < 1 || areaHeight < 1) return 0;
  TileIter t{};
  t.marginX = marginX;
  t.marginY = marginY;
  t.areaX = areaX;
  t.areaY = areaY;
  t.fullInnerWidth = fullW;
  t.fullInnerHeight = fullH;
  // Rounding up covers the remainder with a smaller last tile. A tile 40 wide with margin 4 has an
  // inner width of 32, so an area of 100 takes 4 columns, the last 100 - 96 = 4 wide.
  t.columns = ceilDiv(areaWidth, fullW);
  t.rows = ceilDiv(areaHeight, fullH);
  t.tileTotal = t.columns * t.rows + 1;
  t.lastInnerWidth = areaWidth - fullW * (t.columns - 1);
  t.lastInnerHeight = areaHeight - fullH * (t.rows - 1);
  t.tileNumber = 1;
  t.x = areaX - marginX;
  t.y = areaY - marginY;
  // With a single column the first tile is also the last, so it starts with the remainder size;
  // rows likewise.
  t.innerWidth = t.columns == 1 ? t.lastInnerWidth : fullW;
  t.innerHeight = t.rows == 1 ? t.lastInnerHeight : fullH;
  *it = t;
  return 1;
}

int tileIterNext(TileIter* it) {
  if (it->column + 1 < it->columns) {
    ++it->column;
    it->innerWidth = it->column == it->columns - 1 ? it->lastInnerWidth : it->fullInnerWidth;
  } else {
    it->innerWidth = it->fullInnerWidth;
    it->column = 0;
    ++it->row;
    // The record is spent here: column is 0 and row equals rows. Callers must stop, since another
    // call could step along a row beyond the area.
    if (it->row >= it->rows) return 0;
    it->innerHeight = it->row == it->rows - 1 ? it->lastInnerHeight : it->fullInnerHeight;
    if (it->columns == 1) it->innerWidth = it->lastInnerWidth;
  }
  // Tiles advance by the inner size, not the tile size, so neighbours overlap by twice the margin
  // while their inner rectangles just touch.
  it->x = it->column * it->fullInnerWidth + it->areaX - it->marginX;
  it->y = it->row * it->fullInnerHeight + it->areaY - it->marginY;
  ++it->tileNumber;
  return 1;
}

int tileCopy4to3(unsigned char* tile, int tileStep, int tileWidth, int tileHeight, const unsigned char* frame,
                 int frameStep, int frameWidth, int frameHeight, int tileX, int tileY) {
  return fetchTile<0>(tile, tileStep, tileWidth, tileHeight, frame, frameStep, frameWidth, frameHeight, tileX, tileY);
}

int tileCopy4to3Hi(unsigned char* tile, int tileStep, int tileWidth, int tileHeight, const unsigned char* frame,
                   int frameStep, int frameWidth, int frameHeight, int tileX, int tileY) {
  return fetchTile<1>(tile, tileStep, tileWidth, tileHeight, frame, frameStep, frameWidth, frameHeight, tileX, tileY);
}

int tileCopy3to4(unsigned char* frame, int frameStep, int x, int y, int width, int height, const unsigned char* tile,
                 int tileStep, int tileX, int tileY) {
  return storeTile<0>(frame, frameStep, x, y, width, height, tile, tileStep, tileX, tileY);
}

int tileCopy3to4Hi(unsigned char* frame, int frameStep, int x, int y, int width, int height, const unsigned char* tile,
                   int tileStep, int tileX, int tileY) {
  return storeTile<1>(frame, frameStep, x, y, width, height, tile, tileStep, tileX, tileY);
}

int tileCopy4to3_16s(short* tile, int tileStep, int tileWidth, int tileHeight, const short* frame, int frameStep,
                     int frameWidth, int frameHeight, int tileX, int tileY) {
  return fetchTile<1>(tile, tileStep, tileWidth, tileHeight, frame, frameStep, frameWidth, frameHeight, tileX, tileY);
}

int tileCopy4to3Mark_16s(short* tile, int tileStep, int tileWidth, int tileHeight, const short* frame, int frameStep,
                         int frameWidth, int frameHeight, int tileX, int tileY) {
  return fetchTile<1>(tile, tileStep, tileWidth, tileHeight, frame, frameStep, frameWidth, frameHeight, tileX, tileY,
                      MarkNegative{});
}

int tileCopy3to4_16s(short* frame, int frameStep, int x, int y, int width, int height, const short* tile, int tileStep,
                     int tileX, int tileY) {
  return storeTile<1>(frame, frameStep, x, y, width, height, tile, tileStep, tileX, tileY);
}

int tileCopy3to4Clamp_16s(short* frame, int frameStep, int x, int y, int width, int height, const short* tile,
                          int tileStep, int tileX, int tileY) {
  return storeTile<1>(frame, frameStep, x, y, width, height, tile, tileStep, tileX, tileY, ClampNegative{});
}
