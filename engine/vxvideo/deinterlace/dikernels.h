// Candidate kernels of the five-frame deinterlacing cores. Each makes, for every pixel of a
// W x H window, one candidate for the between-line pixel p: a ranking key (how badly it
// matches the smoothed reference planes, times weight / 64), a weight key and a sample.
//
// Planes: `centre` (the kept field), its 3x3 Gaussian `smoothCentre`, the Gaussian of the line
// average `smoothBetween`, and the other fields with their smoothed planes, all of one size;
// the window's first pixel is (refX, refY) of every one of them, and positions are offsets from
// the pixel being built (row r of a field of the centre's parity lies level with centre row
// r, of the other parity level with between-line r). Key, weight key, sample and scratch planes
// are window-sized, addressed from their first pixel. Nothing checks that the offsets stay
// inside the planes: the cores' 32-pixel margin covers every read.
//
// Arithmetic is that of the integer primitives: avg(p, q) = (p + q) / 2 rounded half to even,
// sums saturate, |p - q| saturates (16-bit), x weight / 64 rounds half to even and saturates.
// The weight and penalty arrive as the sample type (8-bit kernels: their low 8 bits).
#pragma once

#include "ovutils/containers/implane.h"

// Spatial pair: centre at A and at B, both offsets (column, row) from p.
//   key = box3x3(avg(|sC(A) - sB(p)|, |sC(B) - sB(p)|)) over the window inset by 2 (its frame
//         keeps |sC(B) - sB(p)|), plus the weight key;
//   weight key = |centre(A) - centre(B)|; both times weight / 64, then plus the penalty;
//   sample = avg(centre(A), centre(B)).
void diSpatialCandidate_16s(const ImPlane<short>& centre, const ImPlane<short>& smoothCentre,
                            const ImPlane<short>& smoothBetween, const ImSize* window, short weight, short penalty,
                            int refX, int refY, int ax, int ay, int bx, int by, ImPlane<short>& key,
                            ImPlane<short>& weightKey, ImPlane<short>& sample);
void diSpatialCandidate_8u(const ImPlane<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                           const ImPlane<unsigned char>& smoothBetween, const ImSize* window, unsigned char weight,
                           unsigned char penalty, int refX, int refY, int ax, int ay, int bx, int by,
                           ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                           ImPlane<unsigned char>& sample);

// Motion sample: main field M at a, second field S at b, check field K at k (offsets from p).
//   key = box5x5(|sM(a) - sB(p)| + |sS(b) - sC(p)|) over the window inset by 2 (its frame keeps
//         the first term), times weight / 64;
//   weight key = avg(q, |sM(a) - sK(k)|) times weight / 64, q = |sS(b) - sC(p)| averaged with
//         the row below (the last row kept);
//   sample = M(a). The full planes of S and K are not read.
void diMotionCandidate_16s(const ImPlane<short>& centre, const ImPlane<short>& smoothCentre,
                           const ImPlane<short>& smoothBetween, int refX, int refY, const ImSize* window, short weight,
                           const ImPlane<short>& main, const ImPlane<short>& smoothMain, int ax, int ay,
                           const ImPlane<short>& second, const ImPlane<short>& smoothSecond, int bx, int by,
                           const ImPlane<short>& check, const ImPlane<short>& smoothCheck, int kx, int ky,
                           ImPlane<short>& key, ImPlane<short>& weightKey, ImPlane<short>& sample,
                           ImPlane<short>& scratch);
void diMotionCandidate_8u(const ImPlane<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                          const ImPlane<unsigned char>& smoothBetween, int refX, int refY, const ImSize* window,
                          unsigned char weight, const ImPlane<unsigned char>& main,
                          const ImPlane<unsigned char>& smoothMain, int ax, int ay,
                          const ImPlane<unsigned char>& second, const ImPlane<unsigned char>& smoothSecond, int bx,
                          int by, const ImPlane<unsigned char>& check, const ImPlane<unsigned char>& smoothCheck,
                          int kx, int ky, ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                          ImPlane<unsigned char>& sample, ImPlane<unsigned char>& scratch);

// Three-plane (Y, Cb, Cr) forms; keys come from Y. chromaWeight is the byte cw =
// trunc(64 x the core's chroma weight): above 8 the chroma term avg(|Cb - Cb'|, |Cr - Cr'|)
// (times cw / 64 unless cw is 64) joins the weight key. Deviations are compared as doubles
// with 0.8; above it the key is smoothed in place by guass9Filter through `scratch`.
//   Spatial: key = avg(|sC(A) - sB(p)|, |sC(B) - sB(p)|), smoothed, plus |Y(A) - Y(B)|; weight
//   key = |Y(A) - Y(B)| plus the chroma term of A against B; both times weight / 64 (unless
//   64), plus the penalty; sample = the per-plane avg of the triples at A and B.
void diSpatialCandidate_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                             const ImPlane<unsigned char>& smoothBetween, const ImSize* window, float deviation,
                             unsigned char chromaWeight, unsigned char weight, unsigned char penalty, int refX,
                             int refY, int ax, int ay, int bx, int by, ImPlane<unsigned char>& key,
                             ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                             ImPlane<unsigned char>& scratch);
//   Motion: key = |sM(a) - sB(p)| + |sS(b) - sC(p)|, smoothed; weight key = avg(q, |sM(a) -
//   sK(k)|) plus the chroma term of centre(p) against S(b); both times weight / 64 when the
//   weight exceeds 64; sample = the triple M(a).
void diMotionCandidate_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                            const ImPlane<unsigned char>& smoothBetween, int refX, int refY, const ImSize* window,
                            float deviation, unsigned char chromaWeight, unsigned char weight,
                            const ImPlane3<unsigned char>& main, const ImPlane<unsigned char>& smoothMain, int ax,
                            int ay, const ImPlane3<unsigned char>& second, const ImPlane<unsigned char>& smoothSecond,
                            int bx, int by, const ImPlane3<unsigned char>& check,
                            const ImPlane<unsigned char>& smoothCheck, int kx, int ky, ImPlane<unsigned char>& key,
                            ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                            ImPlane<unsigned char>& scratch);

// ---- Kernels of the family without a caller ---------------------------------------------
// Three-plane, 8-bit, argument schemes of the kernels they resemble; the deviation argument of
// the two Smooth forms is not read. Fixed Gaussian taps run through float row and column
// filters, each pass rounded to nearest into 8 bits.
// The spatial pair with m smoothed by 3 vertical taps (deviation 1) over rows 1..H-2, then 5
// horizontal taps (deviation 2) over the window inset by 1 row and 2 columns (the frame keeps
// m); the rest as diSpatialCandidate_8uP3.
void diSpatialCandidateSmooth_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                                   const ImPlane<unsigned char>& smoothBetween, const ImSize* window, float deviation,
                                   unsigned char chromaWeight, unsigned char weight, unsigned char penalty, int refX,
                                   int refY, int ax, int ay, int bx, int by, ImPlane<unsigned char>& key,
                                   ImPlane<unsigned char>& weightKey, ImPlane3<unsigned char>& sample,
                                   ImPlane<unsigned char>& scratch);
// The motion sample with d1 + d2 smoothed by 5 vertical taps (deviation 2) over rows 2..H-3,
// then 9 horizontal taps (deviation 4) over the window inset by 2 rows and 4 columns; the
// rest as diMotionCandidate_8uP3.
void diMotionCandidateSmooth_8uP3(const ImPlane3<unsigned char>& centre, const ImPlane<unsigned char>& smoothCentre,
                                  const ImPlane<unsigned char>& smoothBetween, int refX, int refY, const ImSize* window,
                                  float deviation, unsigned char chromaWeight, unsigned char weight,
                                  const ImPlane3<unsigned char>& main, const ImPlane<unsigned char>& smoothMain, int ax,
                                  int ay, const ImPlane3<unsigned char>& second,
                                  const ImPlane<unsigned char>& smoothSecond, int bx, int by,
                                  const ImPlane3<unsigned char>& check, const ImPlane<unsigned char>& smoothCheck,
                                  int kx, int ky, ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                                  ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch);
// key = |Y(A) - Y(B)| plus the chroma term, times weight / 64 (unless 64), then the 5-point
// cross median over the window inset by 1 (the frame kept); the weight key is a copy of that;
// the key is then smoothed when the deviation exceeds 0.8; no penalty; sample = the per-plane
// avg of the triples at A and B.
void diSpatialCandidateMedian_8uP3(const ImPlane3<unsigned char>& centre, const ImSize* window, float deviation,
                                   unsigned char chromaWeight, unsigned char weight, int refX, int refY, int ax, int ay,
                                   int bx, int by, ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                                   ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch);
// On full fields: key = |P.Y(p) - Q.Y(q)|, g = avg(|R.Y(r1) - R1.Y(r2)|, |R.Y(r3) -
// R2.Y(r4)|); key = max(key, g), then key row r = max(key row r, g row r + 1) for every row but
// the last; plus the chroma term of P(p) against Q(q); times weight / 64 when above 64; the
// cross median and the weight key as diSpatialCandidateMedian_8uP3; sample = the per-plane avg
// of P(p) and Q(q).
void diPairCandidateMedian_8uP3(const ImPlane3<unsigned char>& P, int px, int py, const ImPlane3<unsigned char>& Q,
                                int qx, int qy, const ImPlane3<unsigned char>& R, int r1x, int r1y,
                                const ImPlane3<unsigned char>& R1, int r2x, int r2y, int r3x, int r3y,
                                const ImPlane3<unsigned char>& R2, int r4x, int r4y, int refX, int refY,
                                const ImSize* window, float deviation, unsigned char chromaWeight, unsigned char weight,
                                ImPlane<unsigned char>& key, ImPlane<unsigned char>& weightKey,
                                ImPlane3<unsigned char>& sample, ImPlane<unsigned char>& scratch);
