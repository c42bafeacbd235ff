/*
 * Runs a separable filter in two passes over one intermediate image. The shared template checks
 * the arguments, allocates the work memory, and builds two pointer tables: one names the rows the
 * row pass writes, the other names the same rows in the order the column pass reads them, with
 * border rows added at both ends. The public functions supply the two passes for their sample
 * type, and a failing status from either one is returned unchanged.
 */
#include "ovutils/filters/sepfilterpipeline.h"

#include <vector>

#include "imaging/alloc.h"
#include "imaging/copy.h"
#include "imaging/filter.h"

namespace {

constexpr int kUnknownBorderMode = -121;

// The intermediate image and the row-pointer arrays of both passes, released on every way out.
struct Work {
  void* image = nullptr;
  unsigned char* rowBuffer = nullptr;
  // This also runs when just one of the two allocations succeeded, which is why both members start
  // as null.
  ~Work() {
    imaging::freeImage(image);
    imaging::freeBytes(rowBuffer);
  }
};

// Lays out the intermediate rows, then runs `rowPass(dataRows, mode, buffer)` into them and
// `columnPass(columnRows)` out of them.
template <class T, class RowPass, class ColumnPass>
int pipeline(int width, int height, int columnLength, int rowLength, int borderMode, T borderValue, RowPass rowPass,
             ColumnPass columnPass) {
  if (borderMode < 0 || borderMode > 3) return kUnknownBorderMode;
  const auto mode = static_cast<imaging::BorderMode>(borderMode);
  const imaging::Size roi{width, height};
  int rowBytes = 0;
  // This call comes before any allocation, so a size or row length it refuses is reported without
  // work memory being taken.
  if (int s = imaging::filterRowBorderPipelineBufferSize(roi, rowLength, &rowBytes); s != imaging::ok) return s;
  if (columnLength < 1) return imaging::errBadArg;

  // Rows 0 .. height-1 hold the row pass; row `height` holds the constant border row.
  const long long widthBytes = static_cast<long long>(width) * static_cast<long long>(sizeof(T));
  // The byte width has to fit the int parameter of allocImage, and height + 1 must not overflow.
  if (widthBytes > 0x7fffffff || height == 0x7fffffff) return imaging::errMemAlloc;
  Work work;
  int step = 0;
  work.image = imaging::allocImage(static_cast<int>(widthBytes), height + 1, &step);
  work.rowBuffer = imaging::allocBytes(static_cast<std::size_t>(rowBytes));
  if (!work.image || !work.rowBuffer) return imaging::errMemAlloc;
  T* rows = static_cast<T*>(work.image);
  T* constantRow = imaging::rowAt(rows, step, height);
  // The border row holds borderValue itself; the row pass does not run over it.
  imaging::set(borderValue, constantRow, step, imaging::Size{width, 1});

  // Length 5 gives anchor 2, and length 4 gives anchor 1.
  const int anchor = (columnLength - 1) / 2;
  // Output row y reads the pointers y .. y + columnLength - 1, so the last row needs height +
  // columnLength - 1 of them.
  const std::size_t nPointers = static_cast<std::size_t>(height) + static_cast<std::size_t>(columnLength) - 1;
  std::vector<T*> dataRows, columnRows;
  try {
    dataRows.resize(static_cast<std::size_t>(height));
    columnRows.resize(nPointers);
  } catch (const std::bad_alloc&) {
    return imaging::errMemAlloc;
  }
  for (int y = 0; y < height; ++y) dataRows[y] = imaging::rowAt(rows, step, y);
  for (std::size_t j = 0; j < nPointers; ++j) {
    // Entry j stands for image row j - anchor. With height 4, length 5 and mode 2 the table names
    // rows 1, 0, 0, 1, 2, 3, 3, 2. A negative index selects the constant row. Border rows are
    // pointers to existing rows, so no samples are copied.
    const int r = imaging::borderIndex(mode, static_cast<long long>(j) - anchor, height);
    columnRows[j] = r < 0 ? constantRow : dataRows[r];
  }

  // The row pass must finish first, because the table for the column pass points into the rows it
  // fills.
  if (int s = rowPass(dataRows.data(), mode, work.rowBuffer); s != imaging::ok) return s;
  return columnPass(columnRows.data());
}

}  // namespace

int sepFilterPipeline_32f(const float* src, int srcStep, float* dst, int dstStep, int width, int height,
                          const float* columnKernel, int columnLength, const float* rowKernel, int rowLength,
                          int borderMode, float borderValue) {
  const imaging::Size roi{width, height};
  return pipeline<float>(
      width, height, columnLength, rowLength, borderMode, borderValue,
      [&](float* const* rows, imaging::BorderMode mode, unsigned char* buffer) {
        return imaging::filterRowBorderPipeline(src, srcStep, rows, roi, rowKernel, rowLength, (rowLength - 1) / 2,
                                                mode, borderValue, buffer);
      },
      [&](const float* const* rows) {
        return imaging::filterColumnPipeline(rows, dst, dstStep, roi, columnKernel, columnLength);
      });
}

int sepFilterPipeline_16s(const short* src, int srcStep, short* dst, int dstStep, int width, int height,
                          const int* columnKernel, int columnLength, const int* rowKernel, int rowLength,
                          int borderMode, short borderValue, int divisor) {
  const imaging::Size roi{width, height};
  return pipeline<short>(
      width, height, columnLength, rowLength, borderMode, borderValue,
      [&](short* const* rows, imaging::BorderMode mode, unsigned char* buffer) {
        // The divisor goes to both passes, so the result is scaled down by its square overall.
        return imaging::filterRowBorderPipeline(src, srcStep, rows, roi, rowKernel, rowLength, (rowLength - 1) / 2,
                                                mode, borderValue, divisor, buffer);
      },
      [&](const short* const* rows) {
        return imaging::filterColumnPipeline(rows, dst, dstStep, roi, columnKernel, columnLength, divisor);
      });
}
