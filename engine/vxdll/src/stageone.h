// The filter's noise stages around its tone stage: before it, the stage-one pass cleans the
// source block by block (JPEG artefacts, noise) into a host-format copy that the tone stage
// reads in its place; after it, the noise add-back puts a share of what was removed back
// onto the destination.
#pragma once

#include "ovilumeno40.h"
#include "ovutils/blockproc/BlockProcC3P3.h"
#include "vxdll/exportprogress.h"

// The noise arguments of a filter call.
struct NoiseArgs {
  float noiseSuppression;
  const NoiseProfile* profile;
  float noiseWeight;  // share of the removed noise that the add-back restores
  float jpegStrength;
  int useDenoise;  // non-zero: the high-quality path
};

// The stages run when either strength is above 0.01.
bool stageOneRuns(float noiseSuppression, float jpegStrength);

// The host-format copy of the cleaned source: row stride 3 b width rounded down to a multiple
// of 4, plus 4 (b the bytes of a sample), two spare rows, a guard byte behind them. From the
// caller's allocator when both callbacks are given, else the heap. Released on the way out of
// a failed call; at the end of a finished one `release` checks the guard (104).
struct StageOneBuffer {
  HostBuffer memory;
  int stride = 0;

  StageOneBuffer() = default;
  StageOneBuffer(const StageOneBuffer&) = delete;
  StageOneBuffer& operator=(const StageOneBuffer&) = delete;
  ~StageOneBuffer() noexcept(false);

  // Raises 100 when no memory is found or the size cannot be asked for.
  void allocate(const HostImageIO& io);
  void release() { memory.release(); }
};

// Row stride of the stage-one buffer.
int stageOneStride(int format, int width);

// Stage one over the source into `buffer` (allocated here) in 1024-pixel blocks with an
// overlap of 1/64. Sets the progress total to 40000 with the high-quality path, else 20000,
// and reports before every block, stepping 30000 or 10000 over the blocks the walk delivers.
// 1 done; 0 stopped by the callback (the destination untouched); -1 when the blocks cannot be
// set up. The denoise engine of the pass lives from its first block to the end of the pass.
int stageOnePass(const HostImageIO& io, const NoiseArgs& args, StageOneBuffer& buffer, Progress& progress);

// dst += (src - buf) x weight, sample by sample over 3 x width samples a row, in single
// precision, clamped to 0..255 or 0..32768 and truncated toward zero. Strides in bytes; rows
// in parallel.
void addNoiseBack8u(const unsigned char* src, int srcStride, const unsigned char* buf, int bufStride,
                    unsigned char* dst, int dstStride, int width, int height, float weight);
void addNoiseBack16u(const unsigned short* src, int srcStride, const unsigned short* buf, int bufStride,
                     unsigned short* dst, int dstStride, int width, int height, float weight);

// The add-back of a filter call: the 16-bit form for two-byte samples, else the 8-bit one.
void addNoiseBack(const HostImageIO& io, const StageOneBuffer& buffer, float weight);
