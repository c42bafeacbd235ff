// Block matching costs of the motion searches.
#pragma once

#include "imaging/core.h"

namespace imaging {

// Interpolation modes of sad16x16: the reference block sits at a whole pixel, or half a
// pixel below and/or to the right of the block it points at.
enum SadMode : int {
  sadWhole = 0,
  sadHalfDown = 4,   // each sample averaged with the one below: (a + b + 1) >> 1
  sadHalfRight = 8,  // averaged with the right neighbour: (a + b + 1) >> 1
  sadHalfBoth = 12,  // the four neighbours: (a + b + c + d + 2) >> 2
};

// *sad = the sum over the 16 x 16 block of |cur - interpolated ref|. The half-pixel modes
// read one more row and/or column of the reference than the block. errBadArg for another
// mode, errNullPtr for a null pointer; *sad is then not written.
Status sad16x16(const unsigned char* cur, int curStep, const unsigned char* ref, int refStep, int* sad, int mode);

}  // namespace imaging
