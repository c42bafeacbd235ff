/*
 * Sharpens or softens a float plane by scaling its difference from a Gaussian blur. Two framed
 * work images take turns: columns are filtered from the first into the second, then rows from the
 * second back into the first. Both passes read three elements beyond the area, so the frame is
 * refilled before each, once the bands of the previous step are done.
 */
#include "ovenhlib/tone/Unsharpen.h"

#include <cmath>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/filter.h"
#include "ovutils/blockproc/rowbands.h"
#include "ovutils/filters/borders.h"

namespace {

constexpr int kTaps = 7;
constexpr int kHalf = kTaps / 2;

// Normalised Gaussian taps for offsets -3..3, all in single precision.
void gaussTaps(float sigma, float taps[kTaps]) {
  const float d = 2 * sigma * sigma + 1e-8f;
  float sum = 0;
  for (int j = 0; j < kTaps; ++j) {
    const float o = static_cast<float>(j - kHalf);
    taps[j] = std::exp(-(o * o) / d);
    sum += taps[j];
  }
  for (int j = 0; j < kTaps; ++j) taps[j] /= sum;
}

// The inner element (x, y) of a work image whose inner area starts at (3, 3).
float* inner(const GIMG<float>& img, int y) { return img.row(y + kHalf) + kHalf; }

void replicateFrame(GIMG<float>& img) {
  borderReplicate_32f(img.data, img.step, img.width, img.height, kHalf, kHalf, kHalf, kHalf);
}

}  // namespace

int Unsharpen::proc(GIMG<float>& plane) const {
  // Written as negated comparisons, the test also returns early when amount or sigma is NaN.
  if (!(std::fabs(static_cast<double>(amount - 1.0f)) > 0.001) || !(sigma > 0.4f)) return 0;
  float taps[kTaps];
  gaussTaps(sigma, taps);

  const int w = plane.roiWidth, h = plane.roiHeight;
  GIMG<float> a(w + 2 * kHalf, h + 2 * kHalf), b(w + 2 * kHalf, h + 2 * kHalf);
  const float k = amount;
  forRowBands(h, w, [&](int y0, int rows) {
    imaging::copy(plane.roiRow(y0), plane.step, inner(a, y0), a.step, {w, rows});
  });
  replicateFrame(a);
  forRowBands(h, w, [&](int y0, int rows) {
    imaging::filterColumn(inner(a, y0), a.step, inner(b, y0), b.step, {w, rows}, taps, kTaps, kHalf);
  });
  replicateFrame(b);
  // The row filter needs no neighbouring rows, so each band runs through to the end; b takes the
  // difference only after its rows are filtered. Plane 0.6, blur 0.5 and amount 1.5 give 0.5 +
  // 0.15 = 0.65.
  forRowBands(h, w, [&](int y0, int rows) {
    const imaging::Size band{w, rows};
    float* blur = inner(a, y0);
    float* diff = inner(b, y0);
    float* p = plane.roiRow(y0);
    imaging::filterRow(inner(b, y0), b.step, blur, a.step, band, taps, kTaps, kHalf);
    imaging::sub(p, plane.step, blur, a.step, diff, b.step, band);
    imaging::mulC(k, diff, b.step, band);
    imaging::addInPlace(diff, b.step, blur, a.step, band);
    imaging::copy(blur, a.step, p, plane.step, band);
  });
  return 0;
}
