/*
 * Runs the shared older-generation denoise pass with this engine's own geometry and fixed control
 * values, and filters images with a separable Gaussian. The engine needs setup first: it stores
 * the profile and derives the geometry, whose search size decides which planes run accepts. The
 * block-matching denoiser is built from that geometry on demand and then reused from tile to tile.
 * The Gaussian filter likewise needs its own setup before apply.
 */
#include "ovenhlib/denoise/CDenoiseEngineAlt.h"

#include <utility>

#include "imaging/alloc.h"
#include "ovenhlib/denoise/denoisepasses.h"
#include "ovutils/filters/gaussfilter.h"
#include "ovutils/filters/sepfilterpipeline.h"

CDenoiseEngineAlt::~CDenoiseEngineAlt() noexcept(false) { delete std::exchange(nlDenoiser, nullptr); }

int CDenoiseEngineAlt::setup(const NoiseProfile& p, bool modeFlag, bool refineFlag) {
  // The field is nulled before the delete, so a destructor that raises cannot leave a dangling
  // pointer behind. The old denoiser was built for the old geometry and must not outlive it.
  delete std::exchange(nlDenoiser, nullptr);
  profile = p;
  mode = modeFlag;
  refine = refineFlag;
  const DenoiseMatchGeometry g = matchGeometry(p, mode, refine);
  maxStack = g.maxStack;
  blockSize = g.blockSize;
  step = g.step;
  searchSize = g.searchSize;
  return 0;
}

int CDenoiseEngineAlt::run(GIMG<float>* const planes[3], float gainFloor, float nlStrength, float fineStrengthRatio,
                           float rampRatio, float levelFactor, float chromaGuideWeight, float deblurAmount,
                           float lumaSmoothing, float chromaSmoothing) {
  if (!denoisepasses::runnable(planes, searchSize)) return 4;
  lastStrength = nlStrength;
  lastRampRatio = rampRatio;
  lastLevelFactor = levelFactor;
  // No sharpness control: the radius argument 1 keeps every pass's exclusion at 1 anyway.
  const denoisepasses::LegacyControls c{
      {gainFloor, nlStrength, rampRatio, levelFactor, 1.0f, refine, fineStrengthRatio, true},
      chromaGuideWeight,
      deblurAmount,
      0,  // the deblur chooses its iteration count by sigma
      0,
      lumaSmoothing,
      chromaSmoothing};
  if (nlStrength > denoisepasses::kHighQualityStrength && !nlDenoiser)
    nlDenoiser = denoisepasses::makeMatchDenoiser({maxStack, blockSize, step, searchSize});
  // The strength is tested again because a denoiser made for an earlier, stronger run may still
  // exist; a weak run has to pass null all the same.
  denoisepasses::legacyRun(planes, profile, nlStrength > denoisepasses::kHighQualityStrength ? nlDenoiser : nullptr, c,
                           {lumaSpatialOverride, lumaRangeOverride, chromaSpatialOverride, chromaRangeOverride});
  return 0;
}

int CDenoiseEngineAlt::estimateProfile(const GIMG<float>& plane, NoiseProfile& out) {
  return denoisepasses::estimateProfileOf(plane, out);
}

int CDenoiseEngineAlt::estimateNoiseWithRatio(const GIMG<float>& plane, float out[2]) {
  return CDenoiseEngine::estimateNoiseWithRatio(plane, out);
}

DenoiseMatchGeometry CDenoiseEngineAlt::matchGeometry(const NoiseProfile& p, bool mode, bool refine) {
  if (!(refine && mode)) return CDenoiseEngine::matchGeometry(p, mode, refine);
  // With sigmaFine 0.05 and levelFine 0.25, x is 0.1, below 30/255 (about 0.118), giving the 24
  // window; levelFine 0.2 gives 0.125 and the 32 window.
  const float x = p.levelFine > 0.5f ? p.sigmaFine : 0.5f * p.sigmaFine / p.levelFine;
  if (x < 30.0f / 255.0f) return {8, 8, 4, 24};
  return x < 45.0f / 255.0f ? DenoiseMatchGeometry{12, 12, 6, 32} : DenoiseMatchGeometry{12, 16, 8, 48};
}

SepGaussKernel::~SepGaussKernel() { imaging::freeBytes(reinterpret_cast<unsigned char*>(taps)); }

int SepGaussKernel::setup(int n, float sigma) {
  if (n < 3 || n > 512) return 4;
  // The length is checked before this point, so a refused length keeps the previous kernel.
  // Pointer and length are cleared before allocating, so a failed allocation leaves an empty
  // filter.
  imaging::freeBytes(reinterpret_cast<unsigned char*>(std::exchange(taps, nullptr)));
  length = 0;
  taps = reinterpret_cast<float*>(imaging::allocBytes((static_cast<std::size_t>(n) + 10) * sizeof(float)));
  if (!taps) throw static_cast<int>(errKernelAlloc);
  length = n;
  computeGaussFilter(taps, n, sigma);
  return 0;
}

int SepGaussKernel::apply(const GIMG<float>& src, GIMG<float>& dst) {
  // The filter writes src's whole extent into dst.
  if (dst.width < src.width || dst.height < src.height) return 2;
  sepFilterPipeline_32f(src.data, src.step, dst.data, dst.step, src.width, src.height, taps, length, taps, length, 2,
                        0.0f);
  return 0;
}
