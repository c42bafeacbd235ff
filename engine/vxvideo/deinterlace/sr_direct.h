// Deinterlacing of one YCbCr field from the two fields before and the two after it.
//
// kept, before1, before2, after1, after2 and both outputs are W x H (Y, Cb, Cr). The fields one
// step away have the other parity: their line y lies where missing line y does, half a line
// below kept's line y; the fields two steps away have kept's parity. Inside the inner area of
// (W - 40) x (H - 28) at (20, 14):
//   missingOut (the lines between) = the weighted mean of the polyphase interpolation of kept
//     (weight max(0.00001, full x refMissing)) and 35 motion-compensated pair means, each pair
//     symmetric in time about the missing line along the window's global motion;
//   keptOut (kept's own lines) = the weighted mean of kept (weight max(0.00001, full x
//     refKept)) and 21 such pair means, only when spreadKept is at least 0.9.
// Each pair weighs a Gaussian of its smoothed matching error with width spreadMissing or
// spreadKept (full = 255 for 8 bits, 32767 for the 16-bit form, whose samples run 0..32767).
// missingOut holds the interpolation 3 samples in from every edge; outside the inner area both
// outputs keep what they held (keptOut a copy of kept when not cleaned). diagnostic nonzero
// writes the missing lines' weight map (full where the candidates weigh 5 x the reference) into
// the Cr planes of both inner areas. The last int is not read.
//
// Result 1; 1 after the interpolation alone when both spreads are below 0.6; 0 with both
// outputs copies of kept for fields smaller than 42 x 30 or outputs of another size than kept.
// MemoryException when a work plane cannot be had (the outputs may be partly written). The
// 8-bit form builds its weight tables in small parallel loops; the 16-bit form is serial.
#pragma once

#include "ovutils/containers/implane.h"

int sr_DI5YFieldYCbCr(const ImPlane3<unsigned char>* kept, const ImPlane3<unsigned char>* before1,
                      const ImPlane3<unsigned char>* before2, const ImPlane3<unsigned char>* after1,
                      const ImPlane3<unsigned char>* after2, ImPlane3<unsigned char>* keptOut,
                      ImPlane3<unsigned char>* missingOut, int diagnostic, float spreadKept, float spreadMissing,
                      float refKept, float refMissing, int);
int sr_DI5YFieldYCbCr_16s(const ImPlane3<short>* kept, const ImPlane3<short>* before1, const ImPlane3<short>* before2,
                          const ImPlane3<short>* after1, const ImPlane3<short>* after2, ImPlane3<short>* keptOut,
                          ImPlane3<short>* missingOut, int diagnostic, float spreadKept, float spreadMissing,
                          float refKept, float refMissing, int);

// Pair candidates over the window of the error plane's size, A read at (x - dx, y + dA) and B at
// (x + dx, y + dB), R, K at (x, y); |.| exact, avg(p, q) = (p + q) / 2 rounded half to even,
// sums saturated:
//   missing: E2 = |GB(B) - R| + |GA(A) - R|, E1 = |B.Y - A.Y|, S = avg(A, B) per plane;
//   kept:    E = avg(|B.Y - K.Y|, |A.Y - K.Y|), S = avg(A, B) per plane.
void missingLineCandidate_8uP3(const ImPlane3<unsigned char>& A, const ImPlane3<unsigned char>& B,
                               const ImPlane<unsigned char>& R, const ImPlane<unsigned char>& GA,
                               const ImPlane<unsigned char>& GB, int x, int y, int dx, int dA, int dB,
                               ImPlane<unsigned char>& E1, ImPlane<unsigned char>& E2, ImPlane3<unsigned char>& S);
void keptLineCandidate_8uP3(const ImPlane3<unsigned char>& K, const ImPlane3<unsigned char>& A,
                            const ImPlane3<unsigned char>& B, int x, int y, int dx, int dA, int dB,
                            ImPlane<unsigned char>& E, ImPlane3<unsigned char>& S);
void missingLineCandidate_16sP3(const ImPlane3<short>& A, const ImPlane3<short>& B, const ImPlane<short>& R,
                                const ImPlane<short>& GA, const ImPlane<short>& GB, int x, int y, int dx, int dA,
                                int dB, ImPlane<short>& E1, ImPlane<short>& E2, ImPlane3<short>& S);
void keptLineCandidate_16sP3(const ImPlane3<short>& K, const ImPlane3<short>& A, const ImPlane3<short>& B, int x, int y,
                             int dx, int dA, int dB, ImPlane<short>& E, ImPlane3<short>& S);
