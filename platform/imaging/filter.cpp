/*
 * Applies one-dimensional filters along rows or columns of integer and float images, in two
 * families. filterRow and filterColumn read neighbouring samples straight from the source plane
 * and apply the kernel mirrored, as a convolution. The pipeline functions work on lists of row
 * pointers and apply the kernel unmirrored, as a correlation; their row form builds its own border
 * samples in a caller's buffer. Both families validate everything before writing, then hand
 * filterInt or filterFloat a small function that says which source row each tap weighs.
 */
#include "imaging/filter.h"

#include <cstdlib>
#include <limits>
#include <type_traits>

namespace imaging {
namespace {

// Gives 255 for 8-bit samples, 32768 for short and 65535 for unsigned short. It works in long long
// because negating the minimum of a signed type can leave that type's range.
template <class T>
constexpr long long largestMagnitude() {
  using L = std::numeric_limits<T>;
  return std::max(-static_cast<long long>(L::min()), static_cast<long long>(L::max()));
}

template <class K>
Status checkKernel(const K* kernel, int size, int anchor) {
  if (!kernel) return errNullPtr;
  if (size < 1 || anchor < 0 || anchor >= size) return errBadArg;
  return ok;
}

// Refuses kernels whose sums could overflow the int accumulators. Partial sums never exceed the
// sum of the absolute taps times the largest sample, so the tap total may be at most 65535 for
// short, 32768 for unsigned short and 8421504 for 8-bit samples. filterInt has no overflow test of
// its own and relies on this one.
template <class T>
Status checkIntKernel(const int* kernel, int size, int anchor, int divisor) {
  if (Status s = checkKernel(kernel, size, anchor); s != ok) return s;
  if (divisor == 0) return errBadArg;
  long long total = 0;
  for (int i = 0; i < size; ++i) total += std::llabs(static_cast<long long>(kernel[i]));
  if (total > std::numeric_limits<int>::max() / largestMagnitude<T>()) return errBadArg;
  return ok;
}

// Looks at the region alone. The samples that taps reach outside it are not covered, so the
// callers of filterRow and filterColumn must make sure those can be read.
template <class T>
Status checkBuffers(const T* src, int srcStep, const T* dst, int dstStep, Size roi) {
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  return checkRegion(dst, dstStep, roi, roi.width);
}

// dst = saturate(roundHalfEven(acc / divisor)). The double quotient of two 32-bit integers is
// exact at a half and otherwise far closer to its true value than to the nearest half, so
// rounding it is exact; adding and removing 1.5 * 2^52 rounds in the default rounding mode
// (halves to even) with plain arithmetic that the compiler vectorises.
template <class T>
void storeQuotients(const int* acc, int divisor, T* d, int w) {
  constexpr double kRound = 6755399441055744.0;
  constexpr double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  const double div = divisor;
  for (int x = 0; x < w; ++x) {
    // With a divisor of 2, a sum of 5 gives 2.5 and rounds to 2, while 7 gives 3.5 and rounds to
    // 4.
    double q = static_cast<double>(acc[x]) / div;
    // The two steps must be evaluated as written: a floating-point mode that lets the compiler
    // reassociate would cancel the constant and lose the rounding.
    q = (q + kRound) - kRound;
    // Clamps before the cast, because converting a double outside the range of T is undefined. For
    // 8-bit output 300 becomes 255 and -4 becomes 0.
    q = q < lo ? lo : q;
    q = q > hi ? hi : q;
    d[x] = static_cast<T>(q);
  }
}

// Integer filter along either axis: `tapRow(y, i)` is the source row that tap i weighs for
// output row y, already shifted along the row for row filters. Rows are summed a chunk at a
// time into a stack buffer that stays in the first-level cache.
template <class T, class TapRow>
Status filterInt(T* dst, int dstStep, Size roi, const int* kernel, int size, int divisor, TapRow tapRow) {
  constexpr int kChunk = 1024;
  int acc[kChunk];
  // Samples and taps that fit in 16 signed bits take the narrow product below.
  constexpr bool narrowSamples = sizeof(T) == 1 || std::is_same_v<T, short>;
  // Unsigned short never takes the narrow path, since its samples above 32767 would turn negative
  // in a short. One tap outside the 16-bit range moves the whole kernel to the wide product.
  const bool narrow = narrowSamples && std::all_of(kernel, kernel + size, [](int k) {
                        return k >= std::numeric_limits<short>::min() && k <= std::numeric_limits<short>::max();
                      });
  for (int y = 0; y < roi.height; ++y) {
    T* d = rowAt(dst, dstStep, y);
    // A width of 2500 runs as chunks of 1024, 1024 and 452. A chunk is stored before the next one
    // is read, so with taps that reach into earlier chunks or rows the destination must not
    // overlap the source.
    for (int x0 = 0; x0 < roi.width; x0 += kChunk) {
      const int w = std::min(kChunk, roi.width - x0);
      std::fill_n(acc, w, 0);
      for (int i = 0; i < size; ++i) {
        const T* s = tapRow(y, i) + x0;
        if (narrow) {
          // 16-bit by 16-bit products widen to 32 bits in two vector multiplies, where a full
          // 32-bit multiply has no single instruction in the baseline instruction set.
          const short k = static_cast<short>(kernel[i]);
          for (int x = 0; x < w; ++x) acc[x] += static_cast<int>(k) * static_cast<short>(s[x]);
        } else {
          const int k = kernel[i];
          for (int x = 0; x < w; ++x) acc[x] += k * static_cast<int>(s[x]);
        }
      }
      storeQuotients(acc, divisor, d + x0, w);
    }
  }
  return ok;
}

// Sums directly in the destination row, without an accumulator. Tap 0 assigns and the others add,
// which saves clearing the row and needs a size of at least 1. The row holds partial sums while
// later taps still read the source, and __restrict promises the compiler that the two do not
// overlap.
template <class TapRow>
Status filterFloat(float* dst, int dstStep, Size roi, const float* kernel, int size, TapRow tapRow) {
  const int w = roi.width;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(dst, dstStep, y);
    const float* __restrict s0 = tapRow(y, 0);
    const float k0 = kernel[0];
    for (int x = 0; x < w; ++x) d[x] = k0 * s0[x];
    for (int i = 1; i < size; ++i) {
      const float* __restrict s = tapRow(y, i);
      const float k = kernel[i];
      for (int x = 0; x < w; ++x) d[x] += k * s[x];
    }
  }
  return ok;
}

template <class T>
Status rowInt(const T* src, int srcStep, T* dst, int dstStep, Size roi, const int* kernel, int size, int anchor,
              int divisor) {
  if (Status s = checkIntKernel<T>(kernel, size, anchor, divisor); s != ok) return s;
  if (Status s = checkBuffers(src, srcStep, dst, dstStep, roi); s != ok) return s;
  // Output x takes tap i from sample x + anchor - i: with size 3 and anchor 1, tap 0 weighs the
  // right neighbour and tap 2 the left. Each row must therefore be readable from size - 1 - anchor
  // samples before the region to anchor samples after it.
  return filterInt(dst, dstStep, roi, kernel, size, divisor,
                   [=](int y, int i) { return rowAt(src, srcStep, y) + anchor - i; });
}

template <class T>
Status columnInt(const T* src, int srcStep, T* dst, int dstStep, Size roi, const int* kernel, int size, int anchor,
                 int divisor) {
  if (Status s = checkIntKernel<T>(kernel, size, anchor, divisor); s != ok) return s;
  if (Status s = checkBuffers(src, srcStep, dst, dstStep, roi); s != ok) return s;
  // The same mirrored order going down: size - 1 - anchor rows above the region and anchor rows
  // below it must be readable.
  return filterInt(dst, dstStep, roi, kernel, size, divisor,
                   [=](int y, int i) { return rowAt(src, srcStep, y + anchor - i); });
}

}  // namespace

Status filterRow(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, const int* kernel,
                 int kernelSize, int anchor, int divisor) {
  return rowInt(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor);
}
Status filterRow(const short* src, int srcStep, short* dst, int dstStep, Size roi, const int* kernel, int kernelSize,
                 int anchor, int divisor) {
  return rowInt(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor);
}
Status filterRow(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi, const int* kernel,
                 int kernelSize, int anchor, int divisor) {
  return rowInt(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor);
}
Status filterRow(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel, int kernelSize,
                 int anchor) {
  // The float form has no divisor and no limit on the taps, as its sums cannot overflow an
  // integer.
  if (Status s = checkKernel(kernel, kernelSize, anchor); s != ok) return s;
  if (Status s = checkBuffers(src, srcStep, dst, dstStep, roi); s != ok) return s;
  return filterFloat(dst, dstStep, roi, kernel, kernelSize,
                     [=](int y, int i) { return rowAt(src, srcStep, y) + anchor - i; });
}

Status filterColumn(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, const int* kernel,
                    int kernelSize, int anchor, int divisor) {
  return columnInt(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor);
}
Status filterColumn(const short* src, int srcStep, short* dst, int dstStep, Size roi, const int* kernel, int kernelSize,
                    int anchor, int divisor) {
  return columnInt(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor);
}
Status filterColumn(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi,
                    const int* kernel, int kernelSize, int anchor, int divisor) {
  return columnInt(src, srcStep, dst, dstStep, roi, kernel, kernelSize, anchor, divisor);
}
Status filterColumn(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float* kernel,
                    int kernelSize, int anchor) {
  if (Status s = checkKernel(kernel, kernelSize, anchor); s != ok) return s;
  if (Status s = checkBuffers(src, srcStep, dst, dstStep, roi); s != ok) return s;
  return filterFloat(dst, dstStep, roi, kernel, kernelSize,
                     [=](int y, int i) { return rowAt(src, srcStep, y + anchor - i); });
}

}  // namespace imaging

// ---- Row and column pipeline filters with border modes -----------------------------------

namespace imaging {

// Maps a position outside 0..n-1 to the sample that stands in for it, or to -1 when the caller
// should use the constant border value. n must be at least 1, since mirror and wrap divide by it.
// Positions any distance away are handled, so a kernel may be longer than the row.
int borderIndex(BorderMode mode, long long x, int n) {
  if (x >= 0 && x < n) return static_cast<int>(x);
  switch (mode) {
    case BorderMode::constant:
      return -1;
    case BorderMode::replicate:
      return x < 0 ? 0 : n - 1;
    case BorderMode::mirror: {
      // The pattern repeats every 2n samples with the edge sample doubled. For n = 4, x = -1
      // becomes 7 and maps to 0, x = 4 maps to 3, and x = -5 becomes 3 and stays 3.
      const long long period = 2LL * n;
      long long m = x % period;
      if (m < 0) m += period;
      return static_cast<int>(m < n ? m : period - 1 - m);
    }
    case BorderMode::wrap: {
      // The remainder keeps the sign of x, so negative ones are moved up by n: for n = 4, x = -1
      // gives 3 and x = 5 gives 1.
      long long m = x % n;
      return static_cast<int>(m < 0 ? m + n : m);
    }
  }
  return -1;
}

namespace {

// Catches values cast into the enum from outside its range, which borderIndex would otherwise
// treat like the constant mode.
bool knownMode(BorderMode mode) {
  return mode == BorderMode::constant || mode == BorderMode::replicate || mode == BorderMode::mirror ||
         mode == BorderMode::wrap;
}

template <class T>
Status checkRowPipeline(const T* src, int srcStep, T* const* dst, Size roi, int kernelSize, int anchor, BorderMode mode,
                        const unsigned char* buffer) {
  if (!dst || !buffer) return errNullPtr;
  if (!knownMode(mode) || kernelSize < 1 || anchor < 0 || anchor >= kernelSize) return errBadArg;
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  // Tests all the row pointers up front, so that a null one further down cannot leave the rows
  // before it already written.
  for (int y = 0; y < roi.height; ++y)
    if (!dst[y]) return errNullPtr;
  return ok;
}

// Lays the source row out with its border samples: pad[j] holds sample j - anchor.
template <class T>
void padRow(const T* s, int width, int kernelSize, int anchor, BorderMode mode, T borderValue, T* pad) {
  // The padded row has width + kernelSize - 1 samples. For width 4, size 3 and anchor 1 that is 6:
  // one border sample, the four source samples, and one more border sample.
  const int left = anchor, right = kernelSize - 1 - anchor;
  for (int j = 0; j < left; ++j) {
    const int i = borderIndex(mode, static_cast<long long>(j) - left, width);
    pad[j] = i < 0 ? borderValue : s[i];
  }
  std::copy_n(s, width, pad + left);
  for (int j = 0; j < right; ++j) {
    const int i = borderIndex(mode, static_cast<long long>(width) + j, width);
    pad[left + width + j] = i < 0 ? borderValue : s[i];
  }
}

// Output row y reads src[y] to src[y + kernelSize - 1], so height 4 with a 3-tap kernel needs 6
// row pointers. Each must lead to at least roi.width samples, which cannot be tested here.
template <class T>
Status checkColumnPipeline(const T* const* src, const T* dst, int dstStep, Size roi, int kernelSize) {
  if (!src) return errNullPtr;
  if (kernelSize < 1) return errBadArg;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  for (long long y = 0; y < static_cast<long long>(roi.height) + kernelSize - 1; ++y)
    if (!src[y]) return errNullPtr;
  return ok;
}

}  // namespace

// For a width of 640 and 5 taps this gives 644 * 4 = 2576 bytes. The buffer holds one row that is
// laid out afresh for every output row, so the region's height does not count.
Status filterRowBorderPipelineBufferSize(Size roi, int kernelSize, int* bytes) {
  if (!bytes) return errNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  if (kernelSize < 1) return errBadArg;
  // One padded row of the wider sample type serves both forms.
  const long long n = (static_cast<long long>(roi.width) + kernelSize - 1) * static_cast<long long>(sizeof(float));
  if (n > std::numeric_limits<int>::max()) return errSize;
  *bytes = static_cast<int>(n);
  return ok;
}

Status filterRowBorderPipeline(const float* src, int srcStep, float* const* dst, Size roi, const float* kernel,
                               int kernelSize, int anchor, BorderMode mode, float borderValue, unsigned char* buffer) {
  if (!kernel) return errNullPtr;
  if (Status s = checkRowPipeline(src, srcStep, dst, roi, kernelSize, anchor, mode, buffer); s != ok) return s;
  float* pad = reinterpret_cast<float*>(buffer);
  for (int y = 0; y < roi.height; ++y) {
    padRow(rowAt(src, srcStep, y), roi.width, kernelSize, anchor, mode, borderValue, pad);
    // Tap i weighs pad[x + i], which is sample x + i - anchor, so the kernel is not mirrored as it
    // is in filterRow. The call handles a single row, which is why the step is 0 and the row
    // argument is ignored. By now the source row has been copied to pad, so dst[y] may be that
    // same row.
    filterFloat(dst[y], 0, Size{roi.width, 1}, kernel, kernelSize, [=](int, int i) { return pad + i; });
  }
  return ok;
}

Status filterRowBorderPipeline(const short* src, int srcStep, short* const* dst, Size roi, const int* kernel,
                               int kernelSize, int anchor, BorderMode mode, short borderValue, int divisor,
                               unsigned char* buffer) {
  // Anchor 0 only satisfies the shared check here; checkRowPipeline tests the real one.
  if (Status s = checkIntKernel<short>(kernel, kernelSize, 0, divisor); s != ok) return s;
  if (Status s = checkRowPipeline(src, srcStep, dst, roi, kernelSize, anchor, mode, buffer); s != ok) return s;
  short* pad = reinterpret_cast<short*>(buffer);
  for (int y = 0; y < roi.height; ++y) {
    padRow(rowAt(src, srcStep, y), roi.width, kernelSize, anchor, mode, borderValue, pad);
    filterInt(dst[y], 0, Size{roi.width, 1}, kernel, kernelSize, divisor, [=](int, int i) { return pad + i; });
  }
  return ok;
}

// Takes no anchor: the row that the caller puts first in src decides how the window lies around
// the output row. Feeding it the rows written by filterRowBorderPipeline completes a separable
// filter, with border rows supplied as repeated pointers.
Status filterColumnPipeline(const float* const* src, float* dst, int dstStep, Size roi, const float* kernel,
                            int kernelSize) {
  if (!kernel) return errNullPtr;
  if (Status s = checkColumnPipeline(src, dst, dstStep, roi, kernelSize); s != ok) return s;
  return filterFloat(dst, dstStep, roi, kernel, kernelSize, [=](int y, int i) { return src[y + i]; });
}

Status filterColumnPipeline(const short* const* src, short* dst, int dstStep, Size roi, const int* kernel,
                            int kernelSize, int divisor) {
  // This form has no anchor, so 0 is passed merely to satisfy the shared check, which still limits
  // the taps and refuses a zero divisor.
  if (Status s = checkIntKernel<short>(kernel, kernelSize, 0, divisor); s != ok) return s;
  if (Status s = checkColumnPipeline(src, dst, dstStep, roi, kernelSize); s != ok) return s;
  return filterInt(dst, dstStep, roi, kernel, kernelSize, divisor, [=](int y, int i) { return src[y + i]; });
}

}  // namespace imaging
