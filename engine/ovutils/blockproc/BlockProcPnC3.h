// Block processor from n signed 16-bit planes (a sample s stands for s / 32768, read
// exactly) to an interleaved 8-bit or 16-bit RGB host image written from the first three
// planes. Block order and calling order are those of BlockProcC3P3.
#pragma once

#include "ovutils/blockproc/BlockProcC3P3.h"

class BlockProcPnC3 {
 public:
  static constexpr int kMaxPlanes = 6;

  BlockProcPnC3() = default;
  ~BlockProcPnC3() noexcept(false);
  BlockProcPnC3(const BlockProcPnC3&) = delete;
  BlockProcPnC3& operator=(const BlockProcPnC3&) = delete;

  // 1, or 0 (nothing to walk) for the refusals of BlockProcC3P3::init and for a source count
  // outside 3 .. 6.
  int init(int srcCount, const short* const srcPlanes[], int srcStride, int type, unsigned char* dst, int dstStride,
           int width, int height, int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free,
           void* user);
  GIMG<float>** nextBlock();
  int advanceBlock();
  int setBlock();

  int type = 0;
  int width = 0, height = 0;
  int blockW = 0, blockH = 0;
  int srcCount = 0;
  const short* srcPlanes[kMaxPlanes] = {};
  unsigned char* dst = nullptr;
  int srcStride = 0, dstStride = 0;
  int stepX = 0, stepY = 0, countX = 0, countY = 0;
  int x = 0, y = 0, doneX = 0, prevRowEnd = 0;
  GIMG<float>* planes[kMaxPlanes] = {};
  HostBuffer* strip = nullptr;
  int stripStride = 0;
  float ramp = -0.05f;

 private:
  int setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user);
  void releaseAll();
};
