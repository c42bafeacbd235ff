/*
 * Turns one interleaved RGB image into several signed 16-bit planes, block by block. A successful
 * init leaves one float plane and one strip for each destination; nextBlockPlanar moves the shared
 * position and reads there, and setBlock blends at that same position, so the two must alternate.
 * A null planes[0] means there is no walk, and the block methods then return null or 0.
 */
#include "ovutils/blockproc/BlockProcC3Pn.h"

#include <algorithm>

#include "ovutils/blockproc/blockproc_internal.h"
#include "ovutils/containers/hostimage.h"

BlockProcC3Pn::~BlockProcC3Pn() noexcept(false) { releaseAll(); }

// The first exception is kept while the remaining slots are still released, so one overwritten
// guard byte does not leak the other planes and strips.
void BlockProcC3Pn::releaseAll() {
  std::exception_ptr first;
  for (int i = 0; i < kMaxPlanes; ++i) {
    blockproc::releaseSlot(planes[i], first);
    blockproc::releaseSlot(strips[i], first);
  }
  blockproc::raiseKept(first);
}

int BlockProcC3Pn::init(int pixelType, const unsigned char* source, int sourceStride, int count,
                        short* const destinations[], int destinationStride, int w, int h, int blockWidth,
                        int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user) {
  // Comes before any field changes, because it can raise the guard error of the earlier walk's
  // strips.
  releaseAll();
  countX = countY = 0;
  dstCount = 0;
  std::fill_n(dstPlanes, kMaxPlanes, nullptr);
  // The block read fills planes 0 to 2.
  if (count < 3 || count > kMaxPlanes || !destinations) return 0;
  type = pixelType;
  src = source;
  srcStride = sourceStride;
  dstCount = count;
  std::copy_n(destinations, count, dstPlanes);
  dstStride = destinationStride;
  width = w;
  height = h;
  if (type != 1 && type != 3) return 0;
  if (!blockproc::validWalk(width, height, blockWidth, blockHeight, overlap)) return 0;
  // Widened before multiplying: a width of 1,100,000,000 needs 2,200,000,000 bytes a plane row,
  // beyond int. validImage refuses such rows, which also keeps 2 * width in setUp within int.
  const long long srcRow = static_cast<long long>(bytesPerPixel(type)) * width, dstRow = 2LL * width;
  if (!blockproc::validImage(src, srcStride, srcRow, height)) return 0;
  for (int i = 0; i < dstCount; ++i)
    if (!blockproc::validImage(dstPlanes[i], dstStride, dstRow, height) ||
        !blockproc::distinct(src, srcStride, srcRow, dstPlanes[i], dstStride, dstRow, height))
      return 0;
  // setUp can stop with some planes and strips already made, so releaseAll is handed along to drop
  // them.
  return blockproc::setUpOrRelease(
      *this, [&] { return setUp(blockWidth, blockHeight, overlap, alloc, free, user); }, [&] { releaseAll(); });
}

int BlockProcC3Pn::setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user) {
  if (!blockproc::setGeometry(*this, blockWidth, blockHeight, overlap)) return 0;
  stripStride = roundUp16(2 * width);
  for (int i = 0; i < dstCount; ++i) {
    if (!(planes[i] = blockproc::newPlane(blockW, blockH))) return 0;
    if (!(strips[i] = blockproc::newStrip(static_cast<long long>(stripStride) * (blockH + 1), alloc, free, user)))
      return 0;
  }
  return 1;
}

GIMG<float>** BlockProcC3Pn::nextBlockPlanar() {
  if (!planes[0] || !blockproc::moveToNext(*this)) return nullptr;
  // Only planes 0 to 2 are refilled. Later planes still hold the previous block, scaled by 32768
  // in setBlock, so the caller must overwrite them completely.
  return readBlockPlanes(type, src, srcStride, width, height, x, y, planes) ? planes : nullptr;
}

int BlockProcC3Pn::advanceBlock() { return planes[0] && blockproc::advance(*this) ? 1 : 0; }

int BlockProcC3Pn::setBlock() {
  if (!planes[0]) return 0;
  // No reader offset is taken off here: an untouched 8-bit sample 100 was read as 100.49 / 256 and
  // reaches the conversion as 12862.72.
  return blockproc::finishSet(*this, blockproc::writeBack16s(blockproc::posOf(*this), planes, dstCount, strips,
                                                             stripStride, dstPlanes, dstStride));
}
