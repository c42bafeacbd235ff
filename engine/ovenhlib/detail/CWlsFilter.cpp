/*
 * Smooths a plane by solving one sparse linear system with an unknown per pixel, where neighbours
 * are tied strongly if the guide is flat between them and weakly across its edges. The wlsSmooth
 * method clamps the planes, fits the buffers and copies the regions into packed double arrays;
 * wlsBuildSystem turns the guide into weights, stores the matrix and calls the solver, and the
 * solution is then copied back. The weights live in the block that the solver later uses as its
 * work memory, so they must be in the matrix before the solve starts.
 */
#include "ovenhlib/detail/CWlsFilter.h"

#include <climits>
#include <cmath>

#include "imaging/threshold.h"
#include "mathkernel/mathkernel.h"
#include "ovenhlib/detail/pcgsolver.h"

namespace {

constexpr int kAllocFailure = 120;
constexpr double kSolveTolerance = 1e-5;

void clampUnit(GIMG<float>* p) {
  const imaging::Size roi{p->roiWidth, p->roiHeight};
  p->status = imaging::thresholdLT(p->roi, p->step, roi, 0.0f);
  p->status = imaging::thresholdGT(p->roi, p->step, roi, 1.0f);
}

template <class T>
T* allocArray(std::size_t count) {
  return static_cast<T*>(mathkernel::alignedAlloc(count * sizeof(T)));
}

// Couplings between samples `a` and `b` (n each) into `out`: -lambda / (|b - a|^alpha + eps),
// with `scratch` for the intermediate steps.
void couplings(int n, const double* a, const double* b, double lambda, double alpha, double eps, double* scratch,
               double* out) {
  mathkernel::vSub(n, b, a, scratch);
  mathkernel::vAbs(n, scratch, scratch);
  mathkernel::vPowx(n, scratch, alpha, scratch);
  // Keeps the divisor above zero where neighbours are equal. With alpha = 1, equal samples give
  // about -10000 lambda, while a difference of 0.5 gives about -2 lambda.
  for (int i = 0; i < n; ++i) scratch[i] += eps;
  for (int i = 0; i < n; ++i) out[i] = -lambda;
  mathkernel::vDiv(n, out, scratch, out);
}

}  // namespace

CWlsFilter::CWlsFilter() : eps(static_cast<double>(1e-4f)) {}

CWlsFilter::~CWlsFilter() { release(); }

void CWlsFilter::release() {
  for (double** p : {&rhsBuffer, &solutionBuffer, &guideBuffer, &workBlock, &csrValues}) {
    mathkernel::alignedFree(*p);
    *p = nullptr;
  }
  mathkernel::alignedFree(csrRowIndex);
  mathkernel::alignedFree(csrColumns);
  csrRowIndex = csrColumns = nullptr;
  // These point into workBlock, which is already freed, so they are cleared and not freed
  // themselves.
  downWeights = rightWeights = diagonal = nullptr;
  // A zero size makes the next wlsResize allocate again, also after a failed attempt.
  gridWidth = gridHeight = pixelCount = csrCapacity = 0;
}

void CWlsFilter::wlsResize(int width, int height) {
  if ((width == gridWidth && height == gridHeight) || width <= 0 || height <= 0) return;
  release();
  // The compressed rows index with int: 4n must stay representable.
  const long long n = static_cast<long long>(width) * height;
  if (n > INT_MAX / 4) throw kAllocFailure;
  const std::size_t un = static_cast<std::size_t>(n);
  rhsBuffer = allocArray<double>(un);
  solutionBuffer = allocArray<double>(un);
  guideBuffer = allocArray<double>(un);
  workBlock = allocArray<double>(4 * un);
  // The matrix is symmetric and its upper triangle alone is stored: at most the diagonal, the
  // right and the lower neighbour per pixel, hence 3n.
  csrValues = allocArray<double>(3 * un);
  csrRowIndex = allocArray<int>(un + 1);
  csrColumns = allocArray<int>(3 * un);
  if (!rhsBuffer || !solutionBuffer || !guideBuffer || !workBlock || !csrValues || !csrRowIndex || !csrColumns) {
    release();
    throw kAllocFailure;
  }
  rightWeights = workBlock;
  downWeights = workBlock + un;
  diagonal = workBlock + 2 * un;
  gridWidth = width;
  gridHeight = height;
  pixelCount = static_cast<int>(n);
  csrCapacity = static_cast<int>(3 * n);
}

int CWlsFilter::wlsBuildSystem(int w, int h, double lambda, double alpha, int maxIter) {
  const int n = w * h;
  const double* g = guideBuffer;
  // The loops below skip the last row's down weights and the last column's right weights. These
  // must be zero, as the diagonal and the matrix rows read them too.
  for (int k = 0; k < n; ++k) rightWeights[k] = downWeights[k] = 0.0;
  for (int y = 0; y + 1 < h; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * w;
    // The diagonal array is free until its real values are set below, so it serves as scratch
    // here.
    couplings(w, g + o, g + o + w, lambda, alpha, eps, diagonal, downWeights + o);
  }
  for (int y = 0; y < h; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * w;
    couplings(w - 1, g + o, g + o + 1, lambda, alpha, eps, diagonal, rightWeights + o);
  }
  // Each diagonal entry is 1 minus the pixel's up to four couplings. As these are negative for a
  // positive lambda, every full matrix row sums to 1 and the diagonal dominates, which keeps the
  // matrix positive definite as conjugate gradients require.
  for (int k = 0; k < n; ++k) diagonal[k] = 1.0;
  mathkernel::vSub(n, diagonal, rightWeights, diagonal);
  mathkernel::vSub(n, diagonal, downWeights, diagonal);
  // Left and upper neighbours: their couplings are stored at the neighbour's own index, k - 1 and
  // k - w.
  mathkernel::vSub(n - 1, diagonal + 1, rightWeights, diagonal + 1);
  mathkernel::vSub(n - w, diagonal + w, downWeights, diagonal + w);

  // Row starts and columns count from 1. A 2 x 2 image stores 3, 3, 2 and 1 entries, so the row
  // index becomes 1, 4, 7, 9, 10.
  int stored = 0;
  for (int k = 1; k <= n; ++k) {
    csrRowIndex[k - 1] = stored + 1;
    csrValues[stored] = diagonal[k - 1];
    csrColumns[stored++] = k;
    // The last pixel of an image row also gets this entry, with weight zero, so the pattern
    // depends on the size alone.
    if (k < n) {
      csrValues[stored] = rightWeights[k - 1];
      csrColumns[stored++] = k + 1;
    }
    if (k + w <= n) {
      csrValues[stored] = downWeights[k - 1];
      csrColumns[stored++] = k + w;
    }
  }
  csrRowIndex[n] = stored + 1;
  solvePCG(n, csrValues, csrRowIndex, csrColumns, rhsBuffer, solutionBuffer, workBlock, maxIter, kSolveTolerance);
  return 1;
}

int CWlsFilter::wlsSmooth(GIMG<float>* input, GIMG<float>* result, GIMG<float>* guide, float lambda, float alpha,
                          bool logGuide, int maxIter) {
  const int w = input->roiWidth, h = input->roiHeight;
  // Smaller companions would be read and written past their regions.
  if (result->roiWidth < w || result->roiHeight < h || guide->roiWidth < w || guide->roiHeight < h) return 0;
  clampUnit(input);
  clampUnit(result);
  clampUnit(guide);
  if (w != gridWidth || h != gridHeight) wlsResize(w, h);
  // The three planes have already been clamped when this returns 0.
  if (maxIter <= 0 || w <= 0 || h <= 0) return 0;
  if (logGuide) {
    for (int y = 0; y < h; ++y) {
      float* r = guide->roiRow(y);
      // Maps 0..1 to about -2.30..-0.11, so equal steps count for more in dark areas; the offset
      // keeps the logarithm finite at 0. The caller's guide is overwritten.
      for (int x = 0; x < w; ++x) r[x] = std::log(r[x] * 0.8f + 0.1f);
    }
  }
  for (int y = 0; y < h; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * w;
    const float* in = input->roiRow(y);
    const float* res = result->roiRow(y);
    const float* gd = guide->roiRow(y);
    for (int x = 0; x < w; ++x) {
      rhsBuffer[o + x] = in[x];
      solutionBuffer[o + x] = res[x];
      guideBuffer[o + x] = gd[x];
    }
  }
  wlsBuildSystem(w, h, lambda, alpha, maxIter);
  for (int y = 0; y < h; ++y) {
    const std::size_t o = static_cast<std::size_t>(y) * w;
    float* res = result->roiRow(y);
    for (int x = 0; x < w; ++x) res[x] = static_cast<float>(solutionBuffer[o + x]);
  }
  // An iterative solution stopped at a tolerance can stray slightly outside the range.
  clampUnit(result);
  return 1;
}
