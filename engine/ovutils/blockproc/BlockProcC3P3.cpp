/*
 * Walks a three-channel 8- or 16-bit image in overlapping blocks, handing each one out as floats,
 * interleaved or as three planes, and blending it back into a separate destination. init checks
 * the images, fixes the block grid and allocates the buffers; the caller then fetches a block,
 * works on it in place and calls setBlock before moving on, because the write-back uses the
 * current position. The strip buffer is carried from one setBlock to the next. Before a successful
 * init the block calls return null or 0.
 */
#include "ovutils/blockproc/BlockProcC3P3.h"

#include <climits>
#include <new>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/window.h"
#include "ovutils/blockproc/blockproc_internal.h"
#include "ovutils/blockproc/rowbands.h"
#include "ovutils/containers/hostimage.h"
#include "ovutils/filters/borders.h"

namespace {

// Stored one byte past the usable end of a HostBuffer and compared on release, which reveals a
// write beyond the buffer.
constexpr unsigned char kGuardByte = 'm';

// With these factors 8-bit 255 becomes about 0.996, while 16-bit 32768 becomes 1 and 65535 just
// under 2.
float sampleScale(int type) { return type == 3 ? 1.0f / 32768 : 1.0f / 256; }

// The in-image part of the block (sz) from the host samples at (x, y), each sample v becoming
// v x scale + offset, in bands of rows on the worker threads.
template <class S>
void convertInImage(const unsigned char* src, int srcStride, int x, int y, IMG3<float>& block, imaging::Size sz,
                    float scale, float offset) {
  // The stride counts bytes, so the row offset is applied before the cast; x counts pixels of
  // three samples. The wide type keeps y * srcStride from overflowing int.
  const S* s =
      reinterpret_cast<const S*>(src + static_cast<std::ptrdiff_t>(y) * srcStride) + static_cast<std::ptrdiff_t>(x) * 3;
  // Bands cover separate rows of the block, so the threads never write the same sample.
  forRowBands(sz.height, 3 * sz.width, [&](int y0, int rows) {
    float* d = block.row(y0);
    const imaging::Size band{sz.width, rows};
    imaging::convert(imaging::rowAt(s, srcStride, y0), srcStride, d, block.step, band, 3);
    imaging::mulC(scale, d, block.step, band, 3);
    imaging::addC(offset, d, block.step, band, 3);
  });
  block.status = imaging::ok;
}

}  // namespace

// Returns the number of blocks along one axis, with their size and step, or 0 with both zeroed for
// unusable input. Short extents get one block, middling ones two enlarged blocks, and longer ones
// blocks of the requested size.
int blockGeometry(int extent, int request, float overlap, int* size, int* step) {
  *size = *step = 0;
  // Written as a negated range so that a NaN overlap is refused too. An overlap below 1 keeps k
  // above 0 for the divisions, and the upper limits keep 2 * request and the rounding within int.
  if (extent <= 0 || request <= 0 || !(overlap >= 0 && overlap < 1) || extent > INT_MAX - 16 ||
      request > INT_MAX / 2 - 16)
    return 0;
  // A request of 256 gives a limit of 384, so an extent of 300 is covered by one block of 304; the
  // part past the edge is filled when the block is read.
  const int t1 = static_cast<int>(static_cast<float>(request) * 1.5f);
  if (extent < t1) {
    *size = *step = roundUp16(extent);
    return 1;
  }
  const float k = 1 - overlap;
  // This limit is about 3 * request * k against 1.5 * request above, so the two-block case arises
  // only for overlaps below one half. With request 256 and overlap 0.25 it is 576; an extent of
  // 500 then gets size 336 and step 256.
  const int t2 = static_cast<int>(static_cast<double>(static_cast<float>(2 * request) * k) * 1.5);
  if (extent < t2) {
    *size = roundUp16(static_cast<int>(static_cast<double>(extent) * 0.5 / static_cast<double>(k)));
    *step = roundUp16(extent / 2);
    return 2;
  }
  *size = roundUp16(request);
  // q is how many nominal steps the remainder takes, and a fraction of 0.15 or more earns another
  // block. For extent 1000, size 256 and overlap 0.25, q = 744 / 192 = 3.875, so n = 5 and the
  // step is 744 / 4 + 1 = 187; the added 1 makes up for the truncated division.
  const float q = static_cast<float>(extent - *size) / (static_cast<float>(*size) * k);
  const int n = std::max(static_cast<int>(static_cast<double>(q) + 0.85) + 1, 2);
  *step = (extent - *size) / (n - 1) + 1;
  // A step longer than the block would leave samples uncovered, so the nominal step replaces it.
  if (*step >= *size) *step = static_cast<int>(static_cast<float>(*size) * k);
  return n;
}

// Counts the positions by walking them, since the last block is pulled back to end at the image
// edge.
int blockWalkLength(int extent, int size, int step) {
  if (extent <= 0 || size <= 0) return 0;
  if (step <= 0) return 1;  // no step the geometry gives
  // The position step of the walk (blockproc::advance) along one axis.
  int n = 1;
  // With extent 500, size 336 and step 256 the second position is 164 instead of 256, and the
  // count is 2. Each pass either advances by a positive step or lands on extent - size, which ends
  // the loop; long long keeps the sums from overflowing.
  for (long long x = 0; x + size < extent; ++n) x = std::max(x + size + step > extent ? extent - size : x + step, 0LL);
  return n;
}

// Overwrites data without freeing it, so a buffer already held must be released first. Clearing
// the fields before anything can throw leaves a failed buffer that release ignores.
void HostBuffer::allocate(int bytes, OvAllocFn allocFn, OvFreeFn freeFn, void* userData) {
  data = nullptr;
  size = 0;
  alloc = allocFn;
  free = freeFn;
  user = userData;
  // INT_MAX is refused because the guard byte makes the request bytes + 1.
  if (bytes < 0 || bytes == INT_MAX) throw static_cast<int>(errRawBuffer);
  hostAllocated = alloc && free;
  if (hostAllocated) {
    // If the host's allocator returns null, the library's own is tried; hostAllocated records
    // which one supplied the memory.
    data = static_cast<unsigned char*>(alloc(bytes + 1, user));
    if (!data) hostAllocated = false;
  }
  if (!hostAllocated) {
    data = imaging::allocBytes(static_cast<std::size_t>(bytes) + 1);
    if (!data) throw static_cast<int>(errRawBuffer);
  }
  data[bytes] = kGuardByte;
  size = bytes;
}

void HostBuffer::release() {
  if (!data) return;
  // Checked before the memory is given back; when it raises, data stays set.
  if (data[size] != kGuardByte) throw static_cast<int>(errGuardByte);
  // Memory must go back to the allocator it came from.
  if (hostAllocated)
    free(data, user);
  else
    imaging::freeBytes(data);
  data = nullptr;
}

// Builds rising blend weights. One to three samples use fixed steps of about (i + 1) / (count +
// 1), which avoid 0 and 1; a count of zero or less gives the single weight 1; longer ramps run
// from 0 to 1.
std::vector<float> crossFadeWeights(int count, float ramp) {
  switch (std::max(count, 0)) {
    case 0:
      return {1.0f};
    case 1:
      return {0.5f};
    case 2:
      return {0.33333f, 0.66667f};
    case 3:
      return {0.25f, 0.5f, 0.75f};
    default:
      break;
  }
  std::vector<float> w(count, 1.0f);
  // A negative ramp shapes the fade by a Blackman window, shifted so that it starts at 0.
  // Otherwise the weights stay at 1 and the fade is linear: for count 5 the sums 1 to 5 become 0,
  // 0.25, 0.5, 0.75, 1.
  if (ramp < 0) {
    imaging::winBlackmanInPlace(w.data(), count, ramp);
    const float first = w[0];
    for (float& v : w) v -= first;
  }
  // Negative terms would make the running sum fall, and the fade must not decrease.
  for (float& v : w) v = std::max(v, 0.0f);
  for (int i = 1; i < count; ++i) w[i] += w[i - 1];
  const float lo = w[0], span = w[count - 1] - w[0];
  // Negated so that a NaN span also takes the linear fade instead of reaching the division.
  if (!(span > 0)) {
    // A window that leaves nothing to sum (a ramp far below the one in use) fades linearly.
    for (int i = 0; i < count; ++i) w[i] = static_cast<float>(i) / static_cast<float>(count - 1);
    return w;
  }
  for (float& v : w) v = (v - lo) / span;
  return w;
}

int readBlockInterleaved(int type, const unsigned char* src, int srcStride, int width, int height, int x, int y,
                         IMG3<float>* block) {
  if (type != 1 && type != 3) return 0;
  const int bw = block->width, bh = block->height;
  // Columns and rows of the block beyond the image: a block 304 wide at x = 0 in a 300-wide image
  // has mr = 4 and converts 300 columns. x and y must lie inside the image, or nothing would be
  // left to replicate.
  const int mr = std::max(0, x + bw - width), mb = std::max(0, y + bh - height);
  const imaging::Size inImage{bw - mr, bh - mb};
  const float s = sampleScale(type);
  // Scaling before the edge replication gives the same samples as after it: the replicated
  // ones are copies either way.
  if (type == 1)
    convertInImage<unsigned char>(src, srcStride, x, y, *block, inImage, s, blockproc::kReadOffset * s);
  else
    convertInImage<unsigned short>(src, srcStride, x, y, *block, inImage, s, blockproc::kReadOffset * s);
  borderReplicateImg_32fC3(*block, 0, 0, mr, mb);
  return 1;
}

int readBlockPlanes(int type, const unsigned char* src, int srcStride, int width, int height, int x, int y,
                    GIMG<float>* const planes[3]) {
  if (type != 1 && type != 3) return 0;
  GIMG<float>* p[3] = {planes[0], planes[1], planes[2]};
  // The host block reader only reads through its pointer.
  if (!hostBlockToImgs(type, const_cast<unsigned char*>(src), srcStride, width, height, x, y, p)) return 0;
  // The offset is scaled like the samples, so both layouts get the same shift; setBlock passes the
  // same kReadOffset to the write-back.
  const float offset = blockproc::kReadOffset * sampleScale(type);
  for (GIMG<float>* plane : p)
    plane->status = imaging::addC(offset, plane->data, plane->step, {plane->width, plane->height});
  return 1;
}

BlockProcC3P3::BlockProcC3P3(bool isPlanar) : planar(isPlanar) {}

BlockProcC3P3::~BlockProcC3P3() noexcept(false) { releaseAll(); }

// Every slot is released even if an earlier one raises; the first exception is kept and raised at
// the end, which is why the destructor is noexcept(false).
void BlockProcC3P3::releaseAll() {
  std::exception_ptr first;
  blockproc::releaseSlot(block, first);
  blockproc::releaseSlot(strip, first);
  for (GIMG<float>*& p : planes) blockproc::releaseSlot(p, first);
  blockproc::raiseKept(first);
}

int BlockProcC3P3::init(int pixelType, const unsigned char* source, int sourceStride, unsigned char* destination,
                        int destinationStride, int w, int h, int blockWidth, int blockHeight, float overlap,
                        OvAllocFn alloc, OvFreeFn free, void* user) {
  type = pixelType;
  src = source;
  srcStride = sourceStride;
  dst = destination;
  dstStride = destinationStride;
  width = w;
  height = h;
  // The old buffers go before the arguments are checked, so a refused init leaves no block from an
  // earlier image to hand out.
  releaseAll();
  countX = countY = 0;
  if (type != 1 && type != 3) return 0;
  if (!blockproc::validWalk(width, height, blockWidth, blockHeight, overlap)) return 0;
  const long long rowBytes = static_cast<long long>(bytesPerPixel(type)) * width;
  // Source and destination must be separate because blocks overlap: writing one block back would
  // change samples the next still has to read.
  if (!blockproc::validImage(src, srcStride, rowBytes, height) ||
      !blockproc::validImage(dst, dstStride, rowBytes, height) ||
      !blockproc::distinct(src, srcStride, rowBytes, dst, dstStride, rowBytes, height))
    return 0;
  // A failure halfway through setUp drops whatever was already allocated.
  return blockproc::setUpOrRelease(
      *this, [&] { return setUp(blockWidth, blockHeight, overlap, alloc, free, user); }, [&] { releaseAll(); });
}

int BlockProcC3P3::setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user) {
  // Must come first: it sets blockW and blockH, which size every buffer below.
  if (!blockproc::setGeometry(*this, blockWidth, blockHeight, overlap)) return 0;
  if (planar) {
    for (GIMG<float>*& p : planes)
      if (!(p = blockproc::newPlane(blockW, blockH))) return 0;
  } else {
    if (!(block = new (std::nothrow) IMG3<float>(blockW, blockH))) return 0;
  }
  const long long rowBytes = static_cast<long long>(bytesPerChannel(type)) * 3 * width;
  // Rounds up to a multiple of 8 strictly above the row size: 300 bytes give 304, and 304 give
  // 312. The product with the row count below is formed in long long because it can exceed int.
  stripStride = static_cast<int>(std::min<long long>(rowBytes / 8 * 8 + 8, INT_MAX));
  strip = blockproc::newStrip(static_cast<long long>(stripStride) * (blockH + 1), alloc, free, user);
  return strip != nullptr;
}

IMG3<float>* BlockProcC3P3::nextBlock() {
  // The layout and buffer are tested before the move, so a call for the wrong layout leaves the
  // position alone.
  if (planar || !block || !blockproc::moveToNext(*this)) return nullptr;
  return readBlockInterleaved(type, src, srcStride, width, height, x, y, block) ? block : nullptr;
}

GIMG<float>** BlockProcC3P3::nextBlockPlanar() {
  // planes[0] stands for all three, since a set-up that fails releases them together.
  if (!planar || !planes[0] || !blockproc::moveToNext(*this)) return nullptr;
  return readBlockPlanes(type, src, srcStride, width, height, x, y, planes) ? planes : nullptr;
}

// Moves on without reading, so the buffers still hold the samples of the block read before.
int BlockProcC3P3::advanceBlock() { return (block || planes[0]) && blockproc::advance(*this) ? 1 : 0; }

// Works for either layout: a null block tells the write-back to take the samples from planes.
int BlockProcC3P3::setBlock() {
  if (!strip || (!block && !planes[0])) return 0;
  return blockproc::finishSet(
      *this, blockproc::writeBackRgb(blockproc::posOf(*this), type, blockproc::kReadOffset, planar ? nullptr : block,
                                     planes, *strip, stripStride, dst, dstStride));
}
