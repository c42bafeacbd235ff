// Five-frame deinterlacing cores: one field of an interlaced frame kept, the lines between its
// lines rebuilt from nine fields (the centre field, the four before it and the four after it in
// time, nearest first).
//
// All eleven planes have the centre's size w x h; the tile is the window of W = w - 64 by
// H = h - 64 pixels at (32, 32), the rest margin that the caller fills from the frame. Row r of
// the centre and row r + 1 enclose between-line r, which is row r of betweenOut; fields of the
// other parity (prev1, prev3, next1, next3) have their row r level with between-line r.
//
// centreOut becomes a copy of centre (re-sized when needed); betweenOut, which must have the
// centre's size, first becomes the line average (rows 0..h-2; row h-1 is not written). With
// spread at least 0.50001 the window is then rebuilt from candidates ranked in a RankStack of
// levelCount levels: five edge-directed spatial pairs of the centre (clipped to the range of
// the two vertical neighbours), and motion samples of the neighbouring fields along
// trajectories around the tile's global field motion (fieldMotionSearch), blended with the
// line average (weight refWeight) by Gaussian weights of their weight keys. balance shares
// the cost between spatial (above 0.5 costlier) and motion candidates (below 0.5 costlier);
// from 0.95 no spatial and up to 0.05 no motion candidates are made. keepWeightMap nonzero
// writes the stack's mean weight map into both results' windows instead.
//
// Return 1; 0, with both results copies of centre, for W or H below 2, levelCount outside
// 1..6, or a field or betweenOut of another size than the centre's (or without a block); 0 with nothing touched for a
// null record (or null costSigmas). Work planes are allocated per call and released on every way out (MemoryException).
#pragma once

#include "ovutils/containers/implane.h"

// Candidate weights, in 64ths of a key: trunc(factor x scale + 0.499). The spatial scale is 64,
// or trunc(128 balance) above 0.5; the motion scale 64, or trunc(128 (1 - balance)) up to 0.5
// (both in single precision). Spatial directions t = -2..2 have the factors 1.1, 1, 1, 1, 1.1;
// a motion velocity (dx, dy) the factor sqrt(T[|dx|]^2 + T[|dy|]^2) with
// T = {1, 1, 1.05, 1.1, 1.15, 1.2}.
struct DiWeightScales {
  int spatial;
  int motion;
};
DiWeightScales diWeightScales(float balance);
int diSpatialWeight(int t, int scale);
int diMotionWeight(int dx, int dy, int scale);

int sr_DI5Field_16s(const ImPlane<short>* centre, const ImPlane<short>* prev1, const ImPlane<short>* prev2,
                    const ImPlane<short>* prev3, const ImPlane<short>* prev4, const ImPlane<short>* next1,
                    const ImPlane<short>* next2, const ImPlane<short>* next3, const ImPlane<short>* next4,
                    ImPlane<short>* centreOut, ImPlane<short>* betweenOut, float spread, float refWeight,
                    int levelCount, float balance, int keepWeightMap);
int sr_DI5Field_8u(const ImPlane<unsigned char>* centre, const ImPlane<unsigned char>* prev1,
                   const ImPlane<unsigned char>* prev2, const ImPlane<unsigned char>* prev3,
                   const ImPlane<unsigned char>* prev4, const ImPlane<unsigned char>* next1,
                   const ImPlane<unsigned char>* next2, const ImPlane<unsigned char>* next3,
                   const ImPlane<unsigned char>* next4, ImPlane<unsigned char>* centreOut,
                   ImPlane<unsigned char>* betweenOut, float spread, float refWeight, int levelCount, float balance,
                   int keepWeightMap);

// Y, Cb, Cr fields: the keys come from Y (with a chroma term of weight trunc(64 chromaWeight)
// when above 8), the samples are triples, the line average is the polyphase interpolation of
// phase (0, 1) (filterPhase3P_8u; it leaves the outer 3 samples of every side of betweenOut
// unwritten), the spatial and motion keys are smoothed by guass9Filter when costSigmas[0] and
// costSigmas[1] exceed 0.8, the clip keeps whole triples by Y, and the weight map goes to the
// third plane of both windows.
int sr_DI5Field_8uP3(const ImPlane3<unsigned char>* centre, const ImPlane3<unsigned char>* prev1,
                     const ImPlane3<unsigned char>* prev2, const ImPlane3<unsigned char>* prev3,
                     const ImPlane3<unsigned char>* prev4, const ImPlane3<unsigned char>* next1,
                     const ImPlane3<unsigned char>* next2, const ImPlane3<unsigned char>* next3,
                     const ImPlane3<unsigned char>* next4, ImPlane3<unsigned char>* centreOut,
                     ImPlane3<unsigned char>* betweenOut, float spread, float refWeight, float chromaWeight,
                     int levelCount, float balance, const float* costSigmas, int keepWeightMap);
