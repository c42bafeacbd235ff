// Two-dimensional dual-tree complex wavelet transform: four separable real trees (two filter
// families along the rows times two along the columns) over periodically padded planes,
// combined pairwise into the real and imaginary parts of six oriented complex subbands per
// level. The first level uses the near-symmetric orthogonal filters, deeper levels the
// Q-shift filters; columns are filtered as rows after a transposition.
//
// Use: construct for a plane size and level count; copyIn the plane into `image`; forward;
// read and change the bands; inverse; copyOut from `image`.
#pragma once

#include "ovenhlib/wavelets/CWaveletPlane.h"

// Work planes of one level, all kind 0 with margin 5, for a level of input size W x H.
class CDTDWT2dLevelWork {
 public:
  CWaveletPlane* quarterT = nullptr;  // H/2 x W/2
  CWaveletPlane* halfT = nullptr;     // H x W/2
  CWaveletPlane* halfT2 = nullptr;    // H x W/2
  CWaveletPlane* halfRows = nullptr;  // W/2 x H
  CWaveletPlane* full = nullptr;      // W x H; its size tells the level size the record is made for

  CDTDWT2dLevelWork() = default;
  CDTDWT2dLevelWork(const CDTDWT2dLevelWork&) = delete;
  CDTDWT2dLevelWork& operator=(const CDTDWT2dLevelWork&) = delete;
  ~CDTDWT2dLevelWork() noexcept(false);

  // Makes the five planes for p's interior size unless they exist for it; 1 (no planes kept)
  // when they cannot be made, else 0.
  int prepare(const CWaveletPlane& p);

  // One level of tree (i, j): rows with family i, columns with family j; first selects the
  // first-level filters. x's border must be periodic. Returns 0, 1 (work planes could not be
  // made), 2 (geometry), 4 (i or j not 0 or 1), 6 (a filter failed) or 7 (a transposition failed).
  int analyse(bool first, int i, int j, CWaveletPlane& x, CWaveletPlane& b1, CWaveletPlane& b2, CWaveletPlane& b3,
              CWaveletPlane& b4);
  // The inverse of analyse; the bands' borders must be periodic. Same results.
  int synthesise(bool first, int i, int j, CWaveletPlane& b1, CWaveletPlane& b2, CWaveletPlane& b3, CWaveletPlane& b4,
                 CWaveletPlane& o);

  // Horizontal pair of family i and vertical pair of family j; 1, or 0 with the bad index's
  // pair set to null.
  static int analysisFilters(bool first, int i, int j, const float** hLo, const float** hHi, const float** vLo,
                             const float** vHi);
  static int synthesisFilters(bool first, int i, int j, const float** hLo, const float** hHi, const float** vLo,
                              const float** vHi);

 private:
  void release();
};

class CDTDWT2d {
 public:
  CWaveletPlane* image = nullptr;  // kind 0, padded size, margin 5: input, and output after inverse
  int levels = 0;
  CWaveletPlane* bands[8][2][2][4] = {};  // [level][row family][column family][kind - 1]
  CDTDWT2dLevelWork* work[8] = {};
  CWaveletPlane* scratch = nullptr;  // kind 1 of the padded size: the butterflies' temporary
  CWaveletPlane* treeSum = nullptr;  // kind 0, padded size: one tree's first-level reconstruction

  // Throws 5 for levels outside 0..7, 2 for a size below 1 x 1, and the planes' codes.
  CDTDWT2d(ImSize size, int levels);
  CDTDWT2d(const CDTDWT2d&) = delete;
  CDTDWT2d& operator=(const CDTDWT2d&) = delete;
  ~CDTDWT2d() noexcept(false);

  // Transforms `image` into the bands; 0, 5 when the transform has no level, else the first
  // failing one-level result.
  int forward();
  // Transforms the bands back into `image` (the mean of the four trees' reconstructions);
  // restore returns the detail bands to their forward form afterwards. Results as forward.
  int inverse(bool restore);
  // a <- (a + d) / sqrt 2, d <- (a - d) / sqrt 2 over a's interior; 2 (nothing changed) when
  // d's geometry differs from a's or a is larger than `scratch`, else 0.
  int butterfly(CWaveletPlane& a, CWaveletPlane& d);

  // Band access between forward and inverse. Orientation o in 0..5 of a level below `levels`;
  // at level `levels`, o in 0..3 names the deepest lowpass band of tree (o >> 1, o & 1).
  GIMG<float>* subband(int l, int o, bool real) const;
  // |subband| into out (whose region must have the band's interior size), times the level's
  // magnitude factor when scale is set. 1, or 0 (nothing written) for a band that does not
  // exist or an out of another size.
  int subbandMagnitude(int l, int o, bool scale, GIMG<float>& out) const;
  // The six per-level gains for a noise or strength level s, interpolated in a table; 1.
  static int subbandNoiseGain(float s, float gains[6]);
  // 1 outside the existing levels, 0 for every band of an existing level.
  float subbandGain(int l, int o, bool real) const;

 private:
  void butterflies();
  void release();
};
