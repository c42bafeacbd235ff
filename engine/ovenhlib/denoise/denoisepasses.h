// Shared inside the denoise engines (the current one, its older pass and the alternative
// engine): the luma non-local-means passes after the coarse one, and the making of the
// block-matching denoiser. Not a public interface.
#pragma once

#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovenhlib/nonlocal/CImagePyramid.h"
#include "ovenhlib/nonlocal/NLImDnCn.h"
#include "ovutils/containers/ovimg.h"

namespace denoisepasses {

// nlStrength above it takes the high-quality path.
inline constexpr float kHighQualityStrength = 0.009f;

// A set-up engine (searchSize > 0) can run on the planes: three of one region size, at least
// the search window in both directions.
bool runnable(GIMG<float>* const planes[3], int searchSize);

// The controls of the luma passes.
struct LumaPasses {
  float gainFloor, nlStrength, rampRatio, levelFactor, sharpness;
  bool refine;
  float fineRatio;  // further factor of the fine and refine strengths (1 but in the alternative engine)
  bool plain;       // exclusion radius 1 and no spectral emphasis in every pass
};

// Exclusion radius and spectral sigma of a pass for the radius argument x and sigma s.
int exclusion(const LumaPasses& c, float x);
float spectralSigma(const LumaPasses& c, float s);

// After the coarse pass replaced the pyramid's level 1 by its denoised version: the fine pass
// on the detail band (matched on y extended to level 0), the recombination into y, and with
// `refine` the pilot-guided pass on the noisy luma yOrig.
void fineAndRefine(CNLImDnCn& nl, CImagePyramid& pyramid, GIMG<float>& y, const GIMG<float>& yOrig, const LumaPasses& c,
                   const NoiseProfile& profile);

// A block-matching denoiser of the geometry (exclusion 2), both reference-block steps set to
// the geometry's step, or the block width less 1 when the step exceeds it.
CNLImDnCn* makeMatchDenoiser(const DenoiseMatchGeometry& g);

// The older generation's controls and the override fields its caller may set.
struct LegacyControls {
  LumaPasses luma;
  float chromaGuideWeight, deblurAmount;
  int deblurIterations;  // below 0: trunc(10 deblurIterationScale sigma) clamped to 3..35
  float deblurIterationScale, lumaSmoothing, chromaSmoothing;
};
struct LegacyOverrides {
  float lumaSpatial, lumaRange, chromaSpatial, chromaRange;
};

// The older pass on {Y, C1, C2} (regions of equal size, Y at least `searchSize` both ways):
// with nlStrength above 0.009 the coarse pass filters the half-size luma and both chroma
// planes together (nl must then be given), then fineAndRefine; a deblur of the luma; the
// luma and chroma bilateral passes over fixed value ranges. No wavelet chroma pass.
void legacyRun(GIMG<float>* const planes[3], const NoiseProfile& profile, CNLImDnCn* nl, const LegacyControls& c,
               const LegacyOverrides& o);

// The profile estimate of both engines: the half-size level's mean as both levels, the
// median-residual sigmas (raised by half) and ratios of the full- and half-size levels. 1.
int estimateProfileOf(const GIMG<float>& plane, NoiseProfile& out);

// Bilateral settings of the older luma and chroma passes for a smoothing amount a (used when
// a > 0.01) or an override spatial sampling (used when above 0); spatial 0 when neither.
DenoiseBilateralSettings legacyLumaBilateral(float a, float sigmaFine, float spatialOverride, float rangeOverride);
DenoiseBilateralSettings legacyChromaBilateral(float a, float sigmaFine, float spatialOverride, float rangeOverride);

}  // namespace denoisepasses
