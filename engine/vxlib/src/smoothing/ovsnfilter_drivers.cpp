// SUSAN denoise drivers: ROI checks, a working copy, the cross-median prefilter and several
// passes with a brightness threshold that falls from pass to pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace {

// For 9, 2, 5 the inner terms are min 2 and min(9, 5) = 5, and their maximum is the median 5.
int med3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// With m the median of the three, the sum equals their spread: 2, 5, 9 give 3 + 0 + 4 = 7.
int sad3(int m, int a, int b, int c) { return std::abs(m - a) + std::abs(m - b) + std::abs(m - c); }

// The cross-median rule on channel samples `stride` bytes apart along a row and `rowStep`
// bytes apart along a column.
unsigned char crossMedianAt(const unsigned char* p, std::ptrdiff_t stride, std::ptrdiff_t rowStep) {
  const int l = p[-stride], c = p[0], r = p[stride], u = p[-rowStep], d = p[rowStep];
  const int hmed = med3(l, c, r), vmed = med3(u, c, d);
  // The direction with the smaller spread wins and a tie keeps the row median. On a bright
  // horizontal line of 200 between rows of 10, the row spread is 0 and the column spread 190, so
  // the line survives.
  return static_cast<unsigned char>(sad3(hmed, l, c, r) > sad3(vmed, u, c, d) ? vmed : hmed);
}

// Every channel of the ROI of an interleaved image, src into dst.
void crossMedianRoi(const unsigned char* src, unsigned char* dst, std::ptrdiff_t rowStep, int nCh, int x0, int y0,
                    int roiW, int roiH) {
  // The source and destination must be different buffers, since the left and upper neighbours
  // would otherwise be filtered already. One pixel around the ROI is read, which the caller has to
  // provide; an ROI of zero size writes nothing.
  for (int y = y0; y < y0 + roiH; ++y) {
    const std::ptrdiff_t row = y * rowStep;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x0) * nCh; i < static_cast<std::ptrdiff_t>(x0 + roiW) * nCh;
         ++i)
      dst[row + i] = crossMedianAt(src + row + i, nCh, rowStep);
  }
}

bool roiKeepsMargin(int width, int height, int r, int x0, int y0, int roiW, int roiH) {
  // The 64-bit operands keep the differences from overflowing on extreme coordinates. With width
  // 100, r = 3 and x0 = 3, the widest accepted roiW is 94.
  return x0 >= r && int64_t{width} - x0 - roiW >= r && y0 >= r && int64_t{height} - y0 - roiH >= r;
}

// The falling thresholds: one pass for counts below 2, and after each pass every threshold
// becomes trunc(t * 0.75^(1 / (N - 1))).
class PassSchedule {
 public:
  // For three passes the factor is about 0.866, and a threshold of 20 runs as 20, 17, 14;
  // truncation at each step takes it slightly below three quarters. A single pass keeps factor 1,
  // which avoids dividing by zero in the exponent.
  explicit PassSchedule(int nPasses) : count_(std::max(nPasses, 1)) {
    if (count_ > 1) factor_ = std::pow(0.75, 1.0 / (count_ - 1));
  }
  int count() const { return count_; }
  void lower(int* thresholds, int n) const {
    for (int i = 0; i < n; ++i) thresholds[i] = static_cast<int>(thresholds[i] * factor_);
  }

 private:
  int count_;
  double factor_ = 1.0;
};

int radius3(const float sigmas[3]) {
  // All three channels share one window, so the margin follows the largest radius.
  return std::max({susanMaskRadius(sigmas[0]), susanMaskRadius(sigmas[1]), susanMaskRadius(sigmas[2])});
}

}  // namespace

int ovsndn_8uPn(unsigned char* planes, int width, int height, int nPlanes, int planeIndex, int x0, int y0, int roiW,
                int roiH, int threshold, float sigma, const float* planeWeights, int nPasses, int crossMedian) {
  const int r = susanMaskRadius(sigma);
  // Both refusals come before anything is written, so a return of 0 leaves the planes as they
  // were.
  if (!roiKeepsMargin(width, height, r, x0, y0, roiW, roiH)) return 0;
  if (planeIndex < 0 || planeIndex >= nPlanes) return 0;
  const std::size_t planeSize = ovsn::imageBytes(width, height, 1);
  unsigned char* plane = planes + planeIndex * planeSize;
  ovsn::Buffer<unsigned char> work = ovsn::allocBuffer<unsigned char>(planeSize);
  // The whole plane is copied, not just the ROI, because the whole buffer is copied back at the
  // end and pixels outside the ROI must survive that.
  std::memcpy(work.get(), plane, planeSize);
  if (crossMedian) crossMedianRoi(plane, work.get(), width, 1, x0, y0, roiW, roiH);
  const PassSchedule schedule(nPasses);
  for (int pass = 0; pass < schedule.count(); ++pass) {
    // The windows read the untouched planes in each pass while the result goes to the work buffer.
    // Each pass therefore refines the estimate, not the input, and the plane is overwritten after
    // the last one.
    susan_smoothing_8uPn(planes, work.get(), width, height, nPlanes, x0, y0, roiW, roiH, threshold, sigma,
                         planeWeights);
    schedule.lower(&threshold, 1);
  }
  std::memcpy(plane, work.get(), planeSize);
  return 1;
}

int ovsndn_8uC3R(unsigned char* dst, const unsigned char* frames, int width, int height, int nFrames, int x0, int y0,
                 int roiW, int roiH, int frameIndex, const int thresholds[3], const float sigmas[3], int nPasses,
                 int flags) {
  if (!roiKeepsMargin(width, height, radius3(sigmas), x0, y0, roiW, roiH)) return 0;
  if (frameIndex < 0 || frameIndex >= nFrames) return 0;
  const std::size_t pixels = ovsn::imageBytes(width, height, 1);
  ovsn::Buffer<unsigned char> work = ovsn::allocBuffer<unsigned char>(ovsn::imageBytes(width, height, 3));
  const std::size_t pixelBytes = 3 * static_cast<std::size_t>(nFrames);
  // The frames are interleaved per pixel: with 5 frames, frame 2 of pixel 10 starts at byte 10 *
  // 15 + 6 = 156. The chosen frame goes to the work copy, the source of the early passes, and to
  // dst, the estimate, so dst is also complete outside the ROI.
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) dst[3 * i + c] = work[3 * i + c] = frames[i * pixelBytes + 3 * frameIndex + c];
  if (flags & 0xF) crossMedianRoi(work.get(), dst, 3 * static_cast<std::ptrdiff_t>(width), 3, x0, y0, roiW, roiH);
  // The low four bits switch the prefilter, and the next four must equal exactly 1 for luma
  // guidance: 0x10 selects it, 0x30 does not.
  const bool lumaGuided = (flags & 0xF0) == 0x10;
  int t[3] = {thresholds[0], thresholds[1], thresholds[2]};
  const PassSchedule schedule(nPasses);
  // This loop runs one pass fewer than scheduled, on the chosen frame alone; the last pass then
  // averages over all frames with the lowest thresholds. With a count of 1 the loop is skipped.
  for (int pass = 0; pass + 1 < schedule.count(); ++pass) {
    if (lumaGuided)
      susan_smoothing_8uC3Luma(work.get(), dst, width, height, x0, y0, roiW, roiH, t, sigmas, 1);
    else
      susan_smoothing_8uC3(work.get(), dst, width, height, x0, y0, roiW, roiH, t, sigmas);
    schedule.lower(t, 3);
  }
  // With a single frame this pass refuses and dst keeps the earlier passes' result.
  if (lumaGuided)
    susan_smoothing_8uC3FnLuma(frames, dst, width, height, nFrames, x0, y0, roiW, roiH, t, sigmas);
  else
    susan_smoothing_8uC3Fn(frames, dst, width, height, nFrames, x0, y0, roiW, roiH, t, sigmas);
  return 1;
}

int ovsndn_8uC3IR(unsigned char* image, int width, int height, int x0, int y0, int roiW, int roiH,
                  const int thresholds[3], const float sigmas[3], int nPasses, int crossMedian) {
  if (!roiKeepsMargin(width, height, radius3(sigmas), x0, y0, roiW, roiH)) return 0;
  const std::size_t bytes = ovsn::imageBytes(width, height, 3);
  ovsn::Buffer<unsigned char> work = ovsn::allocBuffer<unsigned char>(bytes);
  // The copy stays unfiltered as the window source for every pass, while image itself holds the
  // estimate that the prefilter and the passes rewrite.
  std::memcpy(work.get(), image, bytes);
  if (crossMedian && roiH > 0)
    crossMedianRoi(work.get(), image, 3 * static_cast<std::ptrdiff_t>(width), 3, x0, y0, roiW, roiH);
  int t[3] = {thresholds[0], thresholds[1], thresholds[2]};
  const PassSchedule schedule(nPasses);
  // The early passes refine luma alone. Chroma is averaged once, in the final pass, where its
  // weights come from the luma estimate refined so far.
  for (int pass = 0; pass + 1 < schedule.count(); ++pass) {
    susan_smoothing_8uC3Luma(work.get(), image, width, height, x0, y0, roiW, roiH, t, sigmas, 1);
    schedule.lower(t, 3);
  }
  susan_smoothing_8uC3Luma(work.get(), image, width, height, x0, y0, roiW, roiH, t, sigmas, 0);
  return 1;
}

int ovsndn_8uCn(unsigned char* image, int nCh, int width, int height, int x0, int y0, int roiW, int roiH,
                const int* thresholds, const float* sigmas, int nPasses, int crossMedian) {
  // The bound also protects the four-entry threshold array filled below.
  if (nCh < 1 || nCh > 4) return 0;  // the passes take at most four channels
  if (!roiKeepsMargin(width, height, maskSizeN(sigmas, nCh), x0, y0, roiW, roiH)) return 0;
  const std::size_t bytes = ovsn::imageBytes(width, height, nCh);
  ovsn::Buffer<unsigned char> work = ovsn::allocBuffer<unsigned char>(bytes);
  std::memcpy(work.get(), image, bytes);
  if (crossMedian && roiH > 0)
    crossMedianRoi(work.get(), image, static_cast<std::ptrdiff_t>(width) * nCh, nCh, x0, y0, roiW, roiH);
  int t[4] = {};
  // The thresholds are lowered in a local copy, so the caller's array keeps its values for the
  // next call.
  std::copy(thresholds, thresholds + nCh, t);
  const PassSchedule schedule(nPasses);
  for (int pass = 0; pass < schedule.count(); ++pass) {
    susan_smoothing_8uCn(work.get(), image, nCh, width, height, x0, y0, roiW, roiH, t, sigmas);
    schedule.lower(t, nCh);
  }
  return 1;
}

int ovsndn_8uC1IR(unsigned char* image, int width, int height, int x0, int y0, int roiW, int roiH, int threshold,
                  float sigma, int nPasses, int crossMedian) {
  if (!roiKeepsMargin(width, height, susanMaskRadius(sigma), x0, y0, roiW, roiH)) return 0;
  const std::size_t bytes = ovsn::imageBytes(width, height, 1);
  ovsn::Buffer<unsigned char> work = ovsn::allocBuffer<unsigned char>(bytes);
  // The copy supplies the windows in each pass and image carries the estimate, so an earlier pass
  // changes just the centre values that later passes compare against.
  std::memcpy(work.get(), image, bytes);
  if (crossMedian && roiH > 0) crossMedianRoi(work.get(), image, width, 1, x0, y0, roiW, roiH);
  const PassSchedule schedule(nPasses);
  for (int pass = 0; pass < schedule.count(); ++pass) {
    susan_smoothing_8uC1(work.get(), image, width, height, x0, y0, roiW, roiH, threshold, sigma);
    schedule.lower(&threshold, 1);
  }
  return 1;
}

int crossMedian3_8uC1(const unsigned char* src, unsigned char* dst, int step, int x0, int y0, int roiW, int roiH) {
  // No ROI check is made: the caller must leave one readable pixel on each side of the ROI. Both
  // images share the same row step, and they may not be the same buffer.
  crossMedianRoi(src, dst, step, 1, x0, y0, roiW, roiH);
  return 1;
}

int crossMedian3_8uPn(const unsigned char* src, unsigned char* dst, int width, int height, int y0, int firstPlane,
                      int nRows, int nPlanes) {
  // The size is signed because it is also used negated, to reach the previous plane.
  const std::ptrdiff_t planeSize = static_cast<std::ptrdiff_t>(width) * height;
  for (int p = firstPlane; p < firstPlane + nPlanes; ++p) {
    for (int y = y0; y < y0 + nRows; ++y) {
      const std::ptrdiff_t row = p * planeSize + static_cast<std::ptrdiff_t>(y) * width;
      // The medians run down the column and through the planes, not along the row, so the full
      // width can be filtered without side neighbours. Rows y0 - 1 and y0 + nRows must exist, as
      // must the planes before firstPlane and after the last one processed.
      for (int x = 0; x < width; ++x) {
        const unsigned char* s = src + row + x;
        const int c = s[0], u = s[-width], d = s[width], prev = s[-planeSize], next = s[planeSize];
        const int vmed = med3(u, c, d), pmed = med3(prev, c, next);
        // The direction with the smaller spread is taken, and a tie keeps the column median.
        dst[row + x] = static_cast<unsigned char>(sad3(vmed, u, c, d) > sad3(pmed, prev, c, next) ? pmed : vmed);
      }
    }
  }
  return 1;
}
