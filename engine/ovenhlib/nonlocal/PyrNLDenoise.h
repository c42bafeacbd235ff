// Band-by-band noise removal of a three-channel float image: each channel is split into the
// detail bands of a Gaussian pyramid, every band of the three channels is denoised jointly by
// the grey block-matching denoiser with the grey image's pyramid level as the matching guide,
// and the channels are rebuilt from their bands. A second entry measures each band's noise
// into the context. Nothing in the system calls this unit.
#pragma once

#include "ovenhlib/nonlocal/CImagePyramid.h"
#include "ovutils/containers/ovimg.h"

struct PyrNLContext {
  static constexpr int kMaxLevels = 8;
  // The estimate's diagonal offsets are defined for levels 0..5: at most 5 reductions.
  static constexpr int kMaxEstimatedLevel = 5;

  CImagePyramid* channelPyramids[3] = {};
  CImagePyramid* guidePyramid = nullptr;
  float guideUpper = 0.95f;  // the guide's mid-tone range (the estimate counts every pixel)
  float guideLower = 0.05f;
  int levels = 3;  // pyramid reductions, 1..5
  int nlGroup[kMaxLevels] = {4, 4, 3, 3, 2};
  int nlExclusion[kMaxLevels] = {2, 1, 1, 0, 0};
  int nlBlock[kMaxLevels] = {12, 8, 6, 4};
  int nlStep[kMaxLevels] = {5, 3, 2, 1};
  int nlSearch[kMaxLevels] = {64, 32, 24, 16};
  float reserved[2] = {2.0f, 3.0f};
  float channelStrength[3] = {1.6f, 1.3f, 1.6f};  // all below 0.1: denoisePyrNL does nothing
  float reservedFactors[kMaxLevels] = {1, 1, 1, 1, 1, 1, 1, 1};
  float levelFactor[kMaxLevels] = {1, 1, 1, 1, 1, 1, 1, 1};  // gain of a level's denoised bands
  float bandNoise[3][kMaxLevels] = {};                       // written by the estimate

  PyrNLContext();
  PyrNLContext(const PyrNLContext&) = delete;
  PyrNLContext& operator=(const PyrNLContext&) = delete;
  ~PyrNLContext() noexcept(false);
};

// Denoises the image in place: the channel pyramids (detail bands) and the guide's Gaussian
// pyramid are built, bands 0 .. levels - 1 denoised and scaled by their level factor, the
// channels collapsed back. 0 (also when every strength is below 0.1); 7, with the image
// unchanged, when estimateFirst asked for an estimate that found a band too small; 4, before
// anything is allocated, for a level count outside 1..5 or reaching past the filled tables (a
// block size, step or search window below 1). A band smaller than its search window is kept.
int denoisePyrNL(PyrNLContext& context, IMG3<float>& image, bool estimateFirst);

// The noise of every band 0 .. levels of the three channel pyramids as the last build left
// them: the median of the absolute diagonal differences, through an 8-bit histogram. 1; 0
// when a band minus its margin is under 16 pixels either way (later bands keep their values)
// or for a level count outside 1..5.
int estimateBandNoise(PyrNLContext& context);

// Builds the pyramids from the image as denoisePyrNL does and runs the estimate; 0 (4 for a
// level count outside 1..5). The image is not changed.
int estimateNoisePyrNL(PyrNLContext& context, IMG3<float>& image);
