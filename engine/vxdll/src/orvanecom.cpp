// The display conversion: an RGB result in a host pixel type becomes the editor's 32-bit
// B, G, R, 255 display image, resized when the preview was processed at a reduced size.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "imaging/alloc.h"
#include "imaging/resize.h"
#include "ovilumeno40.h"
#include "ovutils/containers/hostimage.h"
#include "vxdll/exportargs.h"

namespace {

// Converts h rows of w pixels; `spp` is the source's samples a pixel (3, or 4 for the types
// whose colour sits in samples 1..3).
template <class S>
void toDisplay(const unsigned char* src, int srcStride, int spp, unsigned char* dst, int dstStride, int w, int h) {
  const int first = spp == 4 ? 1 : 0;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < h; ++y) {
    const S* in = reinterpret_cast<const S*>(src + static_cast<std::ptrdiff_t>(y) * srcStride) + first;
    unsigned char* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
    for (int x = 0; x < w; ++x, in += spp, out += 4) {
      if constexpr (sizeof(S) == 1) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      } else {
        out[0] = static_cast<unsigned char>(std::min(in[2] >> 7, 255));
        out[1] = static_cast<unsigned char>(std::min(in[1] >> 7, 255));
        out[2] = static_cast<unsigned char>(std::min(in[0] >> 7, 255));
      }
      out[3] = 255;
    }
  }
}

struct WorkImage {
  unsigned char* data = nullptr;
  int step = 0;
  bool aligned = false;
  ~WorkImage() {
    if (aligned)
      imaging::freeImage(data);
    else
      imaging::freeBytes(data);
  }
};

// The caller's buffers as the conversion will use them: null pointers, empty sizes, row
// steps shorter than a row, misaligned 16-bit samples, a scale the resize cannot use and a
// display image overlapping its source are refused before anything is written.
bool usableArguments(const PSImageDesc& src, const unsigned char* dst, int dstStride, int dstWidth, int dstHeight,
                     float scale) {
  if (!src.data || src.width <= 0 || src.height <= 0 || !dst || dstWidth <= 0 || dstHeight <= 0) return false;
  if (!std::isfinite(scale) || !(scale > 0)) return false;
  const long long srcRow = static_cast<long long>(src.width) * bytesPerPixel(src.type);
  const long long dstRow = 4LL * dstWidth;
  if (!stepCoversRow(src.stride, srcRow) || !stepCoversRow(dstStride, dstRow)) return false;
  if (!samplesAligned(src.data, src.stride, bytesPerChannel(src.type))) return false;
  return !blocksOverlap(src.data, rowsExtent(src.stride, srcRow, src.height), dst,
                        rowsExtent(dstStride, dstRow, dstHeight));
}

// The resize's work image: the aligned allocator's rows, or heap rows of the fallback step.
// Raises std::bad_alloc, the export's allocation result, for what cannot be had, including
// rows whose step an int cannot carry.
void allocWork(WorkImage& work, int w, int h) {
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(w);
  const std::size_t fallbackStep = 16 * (static_cast<std::size_t>(w) / 4) + 32;
  if (fallbackStep > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
  int step = 0;
  work.data = static_cast<unsigned char*>(imaging::allocImage(static_cast<int>(rowBytes), h, &step));
  work.aligned = work.data != nullptr;
  if (!work.data) {
    step = static_cast<int>(fallbackStep);
    work.data = imaging::allocBytes(fallbackStep * (static_cast<std::size_t>(h) + 1));
    if (!work.data) throw std::bad_alloc();
  }
  work.step = step;
}

int convert(const PSImageDesc* src, unsigned char* dst, int dstStride, int dstWidth, int dstHeight, float scale) {
  if (!src || channelCount(src->type) != 3) return -3;
  if (!usableArguments(*src, dst, dstStride, dstWidth, dstHeight, scale)) return -3;
  const double f = scale;
  const bool resize = f > 1.01 || f < 0.99;
  const bool eight = bytesPerChannel(src->type) == 1;
  const int spp = bytesPerPixel(src->type) / bytesPerChannel(src->type);

  WorkImage work;
  unsigned char* target = dst;
  int targetStride = dstStride;
  int w = std::min(dstWidth, src->width), h = std::min(dstHeight, src->height);
  if (resize) {
    w = src->width;
    h = src->height;
    allocWork(work, w, h);
    target = work.data;
    targetStride = work.step;
  }
  if (eight)
    toDisplay<unsigned char>(src->data, src->stride, spp, target, targetStride, w, h);
  else
    toDisplay<unsigned short>(src->data, src->stride, spp, target, targetStride, w, h);
  if (resize) imaging::resizeCubic8uC4(work.data, work.step, {w, h}, dst, dstStride, {dstWidth, dstHeight}, f, f);
  return 1;
}

}  // namespace

int PSImage2QImage(const PSImageDesc* src, unsigned char* dst, int dstStride, int dstWidth, int dstHeight,
                   float scale) {
  try {
    return convert(src, dst, dstStride, dstWidth, dstHeight, scale);
  } catch (...) {
    return -1001;
  }
}
