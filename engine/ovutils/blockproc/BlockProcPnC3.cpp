/*
 * Reads signed 16-bit planes as float blocks, which the caller changes in place, and interleaves
 * the first three into one RGB image. Unlike the sources, the output needs just one strip, since
 * its three channels share a row. init validates and allocates, then nextBlock and setBlock
 * alternate on the same position fields. The destination is touched only when the last block of a
 * block row is set.
 */
#include "ovutils/blockproc/BlockProcPnC3.h"

#include <algorithm>

#include "ovutils/blockproc/blockproc_internal.h"
#include "ovutils/containers/hostimage.h"

BlockProcPnC3::~BlockProcPnC3() noexcept(false) { releaseAll(); }

void BlockProcPnC3::releaseAll() {
  std::exception_ptr first;
  for (GIMG<float>*& p : planes) blockproc::releaseSlot(p, first);
  blockproc::releaseSlot(strip, first);
  blockproc::raiseKept(first);
}

int BlockProcPnC3::init(int n, const short* const sources[], int sourceStride, int pixelType,
                        unsigned char* destination, int destinationStride, int w, int h, int blockWidth,
                        int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user) {
  releaseAll();
  // Cleared ahead of the checks, so a refused init reports 0 x 0 blocks and not the counts of an
  // earlier walk.
  countX = countY = 0;
  srcCount = 0;
  std::fill_n(srcPlanes, kMaxPlanes, nullptr);
  // The write-back reads planes 0 to 2.
  if (n < 3 || n > kMaxPlanes || !sources) return 0;
  srcCount = n;
  std::copy_n(sources, n, srcPlanes);
  srcStride = sourceStride;
  type = pixelType;
  dst = destination;
  dstStride = destinationStride;
  width = w;
  height = h;
  // The type is settled before bytesPerPixel and setUp derive row sizes from it.
  if (type != 1 && type != 3) return 0;
  if (!blockproc::validWalk(width, height, blockWidth, blockHeight, overlap)) return 0;
  const long long srcRow = 2LL * width, dstRow = static_cast<long long>(bytesPerPixel(type)) * width;
  if (!blockproc::validImage(dst, dstStride, dstRow, height)) return 0;
  for (int i = 0; i < srcCount; ++i)
    if (!blockproc::validImage(srcPlanes[i], srcStride, srcRow, height) ||
        !blockproc::distinct(srcPlanes[i], srcStride, srcRow, dst, dstStride, dstRow, height))
      return 0;
  return blockproc::setUpOrRelease(
      *this, [&] { return setUp(blockWidth, blockHeight, overlap, alloc, free, user); }, [&] { releaseAll(); });
}

int BlockProcPnC3::setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user) {
  if (!blockproc::setGeometry(*this, blockWidth, blockHeight, overlap)) return 0;
  // The strip holds whole interleaved rows in the host's sample type: 1920 pixels of 8-bit RGB
  // take 5760 bytes before rounding. The product fits an int because validImage has already
  // limited the same row length.
  stripStride = roundUp16(bytesPerChannel(type) * 3 * width);
  for (int i = 0; i < srcCount; ++i)
    if (!(planes[i] = blockproc::newPlane(blockW, blockH))) return 0;
  // Made last, so a strip that exists implies that all planes exist too; setBlock relies on this
  // when it tests the strip alone.
  strip = blockproc::newStrip(static_cast<long long>(stripStride) * (blockH + 1), alloc, free, user);
  return strip != nullptr;
}

GIMG<float>** BlockProcPnC3::nextBlock() {
  if (!planes[0] || !blockproc::moveToNext(*this)) return nullptr;
  // All the sources are read, including those beyond the third, which serve the caller as extra
  // input and never reach the destination.
  blockproc::readPlanes16s(blockproc::posOf(*this), srcPlanes, srcCount, srcStride, planes);
  return planes;
}

int BlockProcPnC3::advanceBlock() { return planes[0] && blockproc::advance(*this) ? 1 : 0; }

int BlockProcPnC3::setBlock() {
  if (!strip) return 0;
  // The offset is 0 because readPlanes16s adds nothing to the samples, and the null block selects
  // the plane form of the write-back. A sample 16384 is read as 0.5 and becomes 128 in 8-bit
  // output; 32767 scales to about 255.99 and is capped at 255.
  return blockproc::finishSet(*this, blockproc::writeBackRgb(blockproc::posOf(*this), type, 0.0f, nullptr, planes,
                                                             *strip, stripStride, dst, dstStride));
}
