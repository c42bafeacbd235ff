// Block processor from an interleaved 8-bit or 16-bit RGB host image to signed 16-bit
// planes: it delivers blocks of up to six float planes, the first three read from R, G and B
// ((v + 0.49) x 2^-8 or x 2^-15), the rest left for the caller to fill, and cross-fades them
// into as many destination planes, where a sample s stands for s / 32768. Block order and
// calling order are those of BlockProcC3P3.
#pragma once

#include "ovutils/blockproc/BlockProcC3P3.h"

class BlockProcC3Pn {
 public:
  static constexpr int kMaxPlanes = 6;

  BlockProcC3Pn() = default;
  ~BlockProcC3Pn() noexcept(false);
  BlockProcC3Pn(const BlockProcC3Pn&) = delete;
  BlockProcC3Pn& operator=(const BlockProcC3Pn&) = delete;

  // 1, or 0 (nothing to walk) for the refusals of BlockProcC3P3::init and for a destination
  // count outside 3 .. 6. Planes beyond the third start at 0.
  int init(int type, const unsigned char* src, int srcStride, int dstCount, short* const dstPlanes[], int dstStride,
           int width, int height, int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free,
           void* user);
  GIMG<float>** nextBlockPlanar();
  int advanceBlock();
  int setBlock();

  int type = 0;
  int width = 0, height = 0;
  int blockW = 0, blockH = 0;
  const unsigned char* src = nullptr;
  int dstCount = 0;
  short* dstPlanes[kMaxPlanes] = {};
  int srcStride = 0, dstStride = 0;
  int stepX = 0, stepY = 0, countX = 0, countY = 0;
  int x = 0, y = 0, doneX = 0, prevRowEnd = 0;
  GIMG<float>* planes[kMaxPlanes] = {};
  HostBuffer* strips[kMaxPlanes] = {};
  int stripStride = 0;
  float ramp = -0.05f;

 private:
  int setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user);
  void releaseAll();
};
