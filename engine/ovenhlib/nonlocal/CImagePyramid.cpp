/*
 * Builds an image pyramid by repeated halving, and either turns its finer levels into difference
 * bands or derives one such band on request. build pads the plane, reallocates only when the
 * geometry or settings changed, and works from fine to coarse; collapse works from coarse to fine.
 * Both go through expandInto, which enlarges a level to the size of the one above it. The two work
 * buffers are shared by the levels, so one pyramid handles one operation at a time.
 */
#include "ovenhlib/nonlocal/CImagePyramid.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/pyramid.h"
#include "ovutils/filters/borders.h"

namespace {

unsigned char* allocWorkBuffer(imaging::Status (*query)(int, int*), int width) {
  int bytes = 0;
  unsigned char* p =
      query(width, &bytes) == imaging::ok ? imaging::allocBytes(static_cast<std::size_t>(bytes)) : nullptr;
  if (!p) throw static_cast<int>(errSignalAlloc);
  return p;
}

// Rounds v up to a multiple of m; raises the containers' wide or tall code when the padded
// size leaves the int range.
int padTo(int v, int m, int code) {
  // The sum is formed in 64 bits because v + m - 1 may pass the int range. With v = 1001 and m = 8
  // it gives 1008 / 8 * 8 = 1008.
  const long long p = (static_cast<long long>(v) + m - 1) / m * m;
  if (p > 0x7fffffffLL) throw code;
  return static_cast<int>(p);
}

}  // namespace

CImagePyramid::~CImagePyramid() noexcept(false) {
  if (std::uncaught_exceptions() == 0) {
    release();
    return;
  }
  try {
    release();
  } catch (...) {
    // A guard failure while another exception unwinds is dropped: a second raise would end
    // the process.
  }
}

// Every level is released even when one raises; the first raise is passed on.
void CImagePyramid::release() {
  std::exception_ptr first;
  for (auto*& l : levels) {
    try {
      // The slot is cleared before the delete, so a raise leaves no dangling pointer and release
      // can be called again.
      delete std::exchange(l, nullptr);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  imaging::freeBytes(std::exchange(downBuffer, nullptr));
  imaging::freeBytes(std::exchange(upBuffer, nullptr));
  if (first) std::rethrow_exception(first);
}

int CImagePyramid::allocate(int width, int height) {
  release();
  // Both buffers are sized for the padded width of level 0, the widest, and serve the narrower
  // levels too.
  downBuffer = allocWorkBuffer(imaging::pyrDownGauss5x5BufferSize, width);
  upBuffer = allocWorkBuffer(imaging::pyrUpGauss5x5BufferSize, width);
  for (int i = 0; i <= levelCount; ++i) {
    levels[i] = new GIMG<float>(width, height);
    width /= 2;
    height /= 2;
  }
  return 1;
}

int CImagePyramid::build(const GIMG<float>& plane, int n, bool detailBandFlag) {
  if (n < 1 || n > kMaxLevels) return 4;
  if (plane.width <= 0 || plane.height <= 0 || !plane.data) return 2;
  const bool changed = n != levelCount || detailBandFlag != detailBands;
  // Set before allocate, which reads levelCount to decide how many levels to make.
  levelCount = n;
  detailBands = detailBandFlag;
  // The 0.1 keeps the truncation from losing one if pow lands just below the whole number; n = 3
  // gives 8.
  const int m = static_cast<int>(std::pow(2.0, n) + 0.1);
  const int wp = padTo(plane.width, m, errImageAllocWide), hp = padTo(plane.height, m, errImageAllocTall);
  // A failed allocation may have left later slots empty, so the coarsest one is checked too.
  if (changed || !levels[0] || !levels[n] || levels[0]->width != wp || levels[0]->height != hp) allocate(wp, hp);

  extendImage(plane, *levels[0]);
  for (int i = 0; i < n; ++i) {
    GIMG<float>& cur = *levels[i];
    GIMG<float>& next = *levels[i + 1];
    next.status = imaging::pyrDownGauss5x5(cur.data, cur.step, fullSize(cur), next.data, next.step, downBuffer);
    // The next level has been reduced already, so this one may now be overwritten by its band. The
    // reverse order would reduce the band instead of the image.
    if (detailBands) {
      GIMG<float> expanded(cur.width, cur.height);
      expandInto(i, expanded);
      cur.status = imaging::sub(cur.data, cur.step, expanded.data, expanded.step, cur.data, cur.step, fullSize(cur));
    }
  }
  return 0;
}

void CImagePyramid::expandInto(int i, GIMG<float>& out) {
  const GIMG<float>& coarse = *levels[i + 1];
  out.status = imaging::pyrUpGauss5x5(coarse.data, coarse.step, fullSize(coarse), out.data, out.step, upBuffer);
}

// Level i is overwritten, and band i - 1 needs it intact, so several bands must be taken with i
// ascending.
int CImagePyramid::detailBand(int i, GIMG<float>& out) {
  if (detailBands || i < 0 || i >= levelCount || !levels[i] || !levels[i + 1]) return 4;
  GIMG<float>& cur = *levels[i];
  if (out.width != cur.width || out.height != cur.height) return 2;
  const imaging::Size roi{out.roiWidth, out.roiHeight};
  out.status = imaging::copy(cur.data, cur.step, out.roi, out.step, roi);
  expandInto(i, cur);
  out.status = imaging::sub(out.roi, out.step, cur.data, cur.step, out.roi, out.step, roi);
  return 0;
}

int CImagePyramid::collapse(GIMG<float>& out) {
  if (!levels[0]) return 4;
  if (detailBands) {
    // Coarse to fine, because each expansion needs the level below it already rebuilt. The sums
    // replace the bands, so the bands are used up by one collapse.
    for (int i = levelCount - 1; i >= 0; --i) {
      GIMG<float>& cur = *levels[i];
      GIMG<float> expanded(cur.width, cur.height);
      expandInto(i, expanded);
      cur.status = imaging::addInPlace(expanded.data, expanded.step, cur.data, cur.step, fullSize(cur));
    }
  }
  const GIMG<float>& l0 = *levels[0];
  out.status = imaging::copy(l0.data, l0.step, out.data, out.step,
                             {std::min(l0.width, out.width), std::min(l0.height, out.height)});
  return 0;
}
