/*
 * Converts rows of 8-bit and 16-bit RGB to and from the 32-bit pixels of QImage, creates such
 * images on heap memory, and copies or enlarges parts of them. Row lengths are passed in bytes, so
 * rows may carry padding. The converters and copyQImage32Rect check no bounds and rely on the
 * caller's sizes, while the paste and the enlargement clip to the destination.
 */
#include "pixelconvert.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exchange/largebuffer.h"

int rgb16ToQImage(int width, int height, const unsigned char* src, int srcRowBytes, unsigned char* dst,
                  int dstBytesPerLine) {
  for (int y = 0; y < height; ++y) {
    // The offset is computed as size_t because it can exceed an int: 30000 rows of 120000 bytes
    // make 3.6 billion.
    const auto* s = reinterpret_cast<const uint16_t*>(src + static_cast<size_t>(y) * srcRowBytes);
    unsigned char* d = dst + static_cast<size_t>(y) * dstBytesPerLine;
    for (int x = 0; x < width; ++x, s += 3, d += 4) {
      // The shift maps 32640 to 255; 32768 would give 256, so this and anything higher is capped.
      // Blue goes first, as ARGB32 lies in little-endian memory.
      d[0] = static_cast<unsigned char>(std::min(s[2] >> 7, 255));
      d[1] = static_cast<unsigned char>(std::min(s[1] >> 7, 255));
      d[2] = static_cast<unsigned char>(std::min(s[0] >> 7, 255));
      d[3] = 255;
    }
  }
  return height;
}

int rgb8ToQImage(int width, int height, const unsigned char* src, int srcRowBytes, unsigned char* dst,
                 int dstBytesPerLine) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = src + static_cast<size_t>(y) * srcRowBytes;
    unsigned char* d = dst + static_cast<size_t>(y) * dstBytesPerLine;
    for (int x = 0; x < width; ++x, s += 3, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 255;
    }
  }
  return height;
}

int argb32QImageToRgb16(int width, int height, const unsigned char* src, int srcBytesPerLine, unsigned char* dst,
                        int dstRowBytes) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = src + static_cast<size_t>(y) * srcBytesPerLine;
    auto* d = reinterpret_cast<uint16_t*>(dst + static_cast<size_t>(y) * dstRowBytes);
    for (int x = 0; x < width; ++x, s += 4, d += 3) {
      // The inverse of the shift in rgb16ToQImage: 255 becomes 32640, and an 8-bit value survives
      // the round trip unchanged. Alpha is dropped.
      d[0] = static_cast<uint16_t>(s[2] << 7);
      d[1] = static_cast<uint16_t>(s[1] << 7);
      d[2] = static_cast<uint16_t>(s[0] << 7);
    }
  }
  return height;
}

QImage largeDisplayImage(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const qsizetype bytesPerLine = qsizetype{width} * 4;
  auto* bits = static_cast<uchar*>(largebuffer::allocate(static_cast<size_t>(bytesPerLine) * height));
  if (!bits) return {};
  // The image does not copy the buffer; the cleanup function frees it once the last QImage sharing
  // it is gone. The buffer must therefore be one that std::free accepts.
  return QImage(
      bits, width, height, bytesPerLine, QImage::Format_ARGB32, [](void* p) { std::free(p); }, bits);
}

QImage blankDisplayImage(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const qsizetype bytesPerLine = qsizetype{width} * 4;
  // Zeroed memory reads as fully transparent black in ARGB32.
  auto* bits = static_cast<uchar*>(std::calloc(static_cast<size_t>(height), static_cast<size_t>(bytesPerLine)));
  if (!bits) return {};
  return QImage(
      bits, width, height, bytesPerLine, QImage::Format_ARGB32, [](void* p) { std::free(p); }, bits);
}

// The rectangle applies to both images at the same position and must lie inside both.
int copyQImage32Rect(const QImage& src, QImage& dst, const QRect& r) {
  const size_t bytes = static_cast<size_t>(r.width()) * 4;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    std::memcpy(dst.scanLine(y) + static_cast<size_t>(r.left()) * 4,
                src.constScanLine(y) + static_cast<size_t>(r.left()) * 4, bytes);
  }
  return 0;
}

int copyQImage32ToQImage32Rect(const QImage& src, QImage& dst, const QRect& r) {
  // The pasted rows stay inside the destination even when the source would run past its edge.
  const int rows = std::min(src.height(), dst.height() - r.top());
  // Only the position of r counts, not its size, and it must not be negative. A source 20 wide
  // pasted at column 90 of a destination 100 wide copies 10 columns.
  const int cols = std::min(src.width(), dst.width() - r.left());
  if (rows <= 0 || cols <= 0) return 0;
  for (int i = 0; i < rows; ++i) {
    std::memcpy(dst.scanLine(r.top() + i) + static_cast<size_t>(r.left()) * 4, src.constScanLine(i),
                static_cast<size_t>(cols) * 4);
  }
  return 0;
}

void enlargeQImage32Nearest(const QImage& src, QImage& dst, const QRect& r, float scale) {
  const QRect target = r.intersected(dst.rect());
  if (target.isEmpty() || src.isNull() || !(scale > 0)) return;
  std::vector<int> column(static_cast<size_t>(target.width()));
  for (int x = 0; x < target.width(); ++x) {
    // Counted from r and not from the clipped target, so clipping does not shift the pattern. At
    // scale 2.5, offset 4 reads source column 1 and offset 5 reads column 2.
    column[x] = std::min(src.width() - 1, static_cast<int>((x + target.left() - r.left()) / scale));
  }
  const size_t rowBytes = static_cast<size_t>(target.width()) * 4;
  int filledFrom = -1;
  const uint32_t* filled = nullptr;
  for (int y = target.top(); y <= target.bottom(); ++y) {
    const int sy = std::min(src.height() - 1, static_cast<int>((y - r.top()) / scale));
    auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(y)) + target.left();
    // Enlarged rows repeat, so a row with the same source row is copied from the one just filled.
    if (sy == filledFrom) {
      std::memcpy(d, filled, rowBytes);
      continue;
    }
    const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(sy));
    for (int x = 0; x < target.width(); ++x) d[x] = s[column[x]];
    filledFrom = sy;
    filled = d;
  }
}
