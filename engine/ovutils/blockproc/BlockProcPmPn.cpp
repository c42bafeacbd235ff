/*
 * Carries blocks from one set of signed 16-bit planes to another through a single array of float
 * planes, sources first and results behind them. nextBlock fills the front part at the current
 * position, the caller computes the back part, and setBlock fades only that back part into the
 * strips and, at the end of a block row, into the destinations. Both work from the same position
 * fields, so each fetched block has to be set before the next.
 */
#include "ovutils/blockproc/BlockProcPmPn.h"

#include <algorithm>

#include "ovutils/blockproc/blockproc_internal.h"
#include "ovutils/containers/hostimage.h"

BlockProcPmPn::~BlockProcPmPn() noexcept(false) { releaseAll(); }

void BlockProcPmPn::releaseAll() {
  std::exception_ptr first;
  for (GIMG<float>*& p : planes) blockproc::releaseSlot(p, first);
  for (HostBuffer*& s : strips) blockproc::releaseSlot(s, first);
  blockproc::raiseKept(first);
}

int BlockProcPmPn::init(int m, const short* const sources[], int sourceStride, int n, short* const destinations[],
                        int destinationStride, int w, int h, int blockWidth, int blockHeight, float overlap,
                        OvAllocFn alloc, OvFreeFn free, void* user) {
  releaseAll();
  countX = countY = 0;
  srcCount = dstCount = 0;
  std::fill_n(srcPlanes, kMaxPlanes, nullptr);
  std::fill_n(dstPlanes, kMaxPlanes, nullptr);
  // The counts are checked before copying because the member arrays have room for six pointers
  // each.
  if (m < 1 || m > kMaxPlanes || n < 1 || n > kMaxPlanes || !sources || !destinations) return 0;
  srcCount = m;
  std::copy_n(sources, m, srcPlanes);
  srcStride = sourceStride;
  dstCount = n;
  std::copy_n(destinations, n, dstPlanes);
  dstStride = destinationStride;
  width = w;
  height = h;
  if (!blockproc::validWalk(width, height, blockWidth, blockHeight, overlap)) return 0;
  const long long rowBytes = 2LL * width;
  for (int i = 0; i < srcCount; ++i)
    if (!blockproc::validImage(srcPlanes[i], srcStride, rowBytes, height)) return 0;
  // Every destination is compared with every source: neighbouring blocks overlap, so a finished
  // block row written over a source would change samples that later blocks still read. Sources are
  // only read and may share memory with each other.
  for (int j = 0; j < dstCount; ++j) {
    if (!blockproc::validImage(dstPlanes[j], dstStride, rowBytes, height)) return 0;
    for (int i = 0; i < srcCount; ++i)
      if (!blockproc::distinct(srcPlanes[i], srcStride, rowBytes, dstPlanes[j], dstStride, rowBytes, height)) return 0;
  }
  return blockproc::setUpOrRelease(
      *this, [&] { return setUp(blockWidth, blockHeight, overlap, alloc, free, user); }, [&] { releaseAll(); });
}

int BlockProcPmPn::setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user) {
  if (!blockproc::setGeometry(*this, blockWidth, blockHeight, overlap)) return 0;
  stripStride = roundUp16(2 * width);
  // With 2 sources and 3 results, planes 0 and 1 are inputs and planes 2 to 4 are results. At most
  // 12 are made, which is the size of the array.
  for (int i = 0; i < srcCount + dstCount; ++i)
    if (!(planes[i] = blockproc::newPlane(blockW, blockH))) return 0;
  // Strips are numbered by destination, so strips[0] belongs to planes[srcCount]. The size is
  // computed in long long and newStrip raises an error when it does not fit an int.
  for (int i = 0; i < dstCount; ++i)
    if (!(strips[i] = blockproc::newStrip(static_cast<long long>(stripStride) * (blockH + 1), alloc, free, user)))
      return 0;
  return 1;
}

GIMG<float>** BlockProcPmPn::nextBlock() {
  if (!planes[0] || !blockproc::moveToNext(*this)) return nullptr;
  // Result planes are not cleared between blocks: they keep the last block's values, already
  // multiplied by 32768, so the caller must fill them whole.
  blockproc::readPlanes16s(blockproc::posOf(*this), srcPlanes, srcCount, srcStride, planes);
  return planes;
}

int BlockProcPmPn::advanceBlock() { return planes[0] && blockproc::advance(*this) ? 1 : 0; }

int BlockProcPmPn::setBlock() {
  if (!planes[0]) return 0;
  // Skipping srcCount planes leaves the inputs unscaled and unwritten. Columns from x up to doneX
  // are blended with the strip: with x = 48 and doneX = 64, the first 16 columns fade and the rest
  // replace.
  return blockproc::finishSet(*this, blockproc::writeBack16s(blockproc::posOf(*this), planes + srcCount, dstCount,
                                                             strips, stripStride, dstPlanes, dstStride));
}
