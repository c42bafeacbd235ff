// The alternative engine of the older generation, and the small separable Gaussian filter of
// its unit. The engine is the older pass of CDenoiseEngine::runLegacy with its own fields and
// geometry: one control fewer (the deblur picks its own iteration count), exclusion radius 1
// and no spectral emphasis in every non-local-means pass, a factor on the fine and refine
// strengths, and search windows of 24 and 32 where the current engine has 32 and 48. It holds
// no wavelet denoisers. Nothing in the system calls either class.
#pragma once

#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovenhlib/nonlocal/NLImDnCn.h"
#include "ovilumeno40.h"
#include "ovutils/containers/ovimg.h"

class CDenoiseEngineAlt {
 public:
  NoiseProfile profile{};
  CNLImDnCn* nlDenoiser = nullptr;  // dropped by every setup, made by the first pass that needs it
  float lastStrength = 1.2f;
  float lastLevelFactor = 1.5f;
  float lastRampRatio = 3.0f;
  int blockSize = 0;
  int step = 4;
  int searchSize = 0;
  int maxStack = 0;
  bool refine = true;
  bool mode = false;
  float lumaSpatialOverride = -1.0f;
  float lumaRangeOverride = -1.0f;
  float chromaSpatialOverride = -1.0f;
  float chromaRangeOverride = -1.0f;

  CDenoiseEngineAlt() = default;
  CDenoiseEngineAlt(const CDenoiseEngineAlt&) = delete;
  CDenoiseEngineAlt& operator=(const CDenoiseEngineAlt&) = delete;
  ~CDenoiseEngineAlt() noexcept(false);

  // As CDenoiseEngine::setup, with geometry matchGeometry. Returns 0.
  int setup(const NoiseProfile& profile, bool mode, bool refine);
  // The older pass with this engine's differences; 0, or 4 with nothing changed for planes of
  // unequal regions, smaller than the search window or before a setup.
  int run(GIMG<float>* const planes[3], float gainFloor, float nlStrength, float fineStrengthRatio, float rampRatio,
          float levelFactor, float chromaGuideWeight, float deblurAmount, float lumaSmoothing, float chromaSmoothing);

  // As CDenoiseEngine's.
  static int estimateProfile(const GIMG<float>& plane, NoiseProfile& out);
  static int estimateNoiseWithRatio(const GIMG<float>& plane, float out[2]);

  // CDenoiseEngine::matchGeometry with the row of refine 1 and mode 1 changed: (8, 8, 4, 24)
  // below 30/255, (12, 12, 6, 32) below 45/255, else (12, 16, 8, 48).
  static DenoiseMatchGeometry matchGeometry(const NoiseProfile& profile, bool mode, bool refine);
};

// A normalised Gaussian kernel of odd or even length applied along rows and columns.
class SepGaussKernel {
 public:
  int length = 0;
  float* taps = nullptr;  // length + 10 floats from the signal allocator

  SepGaussKernel() = default;
  SepGaussKernel(const SepGaussKernel&) = delete;
  SepGaussKernel& operator=(const SepGaussKernel&) = delete;
  ~SepGaussKernel();

  // taps[i] = exp(-0.5 (i - length/2)^2 / sigma^2) normalised to sum 1. 0; 4 with nothing
  // changed for a length outside 3..512; raises 20 when the taps cannot be allocated.
  int setup(int length, float sigma);
  // src filtered into dst over src's size, the taps as row and column kernel, the edges
  // mirrored (border mode 2). Returns 0; 2 with nothing written for a dst narrower or lower
  // than src.
  int apply(const GIMG<float>& src, GIMG<float>& dst);
};
