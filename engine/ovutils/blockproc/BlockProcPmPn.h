// Block processor from m signed 16-bit planes to n signed 16-bit planes (a sample s stands
// for s / 32768): each block holds m float planes read from the sources (exactly s / 32768)
// followed by n result planes for the caller to fill, which are cross-faded into the
// destinations. Block order and calling order are those of BlockProcC3P3.
#pragma once

#include "ovutils/blockproc/BlockProcC3P3.h"

class BlockProcPmPn {
 public:
  static constexpr int kMaxPlanes = 6;

  BlockProcPmPn() = default;
  ~BlockProcPmPn() noexcept(false);
  BlockProcPmPn(const BlockProcPmPn&) = delete;
  BlockProcPmPn& operator=(const BlockProcPmPn&) = delete;

  // 1, or 0 (nothing to walk) for an empty image, a block request below 1, an overlap outside
  // [0, 1), a count outside 1 .. 6, a missing plane, a row step shorter than a row, or a
  // source plane sharing memory with a destination plane. Result planes start at 0.
  int init(int srcCount, const short* const srcPlanes[], int srcStride, int dstCount, short* const dstPlanes[],
           int dstStride, int width, int height, int blockWidth, int blockHeight, float overlap, OvAllocFn alloc,
           OvFreeFn free, void* user);
  GIMG<float>** nextBlock();
  int advanceBlock();
  int setBlock();

  int width = 0, height = 0;
  int blockW = 0, blockH = 0;
  int srcCount = 0;
  const short* srcPlanes[kMaxPlanes] = {};
  int dstCount = 0;
  short* dstPlanes[kMaxPlanes] = {};
  int srcStride = 0, dstStride = 0;
  int stepX = 0, stepY = 0, countX = 0, countY = 0;
  int x = 0, y = 0, doneX = 0, prevRowEnd = 0;
  GIMG<float>* planes[2 * kMaxPlanes] = {};
  HostBuffer* strips[kMaxPlanes] = {};
  int stripStride = 0;
  float ramp = -0.05f;

 private:
  int setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user);
  void releaseAll();
};
