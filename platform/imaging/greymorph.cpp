#include "imaging/greymorph.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "imaging/alloc.h"

namespace imaging {

namespace {

int clampIndex(long long i, int n) { return static_cast<int>(i < 0 ? 0 : (i >= n ? n - 1 : i)); }

// Pads the source by replication into a work image, then folds every output row over the
// function's taps along contiguous rows. `sign` is +1 for the dilation (max of src + b) and
// -1 for the erosion (min of src - b, computed as -max(-src + b)).
Status greyMorph(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi,
                 const std::int32_t* func, Size funcSize, int ax, int ay, int sign) {
  if (!func) return errNullPtr;
  if (funcSize.width < 1 || funcSize.height < 1 || ax < 0 || ax >= funcSize.width || ay < 0 || ay >= funcSize.height)
    return errBadArg;
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const std::size_t pw = static_cast<std::size_t>(roi.width) + funcSize.width - 1;
  const std::size_t ph = static_cast<std::size_t>(roi.height) + funcSize.height - 1;
  const std::size_t w = static_cast<std::size_t>(roi.width);
  if (pw > std::numeric_limits<std::size_t>::max() / sizeof(int) / (ph + 1)) return errMemAlloc;
  unsigned char* work = allocBytes((pw * ph + w) * sizeof(int));
  if (!work) return errMemAlloc;
  int* pad = reinterpret_cast<int*>(work);
  int* acc = pad + pw * ph;
  for (std::size_t py = 0; py < ph; ++py) {
    const unsigned char* s = rowAt(src, srcStep, clampIndex(static_cast<long long>(py) - ay, roi.height));
    int* p = pad + py * pw;
    for (std::size_t px = 0; px < pw; ++px) p[px] = sign * s[clampIndex(static_cast<long long>(px) - ax, roi.width)];
  }
  for (int y = 0; y < roi.height; ++y) {
    std::fill_n(acc, w, std::numeric_limits<int>::min());
    for (int i = 0; i < funcSize.height; ++i) {
      const int* p = pad + (static_cast<std::size_t>(y) + i) * pw;
      for (int j = 0; j < funcSize.width; ++j) {
        // Beyond +-2^20 every sum saturates alike, and the clamp keeps the int sums exact.
        const long long bl = func[static_cast<std::size_t>(i) * funcSize.width + j];
        const int b = static_cast<int>(std::clamp<long long>(bl, -(1 << 20), 1 << 20));
        const int* q = p + j;
        for (std::size_t x = 0; x < w; ++x) acc[x] = std::max(acc[x], q[x] + b);
      }
    }
    unsigned char* d = rowAt(dst, dstStep, y);
    for (std::size_t x = 0; x < w; ++x) d[x] = saturate<unsigned char>(sign * acc[x]);
  }
  freeBytes(work);
  return ok;
}

}  // namespace

Status dilateGrey(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi,
                  const std::int32_t* func, Size funcSize, int anchorX, int anchorY) {
  return greyMorph(src, srcStep, dst, dstStep, roi, func, funcSize, anchorX, anchorY, 1);
}

Status erodeGrey(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi,
                 const std::int32_t* func, Size funcSize, int anchorX, int anchorY) {
  return greyMorph(src, srcStep, dst, dstStep, roi, func, funcSize, anchorX, anchorY, -1);
}

}  // namespace imaging
