/*
 * Sharpens a plane by Richardson-Lucy deconvolution with a Gaussian kernel. Setup builds the
 * kernel and fixes iterations and threshold; run uses them, restores the border from the source
 * and releases the kernel. Each run therefore needs a Setup before it, or it merely copies the
 * source and returns 4.
 */
#include "ovenhlib/denoise/DeblurLR.h"

#include <cmath>

#include "imaging/alloc.h"
#include "imaging/copy.h"
#include "ovutils/filters/borders.h"

namespace {

// The size boundaries are compared in double, so a float sigma just below a constant (0.9f,
// 1.4f) stays in the smaller class and one just above (0.6f) moves up.
int sizeClass(float sigma) {
  const double s = sigma;
  return s < 0.6 ? 0 : s < 0.9 ? 1 : s < 1.4 ? 2 : 3;
}

// The band that keeps the undeconvolved values, compared in single precision.
int edgeBand(float sigma) { return sigma < 0.65f ? 4 : sigma < 1.0f ? 5 : sigma < 1.5f ? 6 : 8; }

}  // namespace

DeblurLR::~DeblurLR() { release(); }

int DeblurLR::release() {
  imaging::deconvLRFree(spec);
  imaging::freeImage(kernel);
  spec = nullptr;
  kernel = nullptr;
  kernelSize = 0;
  return 0;
}

void DeblurLR::calGaussKernal(float s) {
  // Classes 0 to 3 give sides 3, 5, 7 and 9, so g[9] suffices. Sigma 0.7 gives a 5 x 5 kernel and,
  // by default, 10 iterations.
  const int n = 3 + 2 * sizeClass(s);
  imaging::freeImage(kernel);
  kernel = nullptr;
  kernelSize = 0;
  int step = 0;
  // Allocated as a single row so that the taps lie contiguously, without row padding.
  auto* k = static_cast<float*>(imaging::allocImage(n * n * static_cast<int>(sizeof(float)), 1, &step));
  if (!k) throw static_cast<int>(errSignalAlloc);
  double g[9];
  const int h = n / 2;
  for (int i = 0; i < n; ++i) g[i] = std::exp(-static_cast<double>((i - h) * (i - h)) / (2.0 * s * s));
  double sum = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) sum += g[j] * g[i];
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) k[j * n + i] = static_cast<float>(g[j] * g[i] / sum);
  kernel = k;
  kernelSize = n;
}

int DeblurLR::defaultIterations(float s) {
  iterations = 5 * (sizeClass(s) + 1);
  return iterations;
}

int DeblurLR::Setup(float s, int n, float t) {
  if (!(static_cast<double>(s) > 0.01)) return 4;
  calGaussKernal(s);
  if (n >= 1)
    iterations = n;
  else
    defaultIterations(s);
  // A negative threshold keeps the current one.
  if (t >= 0.0f) threshold = t;
  sigma = s;
  return 0;
}

int DeblurLR::run(const GIMG<float>& src, GIMG<float>& dst) {
  const int w = src.width, h = src.height;
  if (dst.width != w || dst.height != h) return 2;
  if (!kernel) {
    imaging::copy(src.data, src.step, dst.data, dst.step, {w, h});
    return 4;
  }
  // The working size grows by the kernel side less one: 100 x 80 with a 5 x 5 kernel needs 104 x
  // 84.
  const imaging::Size margin{w + kernelSize - 1, h + kernelSize - 1};
  if (imaging::deconvLRInit(&spec, kernel, kernelSize, margin, threshold) == imaging::errMemAlloc)
    throw static_cast<int>(errSignalAlloc);
  dst.status = imaging::deconvLR(src.data, src.step, dst.data, dst.step, {w, h}, iterations, spec);
  const int b = edgeBand(sigma);
  // Must follow the deconvolution, since it overwrites the outer band of the result with source
  // values.
  borderCopy_32f(src, dst, b, b, b, b);
  release();
  return 0;
}
