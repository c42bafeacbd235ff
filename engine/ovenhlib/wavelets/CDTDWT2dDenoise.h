// Smooths one plane by power subtraction in the dual-tree complex wavelet domain: every
// complex coefficient keeps the share of its power above the noise power t^2.
#pragma once

#include "ovenhlib/wavelets/CDTDWT2d.h"

class CDTDWT2dDenoise {
 public:
  int width = 0;  // size and level count of the current set-up; 0 before one and after a failed one
  int height = 0;
  int levels = 0;
  CDTDWT2d* transforms[1] = {};

  CDTDWT2dDenoise() = default;
  CDTDWT2dDenoise(const CDTDWT2dDenoise&) = delete;
  CDTDWT2dDenoise& operator=(const CDTDWT2dDenoise&) = delete;
  ~CDTDWT2dDenoise() noexcept(false);

  // As CDTDWT2dDnCbCr::setup, for one transform.
  int setup(int width, int height, int levels);

  // Multiplies every detail coefficient c of power P = |c|^2 by max(P - t^2, 0) / (P + 1e-14),
  // at every level and orientation, and rewrites the plane. 4, with nothing changed, when the
  // plane is missing or its region is not the set-up size; 9, with nothing written, when the
  // transform fails; else 0.
  int Smooth(GIMG<float>* plane, float t);
};
