/*
 * Blurs a float image with a vertical and then a horizontal pass through one scratch image. The
 * vertical pass with its copied bands, or a plain copy when that pass is skipped, must fill the
 * whole scratch, because the second step reads it to write the plane back. Both kernel builders
 * take their taps from gaussTap: the blur uses the normalised float form, while the integer form
 * hands its caller the divisor.
 */
#include "ovutils/filters/gaussfilter.h"

#include <algorithm>
#include <cmath>

#include "imaging/copy.h"
#include "imaging/filter.h"

namespace {

constexpr int kMaxTaps = 17;

double gaussTap(int i, int n, float sigma) {
  const int d = i - n / 2;
  if (d == 0) return 1.0;  // also for sigma 0, where the quotient below is 0 / 0
  const double s2 = static_cast<float>(sigma * sigma);
  return std::exp(-0.5 * static_cast<double>(d) * d / s2);
}

// trunc(4 sigma) without overflow for huge sigmas; every length beyond 17 clamps to 17.
int quadrupleSigma(float sigma) { return static_cast<int>(std::min(4.0 * sigma, 64.0)); }

// The axes differ for the same sigma: 1.5 gives 6, hence 2 * 3 + 3 = 9 taps here but 6 | 1 = 7
// horizontally. Both results are odd, so each kernel has a centre tap.
int verticalLength(float sigma) { return std::clamp(2 * (quadrupleSigma(sigma) / 2) + 3, 5, kMaxTaps); }

int horizontalLength(float sigma) { return std::clamp(quadrupleSigma(sigma) | 1, 5, kMaxTaps); }

bool runs(float sigma) { return static_cast<double>(sigma) > 0.4; }

}  // namespace

void computeGaussFilter(float* taps, int n, float sigma) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    taps[i] = static_cast<float>(gaussTap(i, n, sigma));
    sum += taps[i];
  }
  for (int i = 0; i < n; ++i) taps[i] /= sum;
}

int computeGaussFilter(short* taps, int n, float sigma, int scale) {
  int sum = 0;
  for (int i = 0; i < n; ++i) {
    // With n = 3, sigma 1 and scale 16 the outer taps are 16 * 0.6065 = 9.7, stored as 9, so the
    // sum is 9 + 16 + 9 = 34.
    taps[i] = static_cast<short>(static_cast<int>(gaussTap(i, n, sigma) * static_cast<double>(scale)));
    sum += taps[i];
  }
  return sum;
}

int guassFilter(GIMG<float>& plane, float sigmaX, float sigmaY) {
  const bool vertical = runs(sigmaY), horizontal = runs(sigmaX);
  if (!vertical && !horizontal) return 0;
  const int w = plane.roiWidth, h = plane.roiHeight;
  const int ny = vertical ? verticalLength(sigmaY) : 0, nx = horizontal ? horizontalLength(sigmaX) : 0;
  const int hy = ny / 2, hx = nx / 2;
  if (w <= 0 || h <= 0 || (vertical && h <= 2 * hy) || (horizontal && w <= 2 * hx)) return 0;

  GIMG<float> t(w, h);
  const imaging::Size full{w, h};
  float taps[kMaxTaps];
  if (vertical) {
    computeGaussFilter(taps, ny, sigmaY);
    // The first filtered row is hy, so its window starts at row 0, and the last window ends at row
    // h - 1; the size test above leaves at least one such row.
    imaging::filterColumn(plane.roiRow(hy), plane.step, t.row(hy), t.step, imaging::Size{w, h - 2 * hy}, taps, ny, hy);
    imaging::copy(plane.roi, plane.step, t.data, t.step, imaging::Size{w, hy});
    imaging::copy(plane.roiRow(h - hy), plane.step, t.row(h - hy), t.step, imaging::Size{w, hy});
  } else {
    imaging::copy(plane.roi, plane.step, t.data, t.step, full);
  }
  if (horizontal) {
    computeGaussFilter(taps, nx, sigmaX);
    imaging::filterRow(t.data + hx, t.step, plane.roi + hx, plane.step, imaging::Size{w - 2 * hx, h}, taps, nx, hx);
    imaging::copy(t.data, t.step, plane.roi, plane.step, imaging::Size{hx, h});
    imaging::copy(t.data + (w - hx), t.step, plane.roi + (w - hx), plane.step, imaging::Size{hx, h});
  } else {
    plane.status = imaging::copy(t.data, t.step, plane.roi, plane.step, full);
  }
  return std::max(hy, hx);
}
