/*
 * Removes JPEG artefacts and noise from the source ahead of the tone stage, then returns part of
 * what was taken. stageOnePass sizes the buffer, walks the source in blocks and stores each one
 * there once cleaned. addNoiseBack needs that same buffer still allocated and the source
 * unchanged, because the removed noise is not kept anywhere: it is worked out again as source
 * minus buffer.
 */
#include "vxdll/stageone.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "imaging/core.h"
#include "ovutils/containers/hostimage.h"
#include "ovutils/containers/overrors.h"
#include "vxdll/denoisetile.h"

namespace {

constexpr float kStageOn = 0.01f;
constexpr int kStageOneBlock = 1024;
constexpr float kStageOneOverlap = 1.0f / 64;

template <class S>
void addBack(const S* src, int srcStride, const S* buf, int bufStride, S* dst, int dstStride, int width, int height,
             float weight, float maximum) {
  const int n = 3 * width;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    const S* s = imaging::rowAt(src, srcStride, y);
    const S* b = imaging::rowAt(buf, bufStride, y);
    S* d = imaging::rowAt(dst, dstStride, y);
    for (int i = 0; i < n; ++i) {
      // With source 120, cleaned 110, destination 100 and weight 0.5 the sample becomes 100 + 10 x
      // 0.5 = 105. The clamp must come before the cast, as converting a float outside the range of
      // S is undefined.
      const float v = static_cast<float>(d[i]) + (static_cast<float>(s[i]) - static_cast<float>(b[i])) * weight;
      d[i] = static_cast<S>(v < 0.0f ? 0.0f : v > maximum ? maximum : v);
    }
  }
}

}  // namespace

bool stageOneRuns(float noiseSuppression, float jpegStrength) {
  return jpegStrength > kStageOn || noiseSuppression > kStageOn;
}

int stageOneStride(int format, int width) {
  const long long row = 3LL * bytesPerChannel(format) * width;
  // Rows of 12 and of 15 bytes both give 16, so at least one byte follows the samples. A row too
  // long for an int yields INT_MAX, which allocate then refuses.
  return static_cast<int>(std::min<long long>(row / 4 * 4 + 4, INT_MAX));
}

StageOneBuffer::~StageOneBuffer() noexcept(false) {
  // release can raise, and a second exception leaving during unwinding would end the program.
  if (std::uncaught_exceptions() == 0) {
    memory.release();
    return;
  }
  try {
    memory.release();
  } catch (...) {  // the failure already on its way is the one to report
  }
}

void StageOneBuffer::allocate(const HostImageIO& io) {
  stride = stageOneStride(io.format, io.width);
  const long long bytes = static_cast<long long>(stride) * (static_cast<long long>(io.height) + 2);
  // The product is formed in 64 bits and refused here, before the cast to int could change it.
  if (bytes >= INT_MAX) throw static_cast<int>(errRawBuffer);
  memory.allocate(static_cast<int>(bytes), io.alloc, io.free, io.user);
}

int stageOnePass(const HostImageIO& io, const NoiseArgs& args, StageOneBuffer& buffer, Progress& progress) {
  buffer.allocate(io);
  BlockProcC3P3 blocks(false);
  if (!blocks.init(io.format, io.src, io.srcStride, buffer.memory.data, buffer.stride, io.width, io.height,
                   kStageOneBlock, kStageOneBlock, kStageOneOverlap, io.alloc, io.free, io.user))
    return -1;
  // The walk may deliver a block more than the geometry's count; the steps follow the walk,
  // so that the reports never pass the total.
  const int count =
      blockWalkLength(io.width, blocks.blockW, blocks.stepX) * blockWalkLength(io.height, blocks.blockH, blocks.stepY);
  progress.total = args.useDenoise ? 40000 : 20000;
  progress.done = 0;
  // Integer division: 7 blocks on the high-quality path advance 4285 each, 29995 in all. Both
  // paths leave at least 10000 of the total for the work that follows.
  const int step = (args.useDenoise ? 30000 : 10000) / count;
  DenoiseEngineSlot engine;
  for (IMG3<float>* block = blocks.nextBlock(); block; block = blocks.nextBlock()) {
    if (!progress.advance(step)) return 0;
    denoiseTile(*block, io.scale, args.noiseSuppression, args.profile, args.jpegStrength, args.useDenoise,
                &engine.engine);
    blocks.setBlock();
  }
  return 1;
}

void addNoiseBack8u(const unsigned char* src, int srcStride, const unsigned char* buf, int bufStride,
                    unsigned char* dst, int dstStride, int width, int height, float weight) {
  addBack(src, srcStride, buf, bufStride, dst, dstStride, width, height, weight, 255.0f);
}

void addNoiseBack16u(const unsigned short* src, int srcStride, const unsigned short* buf, int bufStride,
                     unsigned short* dst, int dstStride, int width, int height, float weight) {
  addBack(src, srcStride, buf, bufStride, dst, dstStride, width, height, weight, 32768.0f);
}

void addNoiseBack(const HostImageIO& io, const StageOneBuffer& buffer, float weight) {
  if (bytesPerChannel(io.format) == 2)
    addNoiseBack16u(reinterpret_cast<const unsigned short*>(io.src), io.srcStride,
                    reinterpret_cast<const unsigned short*>(buffer.memory.data), buffer.stride,
                    reinterpret_cast<unsigned short*>(io.dst), io.dstStride, io.width, io.height, weight);
  else
    addNoiseBack8u(io.src, io.srcStride, buffer.memory.data, buffer.stride, io.dst, io.dstStride, io.width, io.height,
                   weight);
}
