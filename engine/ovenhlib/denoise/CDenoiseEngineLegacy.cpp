// The older generation of the denoise engine: CDenoiseEngine::runLegacy, the profile estimate,
// and the pass they share with the alternative engine.
#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/resize.h"
#include "imaging/stats.h"
#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovenhlib/denoise/DeblurLR.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/denoise/denoisepasses.h"

namespace denoisepasses {
namespace {

// Amounts must exceed these two limits; an amount exactly at the limit leaves its pass off.
constexpr float kSmoothingOn = 0.01f;
constexpr float kDeblurOn = 0.01f;
constexpr float kLumaRangeFloor = 0.005f;
constexpr float kChromaRangeFloor = 0.0053725503f;
// The value ranges of the colour twist's planes for RGB in 0..1.
constexpr float kChromaLo = -0.61176f, kChromaHi = 0.46275f;

// trunc(v) clamped to lo..hi; NaN gives lo.
int truncClamp(double v, int lo, int hi) {
  // The negated test also catches NaN. Both bounds are checked before the cast, because converting
  // an out-of-range double to int is undefined.
  if (!(v >= lo)) return lo;
  return v >= hi ? hi : static_cast<int>(v);
}

// The quartic rise of the smoothing range past a = 0.5.
float rangeRise(float a) {
  // Zero up to a = 0.5, and for NaN. At a = 0.75, f is 0.5 and the rise 0.02 * (0.5 + 0.25) =
  // 0.015; at a = 1 it reaches 0.1.
  if (!(a > 0.5f)) return 0.0f;
  const float f = 2.0f * (a - 0.5f);
  return 0.02f * (f + 4.0f * f * f * f * f);
}

int smoothingSpatial(float a) {
  // Rounds 10a + 8 to the nearest integer: a = 0.5 gives 13. The minimum of 3 matters only for
  // negative or NaN amounts.
  return std::max(3, truncClamp(static_cast<double>(10.0f * a + 8.0f) + 0.5, 0, 1 << 20));
}

void resizeInto(const GIMG<float>& src, GIMG<float>& dst, double factor) {
  dst.status = imaging::resizeCubic32fC1(src.data, src.step, {src.width, src.height}, dst.data, dst.step,
                                         {dst.width, dst.height}, factor, factor);
}

// The coarse pass of the older generation: the half-size luma (level 1, replaced) and both
// chroma planes at half size filtered together, matched on the luma and the chroma average.
// The chroma planes come back resized into exactly their own size.
void coarseWithChroma(CNLImDnCn& nl, GIMG<float>& level1, GIMG<float>& c1, GIMG<float>& c2, const LegacyControls& c,
                      const NoiseProfile& profile) {
  const int hw = level1.width, hh = level1.height;
  GIMG<float> c1Half(hw, hh), c2Half(hw, hh), guide(hw, hh), coarse(hw, hh), c1Out(hw, hh), c2Out(hw, hh);
  resizeInto(c1, c1Half, 0.5);
  resizeInto(c2, c2Half, 0.5);
  // The filter reads this copy while level1 receives the result, so input and output stay separate
  // images.
  coarse.status = copyWhole(level1, coarse);
  guide.status = copyWhole(c1Half, guide);
  guide.status = imaging::addInPlace(c2Half.data, c2Half.step, guide.data, guide.step, {hw, hh});
  // The sum of both chroma planes becomes their average times the weight: values 0.2 and 0.4 with
  // weight 2 give 0.6.
  imaging::mulC(0.5f * c.chromaGuideWeight, guide.data, guide.step, {hw, hh});
  const LumaPasses& l = c.luma;
  // The refine flag raises the coarse strength from 1.75 to 2 times nlStrength, and the coarse
  // sigma is used because these images are half size.
  nl.setParams(l.gainFloor, (l.refine ? 2.0f : 1.75f) * l.nlStrength, l.rampRatio, profile.sigmaCoarse, 1.5f, 0.03f,
               l.levelFactor, exclusion(l, l.sharpness), spectralSigma(l, 0.5f * l.sharpness));
  // Two planes steer the matching while three are filtered, so luma and chroma are averaged over
  // the same matched blocks.
  GIMG<float>* match[2] = {&coarse, &guide};
  GIMG<float>* src[3] = {&coarse, &c1Half, &c2Half};
  GIMG<float>* out[3] = {&level1, &c1Out, &c2Out};
  nl.denoise(2, match, &coarse, nullptr, 3, src, out);
  // Only the chroma returns to full size here; the filtered luma stays in level1 for the fine pass
  // to pick up.
  resizeInto(c1Out, c1, 2.0);
  resizeInto(c2Out, c2, 2.0);
}

void bilateral(GIMG<float>* const planes[], int count, float lo, float hi, const DenoiseBilateralSettings& s) {
  BilateralFilter filter;
  // One filter, sized by the first plane, serves all the planes passed, so they must have equal
  // size. If it cannot be initialised the planes stay unsmoothed.
  if (filter.init(planes[0]->width, planes[0]->height, lo, hi, s.spatialSampling, s.range, 0) != 0) return;
  for (int i = 0; i < count; ++i) filter.run(*planes[i], *planes[i], 0.0f);
}

}  // namespace

DenoiseBilateralSettings legacyLumaBilateral(float a, float sigmaFine, float spatialOverride, float rangeOverride) {
  // A positive spatial override wins even when the smoothing amount is zero. Left at -1, the range
  // override yields the floor. A spatial value below 1 truncates to 0, which the caller takes as
  // off.
  if (spatialOverride > 0) return {truncClamp(spatialOverride, 0, 1 << 20), std::max(kLumaRangeFloor, rangeOverride)};
  if (!(a > kSmoothingOn)) return {0, 0};
  // With a = 0.75 and sigmaFine 0.04, the spatial sampling is 16 and the range 0.015 + 0.015 =
  // 0.03.
  return {smoothingSpatial(a), std::max(kLumaRangeFloor, 0.5f * a * sigmaFine + rangeRise(a))};
}

DenoiseBilateralSettings legacyChromaBilateral(float a, float sigmaFine, float spatialOverride, float rangeOverride) {
  if (spatialOverride > 0) return {truncClamp(spatialOverride, 0, 1 << 20), std::max(kChromaRangeFloor, rangeOverride)};
  if (!(a > kSmoothingOn)) return {0, 0};
  // The 0.005 floor before the rise, the chroma floor after it.
  const float r = std::max(kLumaRangeFloor, 0.5f * a * sigmaFine) + rangeRise(a);
  // With a = 0.75 and sigmaFine 0.004, the product 0.0015 is lifted to 0.005 and the rise brings
  // it to 0.02; the luma formula would give 0.0165.
  return {smoothingSpatial(a), std::max(kChromaRangeFloor, r)};
}

void legacyRun(GIMG<float>* const planes[3], const NoiseProfile& profile, CNLImDnCn* nl, const LegacyControls& c,
               const LegacyOverrides& o) {
  GIMG<float> y = regionView(*planes[0]);
  GIMG<float> c1 = regionView(*planes[1]);
  GIMG<float> c2 = regionView(*planes[2]);
  // A snapshot of the luma before any pass, which the fine and refine passes receive beside the
  // filtered one. Once they are done it serves as the deblur's output buffer.
  GIMG<float> yOrig(y.width, y.height);
  yOrig.status = copyWhole(y, yOrig);

  if (nl && c.luma.nlStrength > kHighQualityStrength) {
    CImagePyramid pyramid;
    pyramid.build(y, 1, false);
    // This must precede the fine pass, which works from the pyramid whose level 1 is replaced
    // here.
    coarseWithChroma(*nl, *pyramid.level(1), c1, c2, c, profile);
    fineAndRefine(*nl, pyramid, y, yOrig, c.luma, profile);
  }

  if (c.deblurAmount > kDeblurOn) {
    const float sigma = 0.2f + c.deblurAmount;
    // A count of 0 or more goes through unchanged, and 0 lets the deblur choose. A negative one is
    // derived: amount 0.55 gives sigma 0.75, so scale 1 yields 7 iterations and scale 10 is capped
    // at 35.
    const int iterations =
        c.deblurIterations >= 0 ? c.deblurIterations : truncClamp(10.0f * c.deblurIterationScale * sigma, 3, 35);
    DeblurLR deblur;
    deblur.Setup(sigma, iterations, -1.0f);
    // The deblur writes to a second image because it still needs its source for the border
    // afterwards; the result is then copied back.
    deblur.run(y, yOrig);
    y.status = copyWhole(yOrig, y);
  }

  const DenoiseBilateralSettings luma =
      legacyLumaBilateral(c.lumaSmoothing, profile.sigmaFine, o.lumaSpatial, o.lumaRange);
  // Zero spatial sampling is the settings functions' sign for a pass that is off.
  if (luma.spatialSampling > 0) {
    GIMG<float>* p[1] = {&y};
    bilateral(p, 1, 0.0f, 1.0f, luma);
  }
  const DenoiseBilateralSettings chroma =
      legacyChromaBilateral(c.chromaSmoothing, profile.sigmaFine, o.chromaSpatial, o.chromaRange);
  if (chroma.spatialSampling > 0) {
    GIMG<float>* p[2] = {&c1, &c2};
    bilateral(p, 2, kChromaLo, kChromaHi, chroma);
  }
}

// The estimate of both engines: the half-size level's mean as both levels, the median-residual
// sigmas and ratios of the full- and half-size levels, the sigmas raised by half.
int estimateProfileOf(const GIMG<float>& plane, NoiseProfile& out) {
  CImagePyramid pyramid;
  GIMG<float> view = regionView(plane);
  pyramid.build(view, 1, false);
  const GIMG<float>& level1 = *pyramid.level(1);
  double mean = 0;
  imaging::mean(level1.data, level1.step, {level1.width, level1.height}, &mean);
  out.levelFine = out.levelCoarse = static_cast<float>(mean);
  // The zeros remain as sigma and ratio if an estimator writes nothing.
  float fine[2] = {0, 0}, coarse[2] = {0, 0};
  NoiseEstbyMedf fineEstimator, coarseEstimator;
  fineEstimator.estimate(pyramid.level(0), fine);
  coarseEstimator.estimate(pyramid.level(1), coarse);
  // Only the sigmas are raised, 0.02 becoming 0.03; the ratios are stored as estimated.
  out.sigmaFine = 1.5f * fine[0];
  out.ratioFine = fine[1];
  out.sigmaCoarse = 1.5f * coarse[0];
  out.ratioCoarse = coarse[1];
  return 1;
}

}  // namespace denoisepasses

int CDenoiseEngine::runLegacy(GIMG<float>* const planes[3], float gainFloor, float nlStrength, float sharpness,
                              float rampRatio, float levelFactor, float chromaGuideWeight, float deblurAmount,
                              float deblurIterationScale, float lumaSmoothing, float chromaSmoothing) {
  // Checked before the controls are recorded, so a refused call leaves the engine's fields as they
  // were.
  if (!denoisepasses::runnable(planes, searchSize)) return 4;
  lastStrength = nlStrength;
  lastRampRatio = rampRatio;
  lastLevelFactor = levelFactor;
  const denoisepasses::LegacyControls c{{gainFloor, nlStrength, rampRatio, levelFactor, sharpness, refine, 1.0f, false},
                                        chromaGuideWeight,
                                        deblurAmount,
                                        -1,
                                        deblurIterationScale,
                                        lumaSmoothing,
                                        chromaSmoothing};
  // Any raise while the denoiser is being made happens before a plane is touched.
  CNLImDnCn* nl = nlStrength > denoisepasses::kHighQualityStrength ? &matchDenoiser() : nullptr;
  denoisepasses::legacyRun(planes, profile, nl, c,
                           {lumaSpatialOverride, lumaRangeOverride, chromaSpatialOverride, chromaRangeOverride});
  return 0;
}

int CDenoiseEngine::estimateProfile(const GIMG<float>& plane, NoiseProfile& out) {
  return denoisepasses::estimateProfileOf(plane, out);
}
