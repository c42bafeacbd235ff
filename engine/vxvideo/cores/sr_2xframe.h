// Two-times super-resolution of the middle frame of seven 8-bit YCbCr tiles, and the candidate
// kernels it shares with the field deinterlacing core.
//
// The four phase records (0,0), (1,0), (0,1), (1,1) start as the fixed polyphase interpolation
// of the middle frame; inside the window (22 columns and 18 rows off the tile's edges) each
// refined phase becomes, per pixel, (r x interpolated + sum w_i x sample_i) / (r + sum w_i) over
// the levelCount candidates of smallest key, w = trunc(255 exp(-(key / spread)^2)), r =
// max(255 refWeight, 1e-6). Candidates are means of two samples of frames b - k and b + k at
// positions symmetric about the phase position along the window's global motion.
#pragma once

#include "ovutils/containers/implane.h"

// Frames b - 3 .. b + 3 (all of one size w x h) are read; the outputs must have that size.
// Result 1, also when every spread is below 0.51 (the outputs keep the interpolation); 0 when
// the window w - 44 by h - 36 is under 2 x 2, levelCount is outside 1..8, b < 3 or an output
// has another size or no block (the outputs
// then are copies of the middle frame; a negative b reads nothing and writes nothing). A phase
// is refined when its spread, widened to double, is above 0.51. Levels without a candidate
// weigh nothing. With showWeights the Cr window of every output receives round(weight sum / 2)
// of the diagonal phase (0 when that phase is not refined). MemoryException when a work plane
// cannot be had.
int sr_2X_7YFrameYCbCr(const ImPlane3<unsigned char>* frames, int b, ImPlane3<unsigned char>* out0,
                       ImPlane3<unsigned char>* out1, ImPlane3<unsigned char>* out2, ImPlane3<unsigned char>* out3,
                       const float* spread, const float* refWeight, int levelCount, int showWeights);

// ---- Candidate kernels ---------------------------------------------------------------------
// Over the key plane's size: R = reference at (x0, y0), A = frameA at (x0 + dxA, y0 + dyA),
// B = frameB at (x0 + dxB, y0 + dyB); avg(p, q) = (p + q) / 2 rounded half to even; sums and
// differences saturate to 0..255. Callers keep every window inside its record.

// key = |B.Y - R.Y| + |A.Y - R.Y|; sample = avg(A, B) per plane (its Y plane is scratch first).
void pairRefSumMean_8uP3(const ImPlane3<unsigned char>& reference, const ImPlane3<unsigned char>& frameA,
                         const ImPlane3<unsigned char>& frameB, int x0, int y0, int dxA, int dyA, int dxB, int dyB,
                         ImPlane<unsigned char>& key, ImPlane3<unsigned char>& sample);
// key = |B.Y - R.Y| + |A.Y - R.Y|, then every row but the last = avg(row, next row) from the
// sums as they were (the last row keeps its sums); `work` is scratch of the key's size.
void gridPairKey_8uP3(const ImPlane3<unsigned char>& reference, const ImPlane3<unsigned char>& frameA,
                      const ImPlane3<unsigned char>& frameB, int x0, int y0, int dxA, int dyA, int dxB, int dyB,
                      ImPlane<unsigned char>& key, ImPlane<unsigned char>& work);
// s = avg(|B.Y - R.Y|, |A.Y - R.Y|) - detail; key = avg(key + s, |B.Y - A.Y|); sample =
// avg(A, B) per plane (its Y and Cb planes are scratch first).
void phasePairKey_8uP3(const ImPlane3<unsigned char>& reference, const ImPlane3<unsigned char>& frameA,
                       const ImPlane3<unsigned char>& frameB, int x0, int y0, int dxA, int dyA, int dxB, int dyB,
                       ImPlane<unsigned char>& key, const ImPlane<unsigned char>& detail,
                       ImPlane3<unsigned char>& sample);
