// Pair kernels of the multi-frame cores: for one candidate pair of samples (two frames at
// mirrored positions, or one frame at two positions) they write, over the window of `diff`'s
// size, the ranking key `diff`, its weight key `keyCopy` and the pair mean `mean`.
//
// R = ref at (refX, refY), A = frameA (or frame) at (ax, ay), B = frameB (or frame) at (bx, by);
// avg(p, q) = (p + q) / 2 rounded half to even; |p - q| saturates (16-bit: -32768 gives 32767).
//   diff = avg(avg(|R.Y - A.Y|, |R.Y - B.Y|), |A.Y - B.Y|)
//   three-plane, chromaWeight > 8: diff += avg(avg(|R.Cb - A.Cb|, |R.Cb - B.Cb|),
//                                             avg(|R.Cr - A.Cr|, |R.Cr - B.Cr|)) x chromaWeight / 64
//   factor > 64: diff = diff x factor / 64 (saturated)
//   diff's interior 1 in = 5-point cross median; keyCopy = diff
//   diff's interior 2 in = 5x5 box mean of keyCopy (Gaussian members: diff = guass9Filter of
//   sigma when sigma > 0.8, else unchanged)
//   mean.P = avg(A.P, B.P)
// So diff's outer ring holds the unmedianed values and the next ring the median. The mean's
// chroma planes serve as scratch before the means are written; `work` is scratch. Callers keep
// every window inside its plane.
#pragma once

#include "ovutils/containers/implane.h"

void pairDiffMean_8uP3(const ImPlane3<unsigned char>& ref, const ImPlane3<unsigned char>& frameA,
                       const ImPlane3<unsigned char>& frameB, unsigned char chromaWeight, unsigned char factor,
                       int refX, int refY, int ax, int ay, int bx, int by, ImPlane<unsigned char>& diff,
                       ImPlane3<unsigned char>& mean, ImPlane<unsigned char>& keyCopy, ImPlane<unsigned char>& work);
void shiftPairDiffMean_8uP3(const ImPlane3<unsigned char>& ref, const ImPlane3<unsigned char>& frame,
                            unsigned char chromaWeight, unsigned char factor, int refX, int refY, int ax, int ay,
                            int bx, int by, ImPlane<unsigned char>& diff, ImPlane3<unsigned char>& mean,
                            ImPlane<unsigned char>& keyCopy, ImPlane<unsigned char>& work);
void pairDiffMeanGauss_8uP3(const ImPlane3<unsigned char>& ref, const ImPlane3<unsigned char>& frameA,
                            const ImPlane3<unsigned char>& frameB, float sigma, unsigned char chromaWeight,
                            unsigned char factor, int refX, int refY, int ax, int ay, int bx, int by,
                            ImPlane<unsigned char>& diff, ImPlane3<unsigned char>& mean,
                            ImPlane<unsigned char>& keyCopy, ImPlane<unsigned char>& work);
void shiftPairDiffMeanGauss_8uP3(const ImPlane3<unsigned char>& ref, const ImPlane3<unsigned char>& frame, float sigma,
                                 unsigned char chromaWeight, unsigned char factor, int refX, int refY, int ax, int ay,
                                 int bx, int by, ImPlane<unsigned char>& diff, ImPlane3<unsigned char>& mean,
                                 ImPlane<unsigned char>& keyCopy, ImPlane<unsigned char>& work);
void pairDiffMean_8u(const ImPlane<unsigned char>& ref, const ImPlane<unsigned char>& frameA,
                     const ImPlane<unsigned char>& frameB, unsigned char factor, int refX, int refY, int ax, int ay,
                     int bx, int by, ImPlane<unsigned char>& diff, ImPlane<unsigned char>& mean,
                     ImPlane<unsigned char>& keyCopy, ImPlane<unsigned char>& work);
void shiftPairDiffMean_8u(const ImPlane<unsigned char>& ref, const ImPlane<unsigned char>& frame, unsigned char factor,
                          int refX, int refY, int ax, int ay, int bx, int by, ImPlane<unsigned char>& diff,
                          ImPlane<unsigned char>& mean, ImPlane<unsigned char>& keyCopy, ImPlane<unsigned char>& work);
void pairDiffMean_16s(const ImPlane<short>& ref, const ImPlane<short>& frameA, const ImPlane<short>& frameB,
                      short factor, int refX, int refY, int ax, int ay, int bx, int by, ImPlane<short>& diff,
                      ImPlane<short>& mean, ImPlane<short>& keyCopy, ImPlane<short>& work);
void shiftPairDiffMean_16s(const ImPlane<short>& ref, const ImPlane<short>& frame, short factor, int refX, int refY,
                           int ax, int ay, int bx, int by, ImPlane<short>& diff, ImPlane<short>& mean,
                           ImPlane<short>& keyCopy, ImPlane<short>& work);

// ---- Kernels without a caller in the cores (three-plane 8-bit) ----------------------------
// Luma key avg(|R - B|, |R - A|) only; chroma term built in mean.Y and mean.Cb; cross median
// (copy in work), then the Gaussian of sigma when sigma > 0.8, then the factor; no weight-key
// copy. The window is `size`, not diff's size.
void pairRefDiffMean_8uP3(const ImPlane3<unsigned char>& ref, const ImSize* size, float sigma,
                          unsigned char chromaWeight, unsigned char factor, int refX, int refY,
                          const ImPlane3<unsigned char>& frameA, int ax, int ay, const ImPlane3<unsigned char>& frameB,
                          int bx, int by, ImPlane<unsigned char>& diff, ImPlane3<unsigned char>& mean,
                          ImPlane<unsigned char>& work);
// Reference mismatches summed with saturation (Y, and the Cb and Cr sums averaged for the
// chroma term); no median; factor, then the Gaussian of sigma; work = |A.Y - B.Y| at the end;
// the mean from meanA at (ax, ay) and meanB at (bx, by).
void pairDiffSumMean_8uP3(const ImPlane3<unsigned char>& ref, const ImPlane3<unsigned char>& frameA,
                          const ImPlane3<unsigned char>& frameB, const ImPlane3<unsigned char>& meanA,
                          const ImPlane3<unsigned char>& meanB, float sigma, unsigned char chromaWeight,
                          unsigned char factor, int refX, int refY, int ax, int ay, int bx, int by,
                          ImPlane<unsigned char>& diff, ImPlane3<unsigned char>& mean, ImPlane<unsigned char>& work);
// The same on one frame at two positions, the means from meanFrame; a non-zero bias is added
// with saturation to diff and to the |A - B| map in work at the end.
void shiftPairDiffSumMean_8uP3(const ImPlane3<unsigned char>& ref, const ImPlane3<unsigned char>& frame,
                               const ImPlane3<unsigned char>& meanFrame, float sigma, unsigned char chromaWeight,
                               unsigned char factor, unsigned char bias, int refX, int refY, int ax, int ay, int bx,
                               int by, ImPlane<unsigned char>& diff, ImPlane3<unsigned char>& mean,
                               ImPlane<unsigned char>& work);

// ---- Neighbourhood bounds and clamps (three-plane 8-bit; Y decides, triples move whole) ----
// Over lower's size: upper = the triple of the largest Y among src at (x, y) and its neighbour
// (x + 1, y), (x, y + 1), or the 2x2 block in the order (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1) (first of equal ones), every plane + margin; lower likewise with the smallest
// Y, every plane - margin (both saturating). `mask` is scratch.
void boundsHoriz_8uP3(const ImPlane3<unsigned char>& src, int x, int y, unsigned char margin,
                      ImPlane3<unsigned char>& lower, ImPlane3<unsigned char>& upper, ImPlane<unsigned char>& mask);
void boundsVert_8uP3(const ImPlane3<unsigned char>& src, int x, int y, unsigned char margin,
                     ImPlane3<unsigned char>& lower, ImPlane3<unsigned char>& upper, ImPlane<unsigned char>& mask);
void bounds2x2_8uP3(const ImPlane3<unsigned char>& src, int x, int y, unsigned char margin,
                    ImPlane3<unsigned char>& lower, ImPlane3<unsigned char>& upper, ImPlane<unsigned char>& mask);
// Over lower's size: where target.Y at (x, y) > upper.Y, then where it is < lower.Y, the three
// target planes at (x, y) take the fallback's samples at (x, y).
void clampToBounds_8uP3(const ImPlane3<unsigned char>& fallback, ImPlane3<unsigned char>& target, int x, int y,
                        const ImPlane3<unsigned char>& lower, const ImPlane3<unsigned char>& upper,
                        ImPlane<unsigned char>& mask);
// Over target's size: upperWork = max(src.Y(x, y), src.Y(x, y + 1)) + margin, lowerWork = their
// min - margin; where target.Y > upperWork, then where it is < lowerWork, the target (at its
// origin) takes the fallback's triple at (x, y).
void clampToLinePair_8uP3(unsigned char margin, const ImPlane3<unsigned char>& src,
                          const ImPlane3<unsigned char>& fallback, int x, int y, ImPlane3<unsigned char>& target,
                          ImPlane<unsigned char>& lowerWork, ImPlane<unsigned char>& upperWork,
                          ImPlane<unsigned char>& mask);
