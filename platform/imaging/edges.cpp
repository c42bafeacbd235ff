/*
 * Computes Sobel derivatives of 8-bit images and turns a pair of derivative images into a binary
 * edge map. sobelX and sobelY share one separable routine and differ only in which kernel runs
 * down the columns and which runs along the row. canny goes through magnitude, thinning and
 * hysteresis in that order, and uses dst itself as the map of pixel states between the steps. The
 * routines allocate nothing: the caller asks the matching size query first and passes a buffer of
 * at least that many bytes, which is viewed as ints or floats and so must be aligned for them.
 */
#include "imaging/edges.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace imaging {

namespace {

constexpr int kDerivative3[3] = {-1, 0, 1};
constexpr int kSmooth3[3] = {1, 2, 1};
constexpr int kDerivative5[5] = {-1, -2, 0, 2, 1};
constexpr int kSmooth5[5] = {1, 4, 6, 4, 1};

// Repeats the edge row for indexes outside 0..n-1: for y = 0 and a 5-tap mask the rows used are 0,
// 0, 0, 1, 2.
int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Separable correlation with replicated borders: `down` along the columns into a padded row of
// ints, then `across` along that row.
Status sobel(const unsigned char* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize, const int* down,
             const int* across, unsigned char* buffer) {
  if (maskSize != 3 && maskSize != 5) return errBadArg;
  if (!buffer) return errNullPtr;
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const int r = maskSize / 2, w = roi.width;
  int* column = reinterpret_cast<int*>(buffer);  // padded row: x - r .. x + w - 1 + r
  for (int y = 0; y < roi.height; ++y) {
    const unsigned char* rows[5];
    for (int i = 0; i < maskSize; ++i) rows[i] = rowAt(src, srcStep, clampIndex(y + i - r, roi.height));
    for (int x = 0; x < w; ++x) {
      int acc = 0;
      for (int i = 0; i < maskSize; ++i) acc += down[i] * rows[i][x];
      column[x + r] = acc;
    }
    // Column sums depend only on their own column, so repeating the first and last sum gives the
    // same result as repeating the source's edge columns.
    for (int x = 0; x < r; ++x) {
      column[x] = column[r];
      column[w + r + x] = column[w + r - 1];
    }
    short* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < w; ++x) {
      int acc = 0;
      for (int j = 0; j < maskSize; ++j) acc += across[j] * column[x + j];
      // The largest 5 x 5 sum is 16 * 3 * 255 = 12240, so these masks never reach the limits of a
      // short.
      d[x] = saturate<short>(acc);
    }
  }
  return ok;
}

}  // namespace

// Gives room for width + maskSize ints, one more than the width + 2r that sobel fills.
Status sobelBufferSize(Size roi, int maskSize, std::size_t* bytes) {
  if (!bytes) return errNullPtr;
  if (maskSize != 3 && maskSize != 5) return errBadArg;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  *bytes = (static_cast<std::size_t>(roi.width) + static_cast<std::size_t>(maskSize)) * sizeof(int);
  return ok;
}

Status sobelX(const unsigned char* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize,
              unsigned char* buffer) {
  return sobel(src, srcStep, dst, dstStep, roi, maskSize, maskSize == 3 ? kSmooth3 : kSmooth5,
               maskSize == 3 ? kDerivative3 : kDerivative5, buffer);
}

Status sobelY(const unsigned char* src, int srcStep, short* dst, int dstStep, Size roi, int maskSize,
              unsigned char* buffer) {
  return sobel(src, srcStep, dst, dstStep, roi, maskSize, maskSize == 3 ? kDerivative3 : kDerivative5,
               maskSize == 3 ? kSmooth3 : kSmooth5, buffer);
}

Status cannyBufferSize(Size roi, std::size_t* bytes) {
  if (!bytes) return errNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  // A 4 x 3 region needs 6 * 5 = 30 floats for the framed magnitudes and 12 stack entries, 120 +
  // 48 = 168 bytes. canny splits the buffer at the same point, so the two must change together.
  const std::size_t padded = (static_cast<std::size_t>(roi.width) + 2) * (static_cast<std::size_t>(roi.height) + 2);
  const std::size_t pixels = static_cast<std::size_t>(roi.width) * static_cast<std::size_t>(roi.height);
  *bytes = padded * sizeof(float) + pixels * sizeof(std::int32_t);
  return ok;
}

Status canny(const short* dx, int dxStep, const short* dy, int dyStep, unsigned char* dst, int dstStep, Size roi,
             float low, float high, unsigned char* buffer) {
  if (!buffer) return errNullPtr;
  // Written as a negation so that a NaN threshold is refused too.
  if (!(low <= high)) return errBadArg;
  if (Status s = checkRegion(dx, dxStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dy, dyStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  const int w = roi.width, h = roi.height;
  // Pixel positions are stacked as y * w + x in 32 signed bits, which this limit keeps from
  // overflowing.
  if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) > 0x7fffffffu) return errSize;
  const std::ptrdiff_t pw = w + 2;
  float* mag = reinterpret_cast<float*>(buffer);  // with a frame of zeros
  const std::size_t padded = static_cast<std::size_t>(pw) * static_cast<std::size_t>(h + 2);
  std::int32_t* stack = reinterpret_cast<std::int32_t*>(buffer + padded * sizeof(float));
  // The zero frame lets the thinning step read neighbours of border pixels without bounds tests.
  std::memset(mag, 0, padded * sizeof(float));
  for (int y = 0; y < h; ++y) {
    const short* gx = rowAt(dx, dxStep, y);
    const short* gy = rowAt(dy, dyStep, y);
    float* m = mag + (y + 1) * pw + 1;
    for (int x = 0; x < w; ++x) {
      const float a = gx[x], b = gy[x];
      m[x] = std::sqrt(a * a + b * b);
    }
  }

  // Non-maximum suppression marks candidates with 1 in dst; tan(22.5) and tan(67.5) bound the
  // direction sectors.
  const float tan22 = 0.41421356f, tan67 = 2.41421356f;
  for (int y = 0; y < h; ++y) {
    const short* gx = rowAt(dx, dxStep, y);
    const short* gy = rowAt(dy, dyStep, y);
    unsigned char* d = rowAt(dst, dstStep, y);
    const float* m = mag + (y + 1) * pw + 1;
    for (int x = 0; x < w; ++x) {
      const float v = m[x];
      d[x] = 0;
      if (!(v > low)) continue;
      const float ax = std::abs(static_cast<float>(gx[x])), ay = std::abs(static_cast<float>(gy[x]));
      std::ptrdiff_t ahead;
      // The sector is found without an arctangent. With gx = 100, gy = 30 is below 41.4 and
      // compares left with right, gy = 60 lies between 41.4 and 241.4 and takes a diagonal, and gy
      // = 250 compares above with below.
      if (ay <= ax * tan22)
        ahead = 1;
      else if (ay >= ax * tan67)
        ahead = pw;
      else
        ahead = (gx[x] > 0) == (gy[x] > 0) ? pw + 1 : pw - 1;
      // Using >= on one side and > on the other keeps exactly one pixel of a pair with equal
      // magnitudes; two strict tests would drop both.
      if (v >= m[x + ahead] && v > m[x - ahead]) d[x] = 1;
    }
  }

  // Hysteresis from the strong survivors through 8-connected weak ones.
  std::size_t top = 0;
  for (int y = 0; y < h; ++y) {
    unsigned char* d = rowAt(dst, dstStep, y);
    const float* m = mag + (y + 1) * pw + 1;
    for (int x = 0; x < w; ++x)
      if (d[x] == 1 && m[x] > high) {
        // A pixel is set to 255 before it is pushed, and only pixels holding 1 are pushed, so each
        // enters the stack at most once and w * h entries are enough.
        d[x] = 255;
        stack[top++] = y * w + x;
      }
  }
  while (top > 0) {
    const int p = stack[--top];
    // Undoes y * w + x: with w = 10, p = 37 is x = 7, y = 3.
    const int px = p % w, py = p / w;
    for (int yy = py - 1; yy <= py + 1; ++yy) {
      if (yy < 0 || yy >= h) continue;
      unsigned char* d = rowAt(dst, dstStep, yy);
      for (int xx = px - 1; xx <= px + 1; ++xx)
        if (xx >= 0 && xx < w && d[xx] == 1) {
          d[xx] = 255;
          stack[top++] = yy * w + xx;
        }
    }
  }
  // Candidates still at 1 were not reached from a strong pixel and are cleared here.
  for (int y = 0; y < h; ++y) {
    unsigned char* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < w; ++x) d[x] = d[x] == 255 ? 255 : 0;
  }
  return ok;
}

}  // namespace imaging
