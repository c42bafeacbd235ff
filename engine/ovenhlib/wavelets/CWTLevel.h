// One level of one dual-tree tree (rows and columns with the same family) through the
// two-dimensional wavelet-transform primitive, as a second implementation beside
// CDTDWT2dLevelWork's row filters. The records release their spec and buffer when destroyed.
#pragma once

#include "imaging/wavelet.h"
#include "ovenhlib/wavelets/CWaveletPlane.h"

class CWTLevelForward {
 public:
  int border = 0;
  imaging::WTFwdSpec* spec = nullptr;
  unsigned char* buffer = nullptr;

  CWTLevelForward() = default;
  CWTLevelForward(const CWTLevelForward&) = delete;
  CWTLevelForward& operator=(const CWTLevelForward&) = delete;
  ~CWTLevelForward();

  // The first-level (first) or Q-shift analysis pair of family 0 (tree0) or 1. Throws 1 when
  // the spec cannot be made, 108 when its work buffer cannot be allocated.
  void init(bool first, bool tree0);
  // 4 unless every margin equals `border`, approx was made with in's nominal size, in's
  // interior is twice approx's and the bands are alike; 6 when the primitive fails; else 0.
  int run(CWaveletPlane& in, CWaveletPlane& approx, CWaveletPlane& detailX, CWaveletPlane& detailY,
          CWaveletPlane& detailXY);

 private:
  void release();
};

class CWTLevelInverse {
 public:
  int border = 0;
  imaging::WTInvSpec* spec = nullptr;
  unsigned char* buffer = nullptr;

  CWTLevelInverse() = default;
  CWTLevelInverse(const CWTLevelInverse&) = delete;
  CWTLevelInverse& operator=(const CWTLevelInverse&) = delete;
  ~CWTLevelInverse();

  // The synthesis pair; throws as CWTLevelForward::init.
  void init(bool first, bool tree0);
  // The bands' borders must be periodic. Results as CWTLevelForward::run, with out in the
  // place of in.
  int run(CWaveletPlane& approx, CWaveletPlane& detailX, CWaveletPlane& detailY, CWaveletPlane& detailXY,
          CWaveletPlane& out);

 private:
  void release();
};
