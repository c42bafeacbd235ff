// Noise level of one float plane with values nominally in [0, 1], from the residual of a
// cross-shaped median: the median of the smoothed absolute residual over the pixels whose
// local level lies between a dark limit and the image mean. The result is a standard-
// deviation-like value on the plane's own scale (1.0 = full scale).
//
// The plane is read over its region of interest and is not modified. The work is done on
// 16-bit samples, the plane scaled so that 1.0 maps to 32767.
#pragma once

#include "ovutils/containers/ovimg.h"

class NoiseEstbyMedf {
 public:
  GIMG<short>* work0 = nullptr;  // scaled input, then the median of the absolute residual
  GIMG<short>* work1 = nullptr;  // median-filtered copy, then the absolute residual
  GIMG<short>* work2 = nullptr;  // median-filtered image, kept for the level masks
  float minLevel = 0.0f;         // minimum of the scaled plane / 32767
  float meanLevel = 0.0f;        // mean of the median-filtered scaled plane / 32767
  float sigma = 0.0f;            // the last estimate
  int maskSize = 5;              // 3 or 5: the first cross median of estNoise
  float medianFraction = 0.5f;   // fraction of the histogram count at which the median bin is taken
  float lowFraction = 0.1f;      // dark limit: this far from the minimum towards the mean
  float highFraction = 1.0f;     // bright limit: this times the mean

  // Smallest plane side: the cross medians need an interior inside a two-pixel frame.
  static constexpr int kMinSide = 5;

  NoiseEstbyMedf() = default;
  NoiseEstbyMedf(const NoiseEstbyMedf&) = delete;
  NoiseEstbyMedf& operator=(const NoiseEstbyMedf&) = delete;
  // Releases the work images; 103 when a guard row was damaged (not during unwinding).
  ~NoiseEstbyMedf() noexcept(false);

  // Keeps the work images when they already have this size, else replaces all three
  // (the containers' allocation codes 102, 112, 113 on failure).
  void resize(int width, int height);

  // The estimate, also stored in `sigma`; sets minLevel and meanLevel. -1.0 with nothing
  // else changed for a null plane or one narrower or lower than kMinSide (before any work
  // image is touched), or for a maskSize other than 3 or 5 (after the resize).
  float estNoise(GIMG<float>* plane);

  // out[0] = the 5x5 estimate, out[1] = ratioValue(s3 / (s5 + 1e-8)) with s3 the 3x3
  // estimate; maskSize is 5 afterwards. 1, or 0 with out untouched when estNoise refuses
  // the plane.
  int estimate(GIMG<float>* plane, float* out);

  // Block-minimum estimator: the smallest mean absolute difference of the signed residual
  // between 16x16 blocks two pixels apart diagonally, over blocks whose level lies in a
  // middle band; 1e-5 when no block qualifies (planes of side 36 or less). Stored in
  // `sigma`; sets minLevel and meanLevel; ignores maskSize. -1.0 for a refused plane as
  // estNoise.
  float estNoiseByBlocks(GIMG<float>* plane);

  // The ratio table of `estimate`: 0 above 0.88206, 1.5 below 0.25626, 0.5 down to 0.82103,
  // else linear between the knots (0.82103 -> 0.5, 0.72558 -> 0.6, ... 0.25626 -> 1.5).
  static float ratioValue(float ratio);

 private:
  // Steps shared by both estimators: work0 = the scaled plane, minLevel, work1 = its cross
  // median of size n inside the frame, work2 = a copy of work1. Returns the minimum.
  short scaleAndFilter(const GIMG<float>& plane, int n);
  void release();
};
