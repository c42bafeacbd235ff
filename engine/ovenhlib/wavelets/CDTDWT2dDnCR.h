// Denoises one plane in the dual-tree complex wavelet domain towards a guide plane: each
// coefficient keeps the share of the guide's magnitude above the guide's threshold, or its
// own gain above its own threshold where that is larger, never more than its value.
#pragma once

#include "ovenhlib/wavelets/CDTDWT2d.h"

class CDTDWT2dDnCR {
 public:
  int width = 0;  // size and level count of the current set-up; 0 before one and after a failed one
  int height = 0;
  int levels = 0;
  CDTDWT2d* transforms[2] = {};                                      // the plane to denoise, the guide
  float spread = 2.5f;                                               // slope divisor of a coefficient's own gain
  float caps[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // highest gain by level

  CDTDWT2dDnCR() = default;
  CDTDWT2dDnCR(const CDTDWT2dDnCR&) = delete;
  CDTDWT2dDnCR& operator=(const CDTDWT2dDnCR&) = delete;
  ~CDTDWT2dDnCR() noexcept(false);

  // As CDTDWT2dDnCbCr::setup, for two transforms.
  int setup(int width, int height, int levels);

  // Rewrites `plane` in place, guided by `guide`; the thresholds are on the planes' scale and
  // x picks the per-level noise gains. 4, with nothing changed, when either plane is missing
  // or its region is not the set-up size; 9, with nothing written, when a transform fails;
  // else 0.
  int denoise(GIMG<float>* plane, GIMG<float>* guide, float guideThreshold, float ownThreshold, float x);
};
