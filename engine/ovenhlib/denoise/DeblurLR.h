// Richardson-Lucy sharpening of one float plane with a small normalised Gaussian point-spread
// function. Used as construct, Setup(sigma, n, -1.0), run(src, dst), destroy: Setup arms the
// object with a kernel, run consumes it, so a second run needs a new Setup.
#pragma once

#include "imaging/deconv.h"
#include "ovutils/containers/ovimg.h"

class DeblurLR {
 public:
  float* kernel = nullptr;                 // kernelSize x kernelSize, row-major, sums to 1
  imaging::DeconvLRState* spec = nullptr;  // exists only inside run
  int kernelSize = 0;                      // 3, 5, 7 or 9; 0 when no kernel is held
  int iterations = 20;
  float threshold = 0.0001f;  // denominators below it leave their pixel alone
  float sigma = 0.0f;         // of the latest successful Setup; sets the edge band of run

  DeblurLR() = default;
  DeblurLR(const DeblurLR&) = delete;
  DeblurLR& operator=(const DeblurLR&) = delete;
  ~DeblurLR();

  // 0, or 4 with nothing changed when sigma is 0.01 or less (or NaN). Builds the kernel
  // (replacing one held before); iterations of 1 or more are used as given, else picked from
  // sigma (defaultIterations); a threshold of 0 or more replaces the stored one, a negative one
  // keeps it. Throws 108 when the kernel cannot be allocated.
  int Setup(float sigma, int iterations, float threshold);

  // Deconvolves src into dst (same size) with the armed kernel and copies the undeconvolved
  // edge band of src (4 to 8 pixels by sigma) over dst, then releases the kernel. Returns 0;
  // 4 when no kernel is armed, with dst receiving a copy of src so that a caller who copies
  // dst back loses nothing; 2 with nothing written when the two sizes differ. Throws 108 when
  // the deconvolution's work planes cannot be allocated (the kernel stays armed).
  int run(const GIMG<float>& src, GIMG<float>& dst);

  // kernelSize and the kernel for sigma, without the sigma check and without touching
  // iterations, threshold or sigma; a kernel held before is freed. Throws 108.
  void calGaussKernal(float sigma);

  // Stores and returns the iteration count picked from sigma: 5, 10, 15 or 20 at the kernel
  // size boundaries 0.6, 0.9 and 1.4.
  int defaultIterations(float sigma);

  // Frees the state and the kernel; 0.
  int release();
};
