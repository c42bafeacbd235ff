/*
 * Denoises part of a frame with wavelet filters by moving samples into work planes, filtering
 * there and copying the result back. One path takes a block of four-sample pixels with extra
 * context into float planes, repeats the border where the frame ends, and writes only the block
 * itself to the destination. The other filters a window of a three-sample or single-sample frame
 * in place on 16-bit planes and writes back the window together with its margin. In the frame
 * drivers the work planes live for a single call.
 */
#include <algorithm>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/waveletedge/tdwl_denoise.h"
#include "vxlib/waveletedge/tdwl_work.h"
#include "vxvideo/deinterlace/fieldwindow.h"
#include "vxvideo/drivers/tdwlframe.h"
#include "vxvideo/drivers/tdwlframe_internal.h"

using namespace tdwlframe;

namespace {

// Context kept on each side of a block for the filter: a 64 x 64 block is filtered as 104 x 104.
constexpr int kBlockMargin = 20;
// Margin of the in-place windows on each side: rw = 40 gives work planes 64 wide.
constexpr int kDenoiseMargin = 12;
// Eight-bit samples run through the 16-bit denoise filters at 64 times their scale.
constexpr int kScaleShift = 6;
// Must stay equal to 1 << kScaleShift, since samples are scaled by the shift and noise parameters
// by this factor.
constexpr float kScale = 64.0f;
constexpr float kMax16u = 32768.0f;

// Reads samples 1 to 3 of each four-sample pixel into float planes 0 to 2; sample 0 is skipped.
// The tile size is dst's, so dst must be allocated beforehand. The origin may be negative: with x0
// = -20, frame column 0 belongs at work column 20 and the columns before it are filled by
// repetition. A null src returns 0 with nothing written.
template <class T>
int getBlock(const T* src, int srcStep, int width, int height, int x0, int y0, ImPlane3<float>* dst,
             ImPlane<T>* cache) {
  if (!src) return 0;
  const ImSize size = dst->size;
  const FieldWindow f = clipFieldWindow(width, height, x0, y0, 0, 1, size);
  for (int k = 1; k <= 3; ++k) {
    reallocPlane(*cache, size.width, size.height);
    imaging::copyChannel(imaging::rowAt(src, srcStep, f.srcLine) + 4 * f.srcX, srcStep, 4, k,
                         imaging::rowAt(cache->data, cache->step, f.top) + f.left, cache->step, 1, 0,
                         {f.columns, f.rows});
    // Has to precede the conversion, which covers the full tile including rows and columns the
    // frame did not supply.
    replicatePlaneBorder(*cache, f.top, f.bottom, f.left, f.right);
    // The next channel overwrites the work plane, so this one must reach its float plane first.
    imaging::convert(cache->data, cache->step, dst->plane(k - 1), dst->step, {size.width, size.height});
  }
  return 1;
}

// Counterpart of getBlock: float planes 0 to 2 go to samples 1 to 3 of the destination pixels. The
// block starts at (ox, oy) in the planes and is trimmed at the right and bottom edges: width 100,
// x = 90 and bw = 32 write 10 columns. An origin outside the frame returns 0.
template <class T>
int putBlock(const ImPlane3<float>* src, int ox, int oy, T* dst, int dstStep, int width, int height, int x, int y,
             int bw, int bh, ImPlane<T>* cache) {
  if (x < 0 || x >= width || y < 0 || y >= height) return 0;
  const imaging::Size roi{std::min(bw, width - x), std::min(bh, height - y)};
  // Takes the full size of src because the block is staged at the same (ox, oy) offset in both.
  reallocPlane(*cache, src->size.width, src->size.height);
  for (int k = 1; k <= 3; ++k) {
    float* from = imaging::rowAt(src->plane(k - 1), src->step, oy) + ox;
    T* through = imaging::rowAt(cache->data, cache->step, oy) + ox;
    // The limit is applied in the source planes themselves, so their block no longer holds values
    // above 32768 after the call.
    if constexpr (sizeof(T) == 2) imaging::thresholdGT(from, src->step, roi, kMax16u);
    imaging::convert(from, src->step, through, cache->step, roi);
    imaging::copyChannel(through, cache->step, 1, 0, imaging::rowAt(dst, dstStep, y) + 4 * x, dstStep, 4, k, roi);
  }
  return 1;
}

// Filters one block from src to dst. The margin lies only in the work planes, so dst pixels
// outside the block are left alone. Both helpers' return values can be dropped, because
// tdwlDenoiseFrame_8u has already dealt with a null src and an origin outside the frame.
template <class T>
void denoiseBlock(const T* src, int srcStep, int width, int height, int x, int y, int bw, int bh, T* dst, int dstStep,
                  const float* p1, const float* p2, const int* p3, int p4, int orientations, int p6) {
  ImPlane3<float> planes;
  ImPlane<T> cache;
  PlaneRelease<ImPlane3<float>> r0(planes);
  PlaneRelease<ImPlane<T>> r1(cache);
  allocPlanes3(planes, bw + 2 * kBlockMargin, bh + 2 * kBlockMargin);
  allocPlane(cache, planes.size.width, planes.size.height);
  // Moving the origin back by the margin puts pixel (x, y) at (20, 20), where putBlock picks it
  // up.
  getBlock(src, srcStep, width, height, x - kBlockMargin, y - kBlockMargin, &planes, &cache);
  // Holds the array whose pointer goes to the filter, so it must outlive that call.
  const auto upper = upperBounds(p3, p6);
  tdwldn4scale_32fRGB_P3IR(planes, p1, p2, upper.data(), static_cast<float>(p4), orientations, p6);
  putBlock(&planes, kBlockMargin, kBlockMargin, dst, dstStep, width, height, x, y, bw, bh, &cache);
}

// Eight-bit planes widened into 16-bit ones times 64, and back divided by 64 (rounded to
// nearest, halves to even) and narrowed with saturation.
void widenScaled(const unsigned char* src, int srcStep, short* dst, int dstStep, imaging::Size roi) {
  imaging::convert(src, srcStep, dst, dstStep, roi);
  // Adding zero leaves just the scale factor at work; the largest byte becomes 255 x 64 = 16320,
  // which fits a short.
  imaging::addCScaled(short{0}, dst, dstStep, roi, -kScaleShift);
}

// Scales src in place, so its samples are used up. 16320 gives 255, 96 (1.5) gives 2 and 160 (2.5)
// also gives 2.
void narrowScaled(short* src, int srcStep, unsigned char* dst, int dstStep, imaging::Size roi) {
  imaging::addCScaled(short{0}, src, srcStep, roi, kScaleShift);
  imaging::convert(src, srcStep, dst, dstStep, roi);
}

}  // namespace

int getBlockXrgbToP3_8u(const unsigned char* src, int srcStep, int width, int height, int x0, int y0,
                        ImPlane3<float>* dst, ImPlane<unsigned char>* cache) {
  return getBlock(src, srcStep, width, height, x0, y0, dst, cache);
}

int getBlockXrgbToP3_16u(const unsigned short* src, int srcStep, int width, int height, int x0, int y0,
                         ImPlane3<float>* dst, ImPlane<unsigned short>* cache) {
  return getBlock(src, srcStep, width, height, x0, y0, dst, cache);
}

int putBlockP3ToXrgb_8u(const ImPlane3<float>* src, int ox, int oy, unsigned char* dst, int dstStep, int width,
                        int height, int x, int y, int bw, int bh, ImPlane<unsigned char>* cache) {
  return putBlock(src, ox, oy, dst, dstStep, width, height, x, y, bw, bh, cache);
}

int putBlockP3ToXrgb_16u(const ImPlane3<float>* src, int ox, int oy, unsigned short* dst, int dstStep, int width,
                         int height, int x, int y, int bw, int bh, ImPlane<unsigned short>* cache) {
  return putBlock(src, ox, oy, dst, dstStep, width, height, x, y, bw, bh, cache);
}

// The depth selects the sample type for both src and dst: 0 for bytes, 1 for unsigned 16-bit.
int tdwlDenoiseFrame_8u(int depth, const void* src, int srcStep, int width, int height, int x, int y, int bw, int bh,
                        void* dst, int dstStep, const float* p1, const float* p2, const int* p3, int p4,
                        int orientations, int p6) {
  // Returns 0 only beyond the edge: x == width passes here and ends as a skipped block with result
  // 1.
  if (x > width || y > height || (depth != 0 && depth != 1)) return 0;
  if (!src || !dst || !p1 || !p2 || !p3) return 0;
  // A block that the write-back would skip is not filtered either.
  if (x < 0 || y < 0 || x >= width || y >= height) return 1;
  if (depth == 0)
    denoiseBlock(static_cast<const unsigned char*>(src), srcStep, width, height, x, y, bw, bh,
                 static_cast<unsigned char*>(dst), dstStep, p1, p2, p3, p4, orientations, p6);
  else
    denoiseBlock(static_cast<const unsigned short*>(src), srcStep, width, height, x, y, bw, bh,
                 static_cast<unsigned short*>(dst), dstStep, p1, p2, p3, p4, orientations, p6);
  return 1;
}

// Filters three interleaved channels in place. The write-back covers the margin too and happens
// whatever the filter returns; that result is handed to the caller.
int tdwlDenoiseFrame_P3(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int n,
                        const float params[12], const float* q, const int* r, int g, int orientations, int l) {
  constexpr int m = kDenoiseMargin;
  if (!windowFits(data, width, height, x, y, rw, rh, m) || !params || !q || !r) return 0;
  const imaging::Size roi{rw + 2 * m, rh + 2 * m};
  ImPlane3<short> planes;
  ImPlane3<unsigned char> bytes;
  PlaneRelease<ImPlane3<short>> r0(planes);
  PlaneRelease<ImPlane3<unsigned char>> r1(bytes);
  allocPlanes3(planes, roi.width, roi.height);
  short* wp[3] = {planes.p0, planes.p1, planes.p2};
  float noise[12];
  // A local copy, because the eight-bit case rescales the values and params belongs to the caller.
  std::copy_n(params, 12, noise);
  if (is16) {
    const short* win = windowOrigin<short>(data, width, 3, x, y, m);
    for (int k = 0; k < 3; ++k)
      imaging::copyChannel(win, frameStep<short>(width, 3), 3, k, wp[k], planes.step, 1, 0, roi);
  } else {
    // Allocated for eight-bit data alone; 16-bit samples go straight between the frame and the
    // short planes.
    allocPlanes3(bytes, roi.width, roi.height);
    const unsigned char* win = windowOrigin<unsigned char>(data, width, 3, x, y, m);
    for (int k = 0; k < 3; ++k) {
      imaging::copyChannel(win, 3 * width, 3, k, bytes.plane(k), bytes.step, 1, 0, roi);
      widenScaled(bytes.plane(k), bytes.step, wp[k], planes.step, roi);
    }
    // Keeps the noise parameters in proportion to the widened samples: 2.0 becomes 128.0.
    for (float& p : noise) p *= kScale;
  }
  const auto upper = upperBounds(r, l);
  const int result = tdwldnEdge_P3(planes, n, noise, q, upper.data(), static_cast<float>(g), orientations, l);
  if (is16) {
    imaging::copyPlanarToInterleaved<short>(wp, planes.step, 3, windowOrigin<short>(data, width, 3, x, y, m),
                                            frameStep<short>(width, 3), roi);
  } else {
    unsigned char* bp[3] = {bytes.p0, bytes.p1, bytes.p2};
    for (int k = 0; k < 3; ++k) narrowScaled(wp[k], planes.step, bp[k], bytes.step, roi);
    imaging::copyPlanarToInterleaved<unsigned char>(
        bp, bytes.step, 3, windowOrigin<unsigned char>(data, width, 3, x, y, m), 3 * width, roi);
  }
  return result;
}

// Single-channel form of tdwlDenoiseFrame_P3 with four noise parameters. The frame is still bytes
// when is16 is zero, despite the 16-bit work plane.
int tdwlDenoiseFrame_16s(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int n,
                         const float params[4], const float* q, const int* r, int g, int orientations, int l) {
  constexpr int m = kDenoiseMargin;
  if (!windowFits(data, width, height, x, y, rw, rh, m) || !params || !q || !r) return 0;
  const imaging::Size roi{rw + 2 * m, rh + 2 * m};
  ImPlane<short> plane;
  PlaneRelease<ImPlane<short>> release(plane);
  allocPlane(plane, roi.width, roi.height);
  float noise[4];
  std::copy_n(params, 4, noise);
  if (is16) {
    imaging::copy(windowOrigin<short>(data, width, 1, x, y, m), frameStep<short>(width, 1), plane.data, plane.step,
                  roi);
  } else {
    // Rows of a byte frame are tightly packed, so the width serves as the step.
    widenScaled(windowOrigin<unsigned char>(data, width, 1, x, y, m), width, plane.data, plane.step, roi);
    for (float& p : noise) p *= kScale;
  }
  const auto upper = upperBounds(r, l);
  const int result = tdwldnEdge_16s_C1(plane, n, noise, q, upper.data(), static_cast<float>(g), orientations, l);
  if (is16)
    imaging::copy(plane.data, plane.step, windowOrigin<short>(data, width, 1, x, y, m), frameStep<short>(width, 1),
                  roi);
  else
    narrowScaled(plane.data, plane.step, windowOrigin<unsigned char>(data, width, 1, x, y, m), width, roi);
  return result;
}
