// The block processor for 8-bit or 16-bit RGB host images: it cuts the image into
// overlapping float blocks, hands them to the caller one at a time and cross-fades every
// processed block back into the destination. Only one block and one strip (a block row of
// output in host format) are alive at a time, whatever the image size. The write-back takes
// off the 0.49 of a level that the readers add, so a block that comes back unchanged gives
// its samples back exactly, and caps 16-bit samples at the host's full scale 32768.
//
// Calling order: construct; init (0: give up); read countX x countY for progress; then
//   for (b = nextBlock(); b; b = nextBlock()) { process b in place; setBlock(); }
// setBlock must follow every delivered block before the next one is fetched. The
// destination receives each row once per block row that covers it, after that block row's
// last block; a processor destroyed early leaves the rows of unfinished block rows untouched.
#pragma once

#include <vector>

#include "ovilumeno40.h"
#include "ovutils/containers/ovimg.h"

// Block size (a multiple of 16), step and count along one axis of `extent` samples for a
// requested size and overlap fraction. The count is what the step predicts; the block walk
// runs by positions and, where the step had to be shortened, delivers one block more.
// 0 (size and step 0) for an empty extent, a request below 1 or an overlap outside [0, 1).
int blockGeometry(int extent, int request, float overlap, int* size, int* step);

// The number of blocks the walk delivers along an axis of `extent` with that size and step.
int blockWalkLength(int extent, int size, int step);

// A byte buffer with a guard byte 'm' after its last usable byte, from the caller's
// allocate callback when both callbacks are given, else from the heap.
struct HostBuffer {
  unsigned char* data = nullptr;
  int size = 0;
  bool hostAllocated = false;
  OvAllocFn alloc = nullptr;
  OvFreeFn free = nullptr;
  void* user = nullptr;

  // Falls back to the heap when the callback gives nothing; raises 100 when the heap fails
  // too or size + 1 bytes cannot be asked for.
  void allocate(int size, OvAllocFn alloc, OvFreeFn free, void* user);
  // Raises 104 and frees nothing when the guard byte was overwritten.
  void release();
};

// Blend weights of an overlap of `count` columns or rows: new = w x block + (1 - w) x old.
// 0 and 1 give the single weights 1 and 0.5; 2 and 3 fixed steps; from 4 on an S-curve from
// exactly 0 to 1 shaped by a generalised Blackman window of parameter `ramp` when ramp < 0,
// else the straight line i / (count - 1).
std::vector<float> crossFadeWeights(int count, float ramp);

// Read the block at (x, y) of an RGB host image (type 1 or 3) into an interleaved image or
// three planes of the block's size: each sample v becomes (v + 0.49) x 2^-8 (8-bit) or
// x 2^-15 (16-bit); columns and rows beyond the image repeat its last column and row.
// 1, or 0 with the block untouched for another type.
int readBlockInterleaved(int type, const unsigned char* src, int srcStride, int width, int height, int x, int y,
                         IMG3<float>* block);
int readBlockPlanes(int type, const unsigned char* src, int srcStride, int width, int height, int x, int y,
                    GIMG<float>* const planes[3]);

class BlockProcC3P3 {
 public:
  explicit BlockProcC3P3(bool planar);
  // Releases the block image and the strip (both guards tested: 103, 104), then the planes.
  ~BlockProcC3P3() noexcept(false);
  BlockProcC3P3(const BlockProcC3P3&) = delete;
  BlockProcC3P3& operator=(const BlockProcC3P3&) = delete;

  // Releases everything of an earlier init, then sets up the walk. 0 (nothing to walk) for a
  // type other than 1 or 3, an empty image, a block request below 1, an overlap outside
  // [0, 1), a missing image, a row step shorter than a row, or source and destination
  // sharing memory. Raises 100 when the strip gets no memory and the image codes 102, 112,
  // 113 when the block does not.
  int init(int type, const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int width, int height,
           int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user);

  // The next block, read; null in the other mode or when all blocks were delivered.
  IMG3<float>* nextBlock();
  GIMG<float>** nextBlockPlanar();
  // The position step alone: 1 when it moved, 0 past the last block.
  int advanceBlock();
  // Writes the processed current block back: 1; 0 for a block set out of order (nothing
  // written) or a gap between block rows (the strip was written, the destination not).
  int setBlock();

  bool planar;
  int type = 0;
  int width = 0, height = 0;
  int blockW = 0, blockH = 0;
  const unsigned char* src = nullptr;
  unsigned char* dst = nullptr;
  int srcStride = 0, dstStride = 0;
  int stepX = 0, stepY = 0;
  int countX = 0, countY = 0;  // callers size their progress steps with these
  int x = 0, y = 0;
  int doneX = 0;       // column up to which the strip holds output of this block row
  int prevRowEnd = 0;  // first row the previous block row did not write
  IMG3<float>* block = nullptr;
  GIMG<float>* planes[3] = {};
  HostBuffer* strip = nullptr;
  int stripStride = 0;
  float ramp = -0.05f;

 private:
  int setUp(int blockWidth, int blockHeight, float overlap, OvAllocFn alloc, OvFreeFn free, void* user);
  void releaseAll();
};
