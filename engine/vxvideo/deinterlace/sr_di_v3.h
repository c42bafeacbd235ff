// Deinterlacing of one YCbCr field from nine fields of five frames: the centre field, the four
// before it and the four after it in time (nearest first). prev1, prev3, next1, next3 have the
// other parity: their row r lies level with between-line r, which is row r of betweenOut and
// lies between centre rows r and r + 1.
//
// All eleven records are w x h. betweenOut first becomes the polyphase interpolation of the
// centre field (phase (0, 1), filterPhase3P_8u; its outermost 3 samples keep their values) and
// centreOut a copy of centre. Inside the window of (w - 56) x (h - 36) at (28, 18) both are
// then replaced by the weighted mean of that starting value (weight rb = max(255
// betweenRefWeight, 0.00001), rc likewise) and the levelCount best of the motion-compensated
// pair candidates taken along straight trajectories through the pixel, for velocities around
// one global motion of the window; a candidate weighs trunc(255 exp(-(key / spread)^2)) of its
// matching key, and an empty level (key 255) weighs 0. The between-lines are always rebuilt;
// the centre lines only when centreSpread is at least 0.51. showWeights nonzero puts (rb + the
// between-lines' weight sum) / 2 into the Cr windows of both results.
//
// Result 1; 1 after the interpolation alone when both spreads are below 0.51; 0 with both
// results copies of centre when the window is below 2 x 2, levelCount lies outside 1..8 or a
// record has another size. MemoryException when a work plane cannot be had (betweenOut then
// holds the interpolation and centreOut the copy).
#pragma once

#include "ovutils/containers/implane.h"

int sr_DI9YFieldYCbCr(const ImPlane3<unsigned char>* centre, const ImPlane3<unsigned char>* prev1,
                      const ImPlane3<unsigned char>* prev2, const ImPlane3<unsigned char>* prev3,
                      const ImPlane3<unsigned char>* prev4, const ImPlane3<unsigned char>* next1,
                      const ImPlane3<unsigned char>* next2, const ImPlane3<unsigned char>* next3,
                      const ImPlane3<unsigned char>* next4, ImPlane3<unsigned char>* centreOut,
                      ImPlane3<unsigned char>* betweenOut, int showWeights, float centreSpread, float betweenSpread,
                      float centreRefWeight, float betweenRefWeight, int levelCount);
