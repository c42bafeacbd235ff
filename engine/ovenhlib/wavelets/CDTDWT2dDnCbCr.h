// Chroma denoising in the dual-tree complex wavelet domain, steered by a luma pass done
// elsewhere: in every oriented subband a chroma coefficient keeps the share of the luma's
// coefficient magnitude that survived the luma denoising, and from the second level on at
// least its own gain above its noise threshold. The coarsest low-pass bands are left alone, so
// the planes keep their smooth colour.
#pragma once

#include "ovenhlib/wavelets/CDTDWT2d.h"

class CDTDWT2dDnCbCr {
 public:
  int width = 0;  // size and level count of the current set-up; 0 before one and after a failed one
  int height = 0;
  int levels = 0;
  CDTDWT2d* transforms[4] = {};  // luma before and after its pass, first and second chroma
  float spread = 2.5f;           // slope divisor of a chroma coefficient's own gain
  float caps[8] = {1.3f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // highest gain by level

  CDTDWT2dDnCbCr() = default;
  CDTDWT2dDnCbCr(const CDTDWT2dDnCbCr&) = delete;
  CDTDWT2dDnCbCr& operator=(const CDTDWT2dDnCbCr&) = delete;
  ~CDTDWT2dDnCbCr() noexcept(false);

  // Makes the four transforms for width x height and `levels` levels, or keeps them when
  // nothing changed. 0, or 9 (record zeroed) when a transform object cannot be had; the
  // transform's raises (5 for levels outside 0..7, its allocation codes) pass through.
  // Levels 6 and 7 use the noise gain of level 5.
  int setup(int width, int height, int levels);

  // Rewrites chroma1 and chroma2 in place. The thresholds are on the planes' scale; the gain
  // levels pick the per-level noise gains. 4, with nothing changed, when any of the four planes
  // is missing or its region is not the set-up size; 9, with nothing written, when a transform
  // fails (its work planes cannot be had); else 0. A plane under half the transform's padded
  // size is extended periodically for the transform. With no level the planes stay as they are.
  int denoiseC(GIMG<float>* lumaBefore, GIMG<float>* lumaAfter, GIMG<float>* chroma1, GIMG<float>* chroma2,
               float chroma1Threshold, float chroma2Threshold, float chromaGainLevel, float lumaThreshold,
               float lumaGainLevel);
};
