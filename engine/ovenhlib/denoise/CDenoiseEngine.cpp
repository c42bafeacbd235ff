/*
 * Denoises a luma plane and two chroma planes in place. setup stores the noise profile, derives
 * the match geometry and drops the match denoiser, which the next high quality run rebuilds. In
 * such a run the luma is cleaned at the coarse pyramid level, then in its fine band and optionally
 * once more against its own cleaned result, and the chroma pass takes the luma from before and
 * after. At lower strength only the bilateral smoothings and the deblur can act.
 */
#include "ovenhlib/denoise/CDenoiseEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovenhlib/denoise/DeblurLR.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/denoise/denoisepasses.h"
#include "ovenhlib/nonlocal/CImagePyramid.h"
#include "ovutils/blockproc/rowbands.h"
#include "ovutils/filters/borders.h"

using denoisepasses::LumaPasses;

namespace {

using denoisepasses::kHighQualityStrength;
constexpr float kSmoothingOn = 0.001f;
constexpr float kDeblurOn = 0.01f;
constexpr int kChromaLevels = 6;
constexpr int kMaxSampling = 1 << 20;  // a grid cell wider than any image: one cell

// Smallest and largest value of rows y0 .. y0+rows-1; NaN samples are passed over.
void rowsSpan(const GIMG<float>& p, int y0, int rows, float& lo, float& hi) {
  for (int y = y0; y < y0 + rows; ++y) {
    const float* r = p.row(y);
    float rlo = lo, rhi = hi;
    for (int x = 0; x < p.width; ++x) {
      rlo = r[x] < rlo ? r[x] : rlo;
      rhi = r[x] > rhi ? r[x] : rhi;
    }
    lo = rlo;
    hi = rhi;
  }
}

// Smallest and largest value of an image, by bands of rows on the worker threads. The bands
// are combined in row order with the same comparisons, so of equal extremes (0 and -0) the
// first in row order is kept, as a single pass keeps it.
void valueSpan(const GIMG<float>& p, float& lo, float& hi) {
  // Each band writes its own slot, so the workers need no lock. The start values are neutral: an
  // empty or all-NaN plane ends with lo = INFINITY and hi = -INFINITY.
  std::vector<std::pair<float, float>> bands((std::max(p.height, 0) + kRowBandRows - 1) / kRowBandRows,
                                             {INFINITY, -INFINITY});
  forRowBands(p.height, p.width, [&](int y0, int rows) {
    rowsSpan(p, y0, rows, bands[y0 / kRowBandRows].first, bands[y0 / kRowBandRows].second);
  });
  lo = INFINITY;
  hi = -INFINITY;
  for (const auto& [blo, bhi] : bands) {
    lo = blo < lo ? blo : lo;
    hi = bhi > hi ? bhi : hi;
  }
}

// A flat plane gives no grid (init refuses an empty range) and is left as it is, which is
// its smoothing.
void bilateralPass(GIMG<float>& plane, const DenoiseBilateralSettings& s) {
  float lo, hi;
  valueSpan(plane, lo, hi);
  BilateralFilter filter;
  // The floor of span / 240 limits the grid to about 240 range bins, below kMaxRangeCells with
  // room for padding. A span of 1 with range 0.001 is sampled at 0.0042.
  if (filter.init(plane.width, plane.height, lo, hi, s.spatialSampling, std::max((hi - lo) / 240.0f, s.range), 0) == 0)
    filter.run(plane, plane, 0.0f);
}

// 0.01 a, with a cubic rise past a = 0.5.
float highQualityRange(float a) {
  float r = 0.01f * a;
  if (a > 0.5f) {
    // The extra term starts from 0 at a = 0.5, so the curve has no jump; a = 0.75 gives 0.0075 +
    // 0.01 = 0.0175 and a = 1 gives 0.06.
    const float f = 2.0f * (a - 0.5f);
    r += 0.01f * (f + 4.0f * f * f * f);
  }
  return r;
}

// trunc(v) clamped to lo..hi; NaN gives lo.
int truncClamp(double v, int lo, int hi) {
  // The negated test catches NaN, and clamping before the cast avoids converting a value that int
  // cannot hold, which is undefined.
  if (!(v >= lo)) return lo;
  return v >= hi ? hi : static_cast<int>(v);
}

}  // namespace

CDenoiseEngine::CDenoiseEngine() {
  crDenoiser = new CDTDWT2dDnCR();
  try {
    cbcrDenoiser = new CDTDWT2dDnCbCr();
  } catch (...) {
    // An object whose constructor raises gets no destructor call, so the first unit is freed here.
    delete crDenoiser;
    throw;
  }
}

CDenoiseEngine::~CDenoiseEngine() noexcept(false) {
  // Every owned unit is released even when one of them raises; the first raise is passed on.
  CNLImDnCn* nl = nlDenoiser;
  CDTDWT2dDnCR* cr = crDenoiser;
  CDTDWT2dDnCbCr* cbcr = cbcrDenoiser;
  nlDenoiser = nullptr;
  crDenoiser = nullptr;
  cbcrDenoiser = nullptr;
  try {
    delete nl;
  } catch (...) {
    delete cr;
    delete cbcr;
    throw;
  }
  try {
    delete cr;
  } catch (...) {
    delete cbcr;
    throw;
  }
  delete cbcr;
}

int CDenoiseEngine::setup(const NoiseProfile& p, bool modeFlag, bool refineFlag) {
  CNLImDnCn* old = nlDenoiser;
  // Cleared before the delete, so a raising destructor leaves no dangling pointer and the old
  // settings stay in place.
  nlDenoiser = nullptr;
  delete old;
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

CNLImDnCn& CDenoiseEngine::matchDenoiser() {
  // Built on first use and kept for later runs until setup drops it; the engine keeps ownership.
  if (!nlDenoiser) nlDenoiser = denoisepasses::makeMatchDenoiser({maxStack, blockSize, step, searchSize});
  return *nlDenoiser;
}

int CDenoiseEngine::run(GIMG<float>* const planes[3], float gainFloor, float nlStrength, float sharpness,
                        float rampRatio, float levelFactor, float deblurAmount, float lumaSmoothing,
                        float lumaThresholdAmount, float chroma1ThresholdAmount, float chroma2ThresholdAmount,
                        float /*spare*/, float chromaSmoothing) {
  if (!denoisepasses::runnable(planes, searchSize)) return 4;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;

  lastStrength = nlStrength;
  lastRampRatio = rampRatio;
  lastLevelFactor = levelFactor;
  const bool highQuality = nlStrength > kHighQualityStrength;

  GIMG<float> y = regionView(*planes[0]);
  GIMG<float> c1 = regionView(*planes[1]);
  GIMG<float> c2 = regionView(*planes[2]);
  // The noisy luma, for the chroma pass and the deblur; the fast path needs neither and
  // keeps a single sample in its place.
  const bool sharpenBack = deblurAmount > kDeblurOn;
  const bool keep = highQuality || sharpenBack;
  GIMG<float> yOrig(keep ? w : 1, keep ? h : 1);
  if (keep) yOrig.status = copyWhole(y, yOrig);

  if (highQuality) {
    CNLImDnCn& nl = matchDenoiser();
    const LumaPasses passes{gainFloor, nlStrength, rampRatio, levelFactor, sharpness, refine, 1.0f, false};
    CImagePyramid pyramid;
    pyramid.build(y, 1, false);
    GIMG<float>& level1 = *pyramid.level(1);
    {
      // The denoiser's output goes into level1, so its input has to be a separate copy.
      GIMG<float> coarse(level1.width, level1.height);
      coarse.status = copyWhole(level1, coarse);
      nl.setParams(gainFloor, (refine ? 2.0f : 1.75f) * nlStrength, rampRatio, profile.sigmaCoarse, 1.5f, 0.03f,
                   levelFactor, exclusionRadius(sharpness), 0.5f * sharpness);
      GIMG<float>* match[1] = {&coarse};
      GIMG<float>* out[1] = {&level1};
      nl.denoise(1, match, &coarse, nullptr, 1, match, out);
    }
    fineAndRefine(nl, pyramid, y, yOrig, passes, profile);
  }

  if (lumaSmoothing > kSmoothingOn) bilateralPass(y, lumaBilateral(lumaSmoothing, highQuality, profile.sigmaFine));

  if (highQuality) {
    // By now y is already overwritten, so a failed setup leaves the luma denoised and the chroma
    // planes as they were.
    if (cbcrDenoiser->setup(w, h, kChromaLevels) != 0) throw static_cast<int>(errChromaSetup);
    const float t1 = chromaThreshold(chroma1ThresholdAmount, 14.0f, nlStrength, profile.sigmaFine);
    const float t2 = chromaThreshold(chroma2ThresholdAmount, 8.0f, nlStrength, profile.sigmaFine);
    const float lumaThreshold = 0.05f * lumaThresholdAmount + 0.00001f;
    if (cbcrDenoiser->denoiseC(&yOrig, &y, &c1, &c2, t1, t2, chromaGainLevel(sharpness), lumaThreshold, sharpness) != 0)
      throw static_cast<int>(errChromaRun);
  }

  if (chromaSmoothing > kSmoothingOn) {
    const DenoiseBilateralSettings s = chromaBilateral(chromaSmoothing, highQuality, profile.sigmaCoarse);
    bilateralPass(c1, s);
    bilateralPass(c2, s);
  }

  if (sharpenBack) {
    // An amount of 0.55 gives sigma 0.75 and a second argument of 7. The result goes to yOrig, so
    // this step must follow the chroma pass, which needs the noisy luma there.
    const float sigma = 0.2f + deblurAmount;
    DeblurLR deblur;
    deblur.Setup(sigma, truncClamp(10.0f * sigma, 3, 35), -1.0f);
    // A refused deblur still leaves a copy of the luma in yOrig, so copying back loses nothing.
    deblur.run(y, yOrig);
    y.status = copyWhole(yOrig, y);
  }
  return 0;
}

int CDenoiseEngine::estimateNoiseWithRatio(const GIMG<float>& plane, float out[2]) {
  GIMG<float> view = regionView(plane);
  NoiseEstbyMedf estimator;
  return estimator.estimate(&view, out);
}

DenoiseMatchGeometry CDenoiseEngine::matchGeometry(const NoiseProfile& p, bool mode, bool refine) {
  // At levels of 0.5 or less the noise is taken relative to the level: sigma 0.05 at level 0.25
  // counts as 0.1, which is below t30 = 0.118.
  const float x = p.levelFine > 0.5f ? p.sigmaFine : 0.5f * p.sigmaFine / p.levelFine;
  // A level that is not a number fails every comparison and takes the last choice.
  constexpr float t30 = 30.0f / 255.0f, t40 = 40.0f / 255.0f, t45 = 45.0f / 255.0f;
  // Each set reads maxStack, blockSize, step, searchSize.
  if (!refine && mode) return x < t40 ? DenoiseMatchGeometry{8, 12, 7, 32} : DenoiseMatchGeometry{12, 16, 9, 48};
  if (refine && !mode) {
    if (x < t30) return {12, 8, 3, 48};
    return x < t45 ? DenoiseMatchGeometry{16, 12, 5, 64} : DenoiseMatchGeometry{16, 16, 7, 64};
  }
  // Reached when mode and refine are equal.
  if (x < t30) return {8, 8, 4, 32};
  return x < t45 ? DenoiseMatchGeometry{12, 12, 6, 48} : DenoiseMatchGeometry{12, 16, 8, 48};
}

DenoiseBilateralSettings CDenoiseEngine::lumaBilateral(float amount, bool highQuality, float sigmaFine) {
  // High quality rounds the cell size and takes the range from the amount alone; otherwise the
  // size is truncated and the range follows the noise. An amount of 0.7 gives 14 and 8 pixels.
  if (highQuality)
    return {truncClamp(static_cast<double>(8.0f + 8.0f * amount) + 0.5, 2, kMaxSampling), highQualityRange(amount)};
  return {truncClamp(6.0f + 4.0f * amount, 2, kMaxSampling), 0.75f * amount * sigmaFine};
}

DenoiseBilateralSettings CDenoiseEngine::chromaBilateral(float amount, bool highQuality, float sigmaCoarse) {
  if (highQuality)
    return {truncClamp(static_cast<double>(10.0f * amount + 8.0f) + 0.5, 2, kMaxSampling), highQualityRange(amount)};
  return {truncClamp(8.0f + 4.0f * amount, 2, kMaxSampling), 1.25f * amount * sigmaCoarse};
}

float CDenoiseEngine::chromaThreshold(float amount, float factor, float nlStrength, float sigmaFine) {
  if (amount < 0.001f) return 1.0f;
  // The threshold falls as the amount rises: 0.0625 has the fourth root 0.5, so factor 14,
  // strength 1 and sigma 0.01 give 0.07, and an amount of 1 gives 0. With 0.0 as its first
  // argument, std::max also turns NaN into 0.
  const double t = (1.0 - std::pow(static_cast<double>(amount), 0.25)) * factor * nlStrength * sigmaFine;
  return static_cast<float>(std::max(0.0, t));
}

float CDenoiseEngine::chromaGainLevel(float sharpness) {
  if (sharpness < 0.3f) return 0.5f;
  return sharpness < 0.75f ? 1.25f * sharpness : 1.1f * sharpness;
}

// Halves round up: 1.4 gives 1, 1.5 gives 2, and 2.5 or more gives 3.
int CDenoiseEngine::exclusionRadius(float x) { return truncClamp(0.5f + x, 1, 3); }

namespace denoisepasses {

bool runnable(GIMG<float>* const planes[3], int searchSize) {
  // Pointers are tested before use, and a positive searchSize that fits both sides also rules out
  // empty regions.
  if (searchSize <= 0 || !planes || !planes[0] || !planes[1] || !planes[2]) return false;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  for (int i = 1; i < 3; ++i)
    if (planes[i]->roiWidth != w || planes[i]->roiHeight != h) return false;
  return searchSize <= w && searchSize <= h;
}

int exclusion(const LumaPasses& c, float x) { return c.plain ? 1 : CDenoiseEngine::exclusionRadius(x); }

float spectralSigma(const LumaPasses& c, float sigma) { return c.plain ? 0.0f : sigma; }

void fineAndRefine(CNLImDnCn& nl, CImagePyramid& pyramid, GIMG<float>& y, const GIMG<float>& yOrig, const LumaPasses& c,
                   const NoiseProfile& profile) {
  GIMG<float>& level0 = *pyramid.level(0);
  {
    GIMG<float> band(level0.width, level0.height);
    pyramid.detailBand(0, band);
    GIMG<float> ext(level0.width, level0.height);
    // y guides the matching while the band's values are filtered, so it is first brought to the
    // band's size.
    extendImage(y, ext);
    GIMG<float> cleanBand(level0.width, level0.height);
    // With a fineRatio of 1, strength 0.8 becomes 1.2 when a refining pass follows and 1.0 when
    // none does; the refining pass itself uses 0.8.
    nl.setParams(c.gainFloor, (c.refine ? 1.5f : 1.25f) * c.nlStrength * c.fineRatio, c.rampRatio, profile.sigmaFine,
                 1.5f, 0.03f, c.levelFactor, exclusion(c, 2.0f * c.sharpness), spectralSigma(c, c.sharpness));
    GIMG<float>* match[1] = {&ext};
    GIMG<float>* src[1] = {&band};
    GIMG<float>* out[1] = {&cleanBand};
    nl.denoise(1, match, &band, nullptr, 1, src, out);
    ext.status = copyWhole(level0, ext);
    ext.status = imaging::addInPlace(cleanBand.data, cleanBand.step, ext.data, ext.step, {ext.width, ext.height});
    extendImage(ext, y);
  }
  if (!c.refine) return;
  GIMG<float> refined(y.width, y.height);
  GIMG<float> noisy = regionView(yOrig);
  nl.setParams(c.gainFloor, c.nlStrength * c.fineRatio, c.rampRatio, profile.sigmaFine, 1.5f, 0.03f, c.levelFactor,
               exclusion(c, 2.0f * c.sharpness), spectralSigma(c, c.sharpness));
  // Blocks are matched on the cleaned y, but the samples filtered are the noisy ones, so the
  // result is not a second filtering of filtered values. The output is separate because y is an
  // input.
  GIMG<float>* match[1] = {&y};
  GIMG<float>* src[1] = {&noisy};
  GIMG<float>* out[1] = {&refined};
  nl.denoise(1, match, &noisy, &y, 1, src, out);
  y.status = copyWhole(refined, y);
}

CNLImDnCn* makeMatchDenoiser(const DenoiseMatchGeometry& g) {
  auto* nl = new CNLImDnCn(g.maxStack, 2, g.blockSize, g.searchSize);
  // A step wider than the block would leave pixels uncovered between blocks, so it becomes one
  // less than the width: with width 8, a step of 12 turns into 7, while 8 stays 8. The caller owns
  // the returned object.
  const int s = g.step > nl->blockWidth ? nl->blockWidth - 1 : g.step;
  nl->stepX = s;
  nl->stepY = s;
  return nl;
}

}  // namespace denoisepasses
