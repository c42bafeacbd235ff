// Window functions applied in place to a vector. Weights are evaluated in double and the
// product stored as float.
#pragma once

#include "imaging/core.h"

namespace imaging {

// Generalised Blackman window with parameter alpha:
// w(n) = (alpha + 1)/2 - cos(2 pi n/(N-1))/2 - (alpha/2) cos(4 pi n/(N-1)). Needs N >= 2.
Status winBlackmanInPlace(float* v, int n, double alpha);

// Hamming window w(n) = 0.54 - 0.46 cos(2 pi n/(N-1)). Needs N >= 2.
Status winHammingInPlace(float* v, int n);

}  // namespace imaging
