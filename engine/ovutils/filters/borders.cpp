/*
 * Works on the edge bands of images through a few templates that the typed public functions
 * forward to. Replication goes to one imaging primitive and reports its status as 1 or 0. Band
 * copies clamp the four band sizes first and then copy up to four clipped rectangles, and the
 * constant fill follows the same pattern with a set call. The extension of a float image combines
 * a plain copy with two replications whose order matters.
 */
#include "ovutils/filters/borders.h"

#include <algorithm>

#include "imaging/border.h"
#include "imaging/copy.h"

namespace {

template <class T>
int replicate(T* data, int step, int width, int height, int channels, int top, int bottom, int left, int right) {
  // Width and height describe the whole area with the bands included, so the pixels being repeated
  // lie inside it, next to each band.
  return imaging::replicateBorder(data, step, {width, height}, channels, top, bottom, left, right) == imaging::ok;
}

template <class T, int N>
int replicateImg(IMG<T, N>& image, int left, int top, int right, int bottom) {
  // The image forms take left, top, right, bottom, while the primitive takes top, bottom, left,
  // right; all are plain ints, so the compiler would not notice a mix-up.
  return replicate(image.roi, image.step, image.roiWidth, image.roiHeight, N, top, bottom, left, right);
}

// Copies the rectangle at (x, y) of size w x h, clipped to the image, when it is not empty.
template <class T>
void copyRect(const T* src, int srcStep, T* dst, int dstStep, int width, int height, int x, int y, int w, int h) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // The sum is formed in 64 bits so it cannot overflow, and the minimum with width brings it back
  // into int range.
  const int x1 = std::min(x + static_cast<long long>(w), static_cast<long long>(width));
  const int y1 = std::min(y + static_cast<long long>(h), static_cast<long long>(height));
  if (x1 <= x0 || y1 <= y0) return;
  // Adding x0 to a T pointer advances by samples, so this serves images with one sample per pixel.
  imaging::copy(imaging::rowAt(src, srcStep, y0) + x0, srcStep, imaging::rowAt(dst, dstStep, y0) + x0, dstStep,
                {x1 - x0, y1 - y0});
}

template <class T>
int copyBands(const T* src, int srcStep, T* dst, int dstStep, int width, int height, int top, int bottom, int left,
              int right) {
  if (!src || !dst || width <= 0 || height <= 0) return 0;
  // Clamping turns a negative band into 0, which copyRect skips, and an oversized one into the
  // full side: at height 10, -3 becomes 0 and 25 becomes 10. It also keeps height - bottom and
  // width - right from going negative.
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, 0, height);
  left = std::clamp(left, 0, width);
  right = std::clamp(right, 0, width);
  copyRect(src, srcStep, dst, dstStep, width, height, 0, 0, width, top);
  copyRect(src, srcStep, dst, dstStep, width, height, 0, height - bottom, width, bottom);
  // The corners were already copied with the top and bottom bands; copying them again from the
  // same source places changes nothing.
  copyRect(src, srcStep, dst, dstStep, width, height, 0, 0, left, height);
  copyRect(src, srcStep, dst, dstStep, width, height, width - right, 0, right, height);
  return 1;
}

template <class T>
int copyImgBands(const GIMG<T>& src, GIMG<T>& dst, int top, int bottom, int left, int right) {
  // A single width and height drives both buffers below, so regions of different size are refused
  // before anything is written.
  if (src.roiWidth != dst.roiWidth || src.roiHeight != dst.roiHeight) return 0;
  return copyBands<T>(src.roi, src.step, dst.roi, dst.step, src.roiWidth, src.roiHeight, top, bottom, left, right);
}

}  // namespace

int borderReplicate_32f(float* data, int step, int width, int height, int top, int bottom, int left, int right) {
  return replicate(data, step, width, height, 1, top, bottom, left, right);
}

int borderReplicate_8u(unsigned char* data, int step, int width, int height, int top, int bottom, int left, int right) {
  return replicate(data, step, width, height, 1, top, bottom, left, right);
}

int borderReplicate_8uC3(unsigned char* data, int step, int width, int height, int top, int bottom, int left,
                         int right) {
  // Width counts pixels here, with the three samples of each passed as the channel count.
  return replicate(data, step, width, height, 3, top, bottom, left, right);
}

int borderReplicateImg_32f(GIMG<float>& image, int left, int top, int right, int bottom) {
  return replicateImg(image, left, top, right, bottom);
}

int borderReplicateImg_32fC3(IMG3<float>& image, int left, int top, int right, int bottom) {
  return replicateImg(image, left, top, right, bottom);
}

int borderReplicateImg_16u(GIMG<unsigned short>& image, int left, int top, int right, int bottom) {
  return replicateImg(image, left, top, right, bottom);
}

int borderReplicateImg_16s(GIMG<short>& image, int left, int top, int right, int bottom) {
  return replicateImg(image, left, top, right, bottom);
}

int borderReplicateImg_8u(GIMG<unsigned char>& image, int left, int top, int right, int bottom) {
  return replicateImg(image, left, top, right, bottom);
}

int borderCopy_32f(const GIMG<float>& src, GIMG<float>& dst, int top, int bottom, int left, int right) {
  return copyImgBands(src, dst, top, bottom, left, right);
}

int borderCopy_16u(const GIMG<unsigned short>& src, GIMG<unsigned short>& dst, int sideWidth, int bandHeight) {
  // Callers give the side width first, but copyImgBands expects top and bottom first, so
  // bandHeight leads.
  return copyImgBands(src, dst, bandHeight, bandHeight, sideWidth, sideWidth);
}

int borderCopy_16s(const GIMG<short>& src, GIMG<short>& dst, int sideWidth, int bandHeight) {
  return copyImgBands(src, dst, bandHeight, bandHeight, sideWidth, sideWidth);
}

int borderCopy_8u(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst, int sideWidth, int bandHeight) {
  return copyImgBands(src, dst, bandHeight, bandHeight, sideWidth, sideWidth);
}

int borderCopy_16s(const short* src, int srcStep, short* dst, int dstStep, int width, int height, int sideWidth,
                   int bandHeight) {
  return copyBands(src, srcStep, dst, dstStep, width, height, bandHeight, bandHeight, sideWidth, sideWidth);
}

void fillBorderBands(GIMG<unsigned char>& image, unsigned char value, int sideWidth, int bandHeight) {
  const int w = image.roiWidth, h = image.roiHeight;
  if (!image.roi || w <= 0 || h <= 0) return;
  // Limits both bands to the region, so h - rows and w - cols stay at 0 or above. With h = 4 and
  // bandHeight = 6, rows is 4 and the top fill alone covers the region.
  const int rows = std::clamp(bandHeight, 0, h), cols = std::clamp(sideWidth, 0, w);
  auto fill = [&](int x, int y, int fw, int fh) {
    if (fw > 0 && fh > 0) imaging::set(value, imaging::rowAt(image.roi, image.step, y) + x, image.step, {fw, fh});
  };
  fill(0, 0, w, rows);
  fill(0, h - rows, w, rows);
  fill(0, 0, cols, h);
  fill(w - cols, 0, cols, h);
}

int extendImage(const GIMG<float>& src, GIMG<float>& dst) {
  const int w = src.width, h = src.height, w2 = dst.width, h2 = dst.height;
  if (!src.data || !dst.data || w <= 0 || h <= 0 || w2 <= 0 || h2 <= 0) return 0;
  // Where dst is smaller, only this overlap is copied and the matching replication is skipped.
  // Growing 100 x 80 to 128 x 96 copies 100 x 80, fills 28 columns over 80 rows, then 16 rows over
  // all 128 columns.
  const int cw = std::min(w, w2), ch = std::min(h, h2);
  imaging::copy(src.data, src.step, dst.data, dst.step, {cw, ch});
  // Columns first, on the copied rows only, so the rows below repeat a complete last row.
  if (w2 > w) imaging::replicateBorder(dst.data, dst.step, {w2, ch}, 1, 0, 0, 0, w2 - w);
  if (h2 > h) imaging::replicateBorder(dst.data, dst.step, {w2, h2}, 1, 0, h2 - h, 0, 0);
  return 1;
}
