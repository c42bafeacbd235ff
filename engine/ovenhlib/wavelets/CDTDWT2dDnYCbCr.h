// Joint luma and chroma denoising in the dual-tree complex wavelet domain: the luma by its
// own soft gain, each chroma plane by the larger of its own gain and a gain taken from the
// luma's magnitude, with floors that keep a share of every coefficient; the chroma planes can
// be finished with a toggle-contrast filter that sharpens their edges again.
#pragma once

#include "ovenhlib/wavelets/CDTDWT2d.h"

class CDTDWT2dDnYCbCr {
 public:
  int width = 0;  // size and level count of the current set-up; 0 before one and after a failed one
  int height = 0;
  int levels = 0;
  CDTDWT2d* transforms[3] = {};  // luma, first chroma, second chroma
  float lumaSpread = 2.5f;
  float chromaSpread = 2.5f;
  float lumaMinGain = 0.1f;
  float chromaMinGain = 0.01f;
  float lumaCaps[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float chromaCaps[8] = {2.0f, 1.1f, 1.05f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

  CDTDWT2dDnYCbCr() = default;
  CDTDWT2dDnYCbCr(const CDTDWT2dDnYCbCr&) = delete;
  CDTDWT2dDnYCbCr& operator=(const CDTDWT2dDnYCbCr&) = delete;
  ~CDTDWT2dDnYCbCr() noexcept(false);

  // As CDTDWT2dDnCbCr::setup, for three transforms.
  int setup(int width, int height, int levels);

  // Rewrites y, cb and cr in place. lumaThreshold and lumaGainLevel shrink the luma,
  // guideThreshold (with the luma's gains) gives the chroma's luma-guided gain, the chroma
  // thresholds and chromaGainLevel their own gains; togglePasses > 0 runs that many passes of
  // morphToggle_32f on each chroma plane afterwards. 4, with nothing changed, when a plane is
  // missing or its region is not the set-up size; 9, with nothing written, when a transform
  // fails; else 0.
  int denoise(GIMG<float>* y, float lumaThreshold, float lumaGainLevel, GIMG<float>* cb, GIMG<float>* cr,
              float guideThreshold, float cbThreshold, float crThreshold, float chromaGainLevel, int togglePasses);
};
