// Two-times multi-frame cores: one tile of the middle frame of 2a + 1 frames enlarged twice in
// each direction, as four phase records (0,0), (1,0), (0,1), (1,1) of the middle record's size
// (record px + 2 py holds at (x, y) the sample at column 2x + px, row 2y + py of the enlarged
// tile). Every phase starts as the polyphase interpolation of the middle frame (phase (0,0) as
// the middle frame itself when it is not refined); inside the window, a margin m off every edge
// (22 for the three-plane cores, 26 for the luma cores), a refined phase becomes the weighted
// mean of its interpolation and its best spatial candidates (pairs of middle-frame samples
// mirrored about the phase position) and temporal candidates (a sample of frame a - k and one of
// frame a + k mirrored about it along the tile's global motion), kept in two bands of the
// sorted sample stack (rankstack.h).
//
// Per phase p = px + 2 py: spread[p] (refined when not below 0.51; also widens the weights in
// detailed areas), refWeight[p], chromaGain[p] (three-plane cores: kernels' chroma weight, the low
// 8 bits of trunc(64 chromaGain)), temporalShare[p] (0..1: at most 0.05 spatial candidates only,
// at least 0.95 temporal only, between them both, the disfavoured kind's differences inflated up
// to twice). bandLevels = {spatial levels, temporal levels}. lumaGain > 1.05 sharpens the luma of
// every frame in place first: callers pass copies.
//
// Result 1 when the phases were computed (also when every spread is below 0.51: the plain
// interpolation, frames untouched); 0 when refused: a negative a (nothing read or written), a
// window under 2 x 2, a band below 1 level or both above 12, a > 4 (three-plane) or a != 3
// (luma), a phase record of another size than the middle record or without a block, the phase
// records then being copies of the middle record. With `diagnostic` the
// three-plane cores write the edge map into Cb and the mean sample weight into Cr of the window
// (Cr of phase (1,1) gets the last refined phase's); the luma cores keep it to themselves.
// MemoryException when a work plane cannot be had; the work planes are released on every way.
#pragma once

#include "ovutils/containers/implane.h"

int sr_2X_NFrame_8uP3(ImPlane3<unsigned char>* frames, int a, ImPlane3<unsigned char>& phase00,
                      ImPlane3<unsigned char>& phase10, ImPlane3<unsigned char>& phase01,
                      ImPlane3<unsigned char>& phase11, const float spread[4], float lumaGain, const float refWeight[4],
                      const float chromaGain[4], const int bandLevels[2], const float temporalShare[4], int diagnostic);
// Difference maps smoothed by a 9-tap Gaussian of spatialSigma[p] / temporalSigma[p] when above
// 0.8 instead of the 5 x 5 box.
int sr_2X_NFrame_8uP3Ex(ImPlane3<unsigned char>* frames, int a, ImPlane3<unsigned char>& phase00,
                        ImPlane3<unsigned char>& phase10, ImPlane3<unsigned char>& phase01,
                        ImPlane3<unsigned char>& phase11, const float spread[4], float lumaGain,
                        const float refWeight[4], const float chromaGain[4], const int bandLevels[2],
                        const float temporalShare[4], const float spatialSigma[4], const float temporalSigma[4],
                        int diagnostic);
// Seven one-plane frames (a = 3); a outside 0..6 reads nothing.
int sr_2X_NFrame_8u(ImPlane<unsigned char>* frames, int a, ImPlane<unsigned char>& phase00,
                    ImPlane<unsigned char>& phase10, ImPlane<unsigned char>& phase01, ImPlane<unsigned char>& phase11,
                    const float spread[4], float lumaGain, const float refWeight[4], const int bandLevels[2],
                    const float temporalShare[4], int diagnostic);
int sr_2X_NFrame_16s(ImPlane<short>* frames, int a, ImPlane<short>& phase00, ImPlane<short>& phase10,
                     ImPlane<short>& phase01, ImPlane<short>& phase11, const float spread[4], float lumaGain,
                     const float refWeight[4], const int bandLevels[2], const float temporalShare[4], int diagnostic);

// The temporal offset lists of frame distance k (1..4) for the estimated shift (dx, dy): still
// at (0, 0), slow when both are at most 2 (signed), else fast. `half` selects the list of an
// axis on which the phase is 1 (entries u pair with 1 - u), else the integer list (u with -u).
// Writes up to 6 entries into `out` and returns their count.
int phaseOffsets(int dx, int dy, int k, bool half, int out[6]);
