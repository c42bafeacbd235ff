// Shared inside the block processors: the block walk, the init checks, slot release and the
// two write-backs (RGB host samples and 16-bit signed planes). Not a public interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

#include "ovutils/blockproc/BlockProcC3P3.h"

namespace blockproc {

// What the RGB block readers add to every host sample before scaling, in host levels; the
// RGB write-back takes it off again.
inline constexpr float kReadOffset = 0.49f;

// Where the current block lies, as the write-backs need it.
struct BlockPos {
  int width, height, blockW, blockH, x, y, doneX, prevRowEnd;
  float ramp;
  int cols() const { return std::min(blockW, width - x); }  // the block's columns inside the image
  int rows() const { return std::min(blockH, height - y); }
};

template <class P>
BlockPos posOf(const P& p) {
  return {p.width, p.height, p.blockW, p.blockH, p.x, p.y, p.doneX, p.prevRowEnd, p.ramp};
}

// The position step: along the row, the last block flush with the right edge; then down to
// the next block row, the last one flush with the bottom. False past the last block.
template <class P>
bool advance(P& p) {
  if (p.x + p.blockW < p.width) {
    p.x = std::max(p.x + static_cast<long long>(p.blockW) + p.stepX > p.width ? p.width - p.blockW : p.x + p.stepX, 0);
    return true;
  }
  if (p.y + p.blockH >= p.height) return false;
  p.prevRowEnd = std::min(p.height, p.y + p.blockH);
  p.x = 0;
  p.doneX = 0;
  p.y = std::max(p.y + static_cast<long long>(p.blockH) + p.stepY > p.height ? p.height - p.blockH : p.y + p.stepY, 0);
  return true;
}

// The walk of nextBlock: nothing written since init keeps the first block.
template <class P>
bool moveToNext(P& p) {
  if (p.doneX == 0 && p.prevRowEnd == 0) return true;
  return advance(p);
}

// After a write-back: a block written in full moves the strip's done column on.
template <class P>
int finishSet(P& p, int result) {
  if (result == 1) p.doneX = std::min(p.width, p.x + std::min(p.blockW, p.width - p.x));
  return result;
}

// One image's memory as [first, end) for the distinctness check.
struct Extent {
  std::uintptr_t first, end;
};
Extent extentOf(const void* base, int stride, int rowBytes, int height);
inline bool overlaps(const Extent& a, const Extent& b) { return a.first < b.end && b.first < a.end; }

// The checks every init shares: a non-empty image, positive block requests, an overlap in
// [0, 1), present images and row steps that hold a row (when there is more than one row).
bool validWalk(int width, int height, int blockWidth, int blockHeight, float overlap);
bool validImage(const void* base, int stride, long long rowBytes, int height);

// Source and destination may not share memory: destination rows of one block row are
// written before the next block row, which overlaps them, is read.
inline bool distinct(const void* a, int aStride, long long aRowBytes, const void* b, int bStride, long long bRowBytes,
                     int height) {
  return !overlaps(extentOf(a, aStride, static_cast<int>(aRowBytes), height),
                   extentOf(b, bStride, static_cast<int>(bRowBytes), height));
}

// Runs a processor's set-up; when it fails or raises, `release` frees what it made, so that
// a failed init leaves nothing to walk.
template <class P, class SetUp, class Release>
int setUpOrRelease(P& p, SetUp&& setUp, Release&& release) {
  try {
    if (setUp()) return 1;
  } catch (...) {
    try {
      release();
    } catch (...) {  // the first failure is the one to report
    }
    throw;
  }
  release();
  p.countX = p.countY = 0;
  return 0;
}

// Geometry along both axes; false when blockGeometry refuses.
template <class P>
bool setGeometry(P& p, int blockWidth, int blockHeight, float overlap) {
  p.countX = blockGeometry(p.width, blockWidth, overlap, &p.blockW, &p.stepX);
  p.countY = blockGeometry(p.height, blockHeight, overlap, &p.blockH, &p.stepY);
  p.x = p.y = p.doneX = p.prevRowEnd = 0;
  return p.countX > 0 && p.countY > 0;
}

// Creation of a zero-filled plane and of a strip of `bytes`: null when the record cannot be
// made; the image and strip codes pass through.
GIMG<float>* newPlane(int width, int height);
HostBuffer* newStrip(long long bytes, OvAllocFn alloc, OvFreeFn free, void* user);

// Releases the object in a slot and nulls it; the first failure is kept in `first`.
template <class T>
void releaseSlot(T*& slot, std::exception_ptr& first) {
  T* p = std::exchange(slot, nullptr);
  try {
    delete p;
  } catch (...) {
    if (!first) first = std::current_exception();
  }
}
void releaseSlot(HostBuffer*& slot, std::exception_ptr& first);

// Raises a kept failure unless another exception is already on its way.
inline void raiseKept(std::exception_ptr first) {
  if (first && std::uncaught_exceptions() == 0) std::rethrow_exception(first);
}

// Signed 16-bit planes into float planes of the block size: s / 32768, no offset, the last
// in-image column and row repeated into the block's missing part.
void readPlanes16s(const BlockPos& pos, const short* const src[], int count, int srcStride,
                   GIMG<float>* const planes[]);

// The RGB write-back into an interleaved host image of type 1 or 3: from an interleaved
// block, or from three planes when `block` is null. `offset` is what the block's reader added
// to every sample, in host levels (kReadOffset or 0): it is taken off again, so processing
// does not brighten an image and an unchanged block comes back exactly. 16-bit samples are
// capped at the host's full scale 32768.
int writeBackRgb(const BlockPos& pos, int type, float offset, IMG3<float>* block, GIMG<float>* const planes[3],
                 HostBuffer& strip, int stripStride, unsigned char* dst, int dstStride);

// The write-back of `count` float planes into as many signed 16-bit planes, one strip each.
int writeBack16s(const BlockPos& pos, GIMG<float>* const planes[], int count, HostBuffer* const strips[],
                 int stripStride, short* const dstPlanes[], int dstStride);

}  // namespace blockproc
