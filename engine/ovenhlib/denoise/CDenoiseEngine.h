// Noise removal of one tile held as the luma and the two colour-difference planes of the
// engine's colour twist, rewritten in place. Set up once per image with its noise profile,
// which picks the block-matching geometry, then run on every tile with twelve controls:
// a non-local-means strength above 0.009 takes the high-quality path (two-scale transform-
// domain non-local means on the luma, an optional pilot-guided third pass, then dual-tree
// wavelet chroma denoising steered by what happened to the luma); anything less takes the
// fast path (bilateral smoothing with ranges from the profile). Both may add bilateral
// smoothing and end with a Richardson-Lucy deblur of the luma.
//
// One caller thread at a time; the parallelism lies inside the units called.
#pragma once

#include "ovenhlib/nonlocal/NLImDnCn.h"
#include "ovenhlib/wavelets/CDTDWT2dDnCR.h"
#include "ovenhlib/wavelets/CDTDWT2dDnCbCr.h"
#include "ovilumeno40.h"
#include "ovutils/containers/ovimg.h"

// Block-matching geometry of the non-local-means passes.
struct DenoiseMatchGeometry {
  int maxStack, blockSize, step, searchSize;
};

// Grid settings of one bilateral pass.
struct DenoiseBilateralSettings {
  int spatialSampling;
  float range;  // the least range sampling; the plane's own span / 240 may raise it
};

class CDenoiseEngine {
 public:
  NoiseProfile profile{};
  CNLImDnCn* nlDenoiser = nullptr;  // dropped by every setup, made by the first run that needs it
  CDTDWT2dDnCR* crDenoiser = nullptr;
  CDTDWT2dDnCbCr* cbcrDenoiser = nullptr;  // the chroma stage of the high-quality path
  float lastStrength = 1.2f;               // controls of the latest run, kept for inspection
  float lastLevelFactor = 1.5f;
  float lastRampRatio = 3.0f;
  int blockSize = 0;  // block-matching geometry chosen by setup
  int step = 4;
  int searchSize = 0;
  int maxStack = 0;
  bool refine = true;  // adds the pilot-guided third pass and raises the pass strengths
  bool mode = false;   // selects the geometry table
  // Bilateral overrides of the older whole-image operation; run does not read them.
  float lumaSpatialOverride = -1.0f;
  float lumaRangeOverride = -1.0f;
  float chromaSpatialOverride = -1.0f;
  float chromaRangeOverride = -1.0f;

  CDenoiseEngine();
  CDenoiseEngine(const CDenoiseEngine&) = delete;
  CDenoiseEngine& operator=(const CDenoiseEngine&) = delete;
  // Raises the owned units' guard codes (not while another exception unwinds).
  ~CDenoiseEngine() noexcept(false);

  // Copies the profile, keeps both flags, chooses the geometry and drops the block-matching
  // denoiser of an earlier setup. Returns 0.
  int setup(const NoiseProfile& profile, bool mode, bool refine);

  // The block-matching denoiser of the set-up geometry, made on first use: its transform plans
  // cost far more than a fast-path run, which never needs them. Raises the denoiser's codes
  // (106, 107), and the engine is then left without one.
  CNLImDnCn& matchDenoiser();

  // Denoises {Y, C1, C2} over their regions of interest. 0 when done; 4 with nothing changed
  // before a successful setup, for a missing plane, for chroma regions of another size than
  // the luma's, or for a luma narrower or lower than the search window. The chroma stage
  // raises 115 when it cannot be set up and 116 when it fails; work images raise the
  // containers' codes. After a raise the planes may be partly processed.
  int run(GIMG<float>* const planes[3], float gainFloor, float nlStrength, float sharpness, float rampRatio,
          float levelFactor, float deblurAmount, float lumaSmoothing, float lumaThresholdAmount,
          float chroma1ThresholdAmount, float chroma2ThresholdAmount, float spare, float chromaSmoothing);

  // The older pass, for the legacy whole-image pipeline: with nlStrength above 0.009 the
  // coarse pass filters the half-size luma and both chroma planes together (matched on the
  // luma and chromaGuideWeight x the chroma average), then the fine and refine passes; a
  // Richardson-Lucy deblur of the luma when deblurAmount > 0.01; bilateral smoothing of the
  // luma over 0..1 and of the chroma planes over -0.61176..0.46275, by the smoothing amounts
  // (above 0.01) or by the override fields (spatial above 0). No wavelet chroma pass. 0, or 4
  // with nothing changed as run.
  int runLegacy(GIMG<float>* const planes[3], float gainFloor, float nlStrength, float sharpness, float rampRatio,
                float levelFactor, float chromaGuideWeight, float deblurAmount, float deblurIterationScale,
                float lumaSmoothing, float chromaSmoothing);

  // A profile of the plane's region: both levels the mean of its half-size Gaussian level,
  // sigma and ratio of the full-size and the half-size level by the median-residual
  // estimator, the sigmas raised by half. Returns 1.
  static int estimateProfile(const GIMG<float>& plane, NoiseProfile& out);

  // The median-residual estimate of a plane: out[0] the 5 x 5 noise sigma, out[1] the value
  // of the 3 x 3 / 5 x 5 sigma ratio. 1, or 0 with out untouched for a plane too small.
  static int estimateNoiseWithRatio(const GIMG<float>& plane, float out[2]);

  // The geometry setup chooses: by the normalised level x = sigmaFine, or 0.5 sigmaFine /
  // levelFine when levelFine is not above 0.5, against 30/255, 40/255 and 45/255 in the table
  // row of the two flags; a level that is not a number takes the last choice of its row.
  static DenoiseMatchGeometry matchGeometry(const NoiseProfile& profile, bool mode, bool refine);

  // Settings of the luma and chroma bilateral passes for a smoothing amount, on the
  // high-quality path or the fast one, with the profile's fine and coarse sigma.
  static DenoiseBilateralSettings lumaBilateral(float amount, bool highQuality, float sigmaFine);
  static DenoiseBilateralSettings chromaBilateral(float amount, bool highQuality, float sigmaCoarse);
  // Chroma threshold of the wavelet stage: 1.0 for an amount below 0.001, else
  // max(0, (1 - amount^(1/4)) * factor * nlStrength * sigmaFine).
  static float chromaThreshold(float amount, float factor, float nlStrength, float sigmaFine);
  // Gain level of the wavelet chroma stage for a sharpness.
  static float chromaGainLevel(float sharpness);
  // Match-exclusion radius trunc(0.5 + x), clamped to 1..3.
  static int exclusionRadius(float x);
};
