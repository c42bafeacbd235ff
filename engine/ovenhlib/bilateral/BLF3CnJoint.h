// Direct joint bilateral filter of three float planes with a three-plane guide. Every output
// pixel is a weighted average of the three value planes over a square window; one weight per
// neighbour serves all three: the product of three Gaussian spatial weights (one sigma per
// channel) and three range weights, each a tabulated Gaussian of one guide channel's absolute
// difference. The pixel itself enters with a tiny weight only, so the result is essentially
// the neighbours' average, with the pixel's own value as the fallback where no neighbour
// carries weight.
#pragma once

#include "ovutils/containers/ovimg.h"

class BLF3CnJoint {
 public:
  int maxRadius = 6;            // upper limit of the window half-width
  float centreWeight = 1e-11f;  // weight of the pixel itself and start of every weight sum

  // Window half-width for three spatial sigmas: the largest of trunc(1.25 s + 0.49), each
  // raised to 1 and lowered to maxRadius.
  int kernelRadius(const float sigmas[3]) const;

  // Filters values[0..2] in place over the area that leaves a border of the window's
  // half-width R on every side (that border is not written). All six planes are addressed
  // from their region origins with their own steps and must hold at least values[0]'s region
  // size; values may be the guides (every plane is read before any is written). Neighbour
  // (dx, dy) is used when each exp(-(dx^2 + dy^2) / s_k^2) exceeds 0.01; its weight is the
  // product of those three and of table(|g_k(x + d) - g_k(x)|) for k = 0..2, the table being
  // piecewise linear through exp(-f^2) at f = 0, 0.15, 0.25, 0.5, 1, 1.25, 1.5, 1.75, 2,
  // 2.25, 3, 5 times rangeScale, then 1e-20 at 1e20. Offsets enter the sums in row order, so
  // the result does not depend on the thread count.
  // 1 when filtered; 0 with nothing changed when the area is smaller than 2 x 2 or
  // rangeScale is negative or not finite. Work images raise the containers' codes.
  int Proc(GIMG<float>* const values[3], GIMG<float>* const guides[3], const float* rangeScale,
           const float* sigmas) const;
};
