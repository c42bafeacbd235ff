#include "ovutils/blockproc/blockproc_internal.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "ovutils/blockproc/rowbands.h"
#include "ovutils/filters/borders.h"

namespace blockproc {
namespace {

// Blends smaller than this many samples run on the calling thread: waking the team would
// cost more than the work.
constexpr long long kParallelSamples = 1 << 18;

template <class T>
T* byteOffset(T* base, std::ptrdiff_t bytes) {
  using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + bytes);
}

// Block columns 0 .. L-1 of rows r0 .. r1-1 become w[u] x block + (1 - w[u]) x strip. The
// block has `channels` samples a pixel; the strip pixels `stripChannels` samples S, and the
// block's first sample lines up with strip sample `first` of each row.
template <class S>
void blendColumnRows(float* block, int blockStep, int channels, const HostBuffer& strip, int stripStride,
                     int stripChannels, std::ptrdiff_t first, int r0, int r1, const std::vector<float>& w) {
  const int L = static_cast<int>(w.size());
  const float* wt = w.data();
  for (int r = r0; r < r1; ++r) {
    float* b = imaging::rowAt(block, blockStep, r);
    const S* o = reinterpret_cast<const S*>(strip.data + static_cast<std::ptrdiff_t>(r) * stripStride) + first;
    for (int u = 0; u < L; ++u)
      for (int c = 0; c < channels; ++c) {
        float& n = b[u * channels + c];
        n = wt[u] * n + (1 - wt[u]) * static_cast<float>(o[u * stripChannels + c]);
      }
  }
}

// The interleaved form of blendColumnRows: block and strip both hold three samples a pixel,
// and `sampleWeights` holds w[u] for each of the three samples of column u, so that a row is
// one run of samples that the compiler turns into vector code.
template <class S>
void blendSampleRows(float* block, int blockStep, const HostBuffer& strip, int stripStride, std::ptrdiff_t first,
                     int r0, int r1, const std::vector<float>& sampleWeights) {
  const int n = static_cast<int>(sampleWeights.size());
  const float* __restrict wt = sampleWeights.data();
  for (int r = r0; r < r1; ++r) {
    float* __restrict b = imaging::rowAt(block, blockStep, r);
    const S* __restrict o =
        reinterpret_cast<const S*>(strip.data + static_cast<std::ptrdiff_t>(r) * stripStride) + first;
    for (int i = 0; i < n; ++i) b[i] = wt[i] * b[i] + (1 - wt[i]) * static_cast<float>(o[i]);
  }
}

// blendColumnRows over `rows` rows, in parallel.
template <class S>
void blendColumns(float* block, int blockStep, int channels, const HostBuffer& strip, int stripStride,
                  int stripChannels, std::ptrdiff_t first, int rows, const std::vector<float>& w) {
  const bool wide = static_cast<long long>(rows) * static_cast<long long>(w.size()) * channels >= kParallelSamples;
#pragma omp parallel for if (wide)
  for (int r = 0; r < rows; ++r)
    blendColumnRows<S>(block, blockStep, channels, strip, stripStride, stripChannels, first, r, r + 1, w);
}

// Destination rows y .. y+rows-1 from strip rows 0 ..: the first `shared` rows blend the
// strip (weight w[r]) with what the previous block row wrote, rounded to nearest, so that
// equal samples stay equal; the rest are copies. `n` samples S a row; rows in parallel.
template <class S>
void blendRowsInto(S* dst, int dstStride, int y, const HostBuffer& strip, int stripStride, int rows, int n, int shared,
                   float ramp) {
  const std::vector<float> w = crossFadeWeights(shared, ramp);
  const int blended = std::min(rows, shared);
  const float* wt = w.data();
  const imaging::SatRound<S> cvt;
  const bool wide = static_cast<long long>(rows) * n >= kParallelSamples;
#pragma omp parallel for if (wide)
  for (int r = 0; r < rows; ++r) {
    S* d = byteOffset(dst, static_cast<std::ptrdiff_t>(y + r) * dstStride);
    const S* s = reinterpret_cast<const S*>(strip.data + static_cast<std::ptrdiff_t>(r) * stripStride);
    if (r < blended) {
      const float wn = wt[r], wo = 1 - wt[r];
      for (int i = 0; i < n; ++i) d[i] = cvt(static_cast<float>(d[i]) * wo + static_cast<float>(s[i]) * wn);
    } else {
      std::memcpy(d, s, sizeof(S) * static_cast<std::size_t>(n));
    }
  }
}

// Block samples back on the host scale: times `scale`, less the `offset` (in levels) that
// the block's reader added, capped at the host's full scale `maximum`.
void toHostScale(float* p, int step, imaging::Size roi, int channels, float scale, float offset, float maximum) {
  imaging::mulC(scale, p, step, roi, channels);
  if (offset != 0) imaging::addC(-offset, p, step, roi, channels);
  imaging::thresholdGT(p, step, roi, maximum, channels);
}

template <class S>
int writeBackRgbAs(const BlockPos& pos, float scale, float offset, float maximum, IMG3<float>* block,
                   GIMG<float>* const planes[3], HostBuffer& strip, int stripStride, unsigned char* dst,
                   int dstStride) {
  const int L = pos.doneX - pos.x, a = pos.cols(), g = pos.rows();
  const imaging::Size whole{pos.blockW, pos.blockH}, inImage{a, g};
  const std::vector<float> w = L >= 1 ? crossFadeWeights(L, pos.ramp) : std::vector<float>{};
  const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(pos.x) * 3;
  S* stripAt = reinterpret_cast<S*>(strip.data) + first;
  if (block) {
    std::vector<float> sampleWeights(3 * w.size());
    for (std::size_t i = 0; i < sampleWeights.size(); ++i) sampleWeights[i] = w[i / 3];
    // Scale the whole block, as the plane form does; fade the rows inside the image into what
    // the strip holds and store them, a band of rows at a time while it is in the cache.
    forRowBands(pos.blockH, 3 * pos.blockW, [&](int y0, int rows) {
      float* b = imaging::rowAt(block->data, block->step, y0);
      toHostScale(b, block->step, {pos.blockW, rows}, 3, scale, offset, maximum);
      const int inRows = std::min(rows, g - y0);
      if (inRows <= 0) return;
      if (L >= 1)
        blendSampleRows<S>(block->data, block->step, strip, stripStride, first, y0, y0 + inRows, sampleWeights);
      imaging::convert(b, block->step, imaging::rowAt(stripAt, stripStride, y0), stripStride, {a, inRows}, 3);
    });
  } else {
    for (int c = 0; c < 3; ++c) toHostScale(planes[c]->data, planes[c]->step, whole, 1, scale, offset, maximum);
    if (L >= 1)
      for (int c = 0; c < 3; ++c)
        blendColumns<S>(planes[c]->data, planes[c]->step, 1, strip, stripStride, 3, first + c, g, w);
    GIMG<S> tmp(a, g);
    for (int c = 0; c < 3; ++c) {
      imaging::convert(planes[c]->data, planes[c]->step, tmp.data, tmp.step, inImage);
      imaging::copyChannel(tmp.data, tmp.step, 1, 0, stripAt, stripStride, 3, c, inImage);
    }
  }

  if (pos.x + static_cast<long long>(pos.blockW) < pos.width) return 1;
  const int L2 = pos.prevRowEnd - pos.y;
  if (L2 < 0) return 0;
  blendRowsInto(reinterpret_cast<S*>(dst), dstStride, pos.y, strip, stripStride, g, 3 * pos.width, L2, pos.ramp);
  return 1;
}

}  // namespace

Extent extentOf(const void* base, int stride, int rowBytes, int height) {
  const auto first = reinterpret_cast<std::uintptr_t>(base);
  return {first, first + static_cast<std::uintptr_t>(height - 1) * static_cast<std::uintptr_t>(stride) +
                     static_cast<std::uintptr_t>(rowBytes)};
}

bool validWalk(int width, int height, int blockWidth, int blockHeight, float overlap) {
  return width > 0 && height > 0 && blockWidth > 0 && blockHeight > 0 && overlap >= 0 && overlap < 1;
}

bool validImage(const void* base, int stride, long long rowBytes, int height) {
  return base && rowBytes > 0 && rowBytes <= INT_MAX - 16 && stride >= 0 && (height == 1 || stride >= rowBytes);
}

GIMG<float>* newPlane(int width, int height) {
  auto* p = new (std::nothrow) GIMG<float>(width, height);
  if (p) imaging::set(0.0f, p->data, p->step, {width, height});
  return p;
}

HostBuffer* newStrip(long long bytes, OvAllocFn alloc, OvFreeFn free, void* user) {
  if (bytes <= 0 || bytes >= INT_MAX) throw static_cast<int>(errRawBuffer);
  std::unique_ptr<HostBuffer> strip(new (std::nothrow) HostBuffer);
  if (strip) strip->allocate(static_cast<int>(bytes), alloc, free, user);
  return strip.release();
}

void releaseSlot(HostBuffer*& slot, std::exception_ptr& first) {
  HostBuffer* p = std::exchange(slot, nullptr);
  if (!p) return;
  try {
    p->release();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  delete p;
}

void readPlanes16s(const BlockPos& pos, const short* const src[], int count, int srcStride,
                   GIMG<float>* const planes[]) {
  const int a = pos.cols(), g = pos.rows();
  for (int i = 0; i < count; ++i) {
    GIMG<float>& p = *planes[i];
    const short* s = byteOffset(src[i], static_cast<std::ptrdiff_t>(pos.y) * srcStride) + pos.x;
    p.status = imaging::convert(s, srcStride, p.data, p.step, {a, g});
    p.status = imaging::mulC(1.0f / 32768, p.data, p.step, {a, g});
    borderReplicateImg_32f(p, 0, 0, pos.blockW - a, pos.blockH - g);
  }
}

int writeBackRgb(const BlockPos& pos, int type, float offset, IMG3<float>* block, GIMG<float>* const planes[3],
                 HostBuffer& strip, int stripStride, unsigned char* dst, int dstStride) {
  if (pos.doneX - pos.x < 0) return 0;
  if (type == 1)
    return writeBackRgbAs<unsigned char>(pos, 256.0f, offset, 255.0f, block, planes, strip, stripStride, dst,
                                         dstStride);
  if (type == 3)
    return writeBackRgbAs<unsigned short>(pos, 32768.0f, offset, 32768.0f, block, planes, strip, stripStride, dst,
                                          dstStride);
  return 0;
}

int writeBack16s(const BlockPos& pos, GIMG<float>* const planes[], int count, HostBuffer* const strips[],
                 int stripStride, short* const dstPlanes[], int dstStride) {
  const int L = pos.doneX - pos.x, a = pos.cols(), g = pos.rows();
  if (L < 0) return 0;
  for (int i = 0; i < count; ++i) imaging::mulC(32768.0f, planes[i]->data, planes[i]->step, {pos.blockW, pos.blockH});
  if (L >= 1) {
    const std::vector<float> w = crossFadeWeights(L, pos.ramp);
    for (int i = 0; i < count; ++i)
      blendColumns<short>(planes[i]->data, planes[i]->step, 1, *strips[i], stripStride, 1, pos.x, g, w);
  }
  for (int i = 0; i < count; ++i)
    imaging::convert(planes[i]->data, planes[i]->step, reinterpret_cast<short*>(strips[i]->data) + pos.x, stripStride,
                     {a, g});
  if (pos.x + static_cast<long long>(pos.blockW) < pos.width) return 1;
  const int L2 = pos.prevRowEnd - pos.y;
  if (L2 < 0) return 0;
  for (int i = 0; i < count; ++i)
    blendRowsInto(dstPlanes[i], dstStride, pos.y, *strips[i], stripStride, g, pos.width, L2, pos.ramp);
  return 1;
}

}  // namespace blockproc
