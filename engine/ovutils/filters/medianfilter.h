// Median filters over a set of float images, each on a 16-bit quantisation of a common value
// range, with a mask chosen per image.
#pragma once

#include "ovutils/containers/ovimg.h"

// Filters every image whose mask code is positive in place, over its region of interest:
//   code 1: 3x3 cross (5 samples)   code 2: 5x5 cross (9 samples)
//   code 3: 7x7 square   code 4: 9x9 square   code 5 and above: 11x11 square
// Images with a code of 0 or below are left as they are. [boundA, boundB] (in either order)
// is the range the values occupy; it is mapped onto 65435 steps of a 16-bit scale around
// its middle, so a filtered image comes back quantised to steps of |boundA - boundB| / 65435
// everywhere, and its band of half the mask's width along every edge is quantised only.
// Returns 1; 0, with nothing changed, when the bounds are equal or not finite, when
// `planes` or `maskCodes` is null, when the first image's region is empty, or when an image
// to filter is null or its region differs in size from the first image's. The images are
// filtered in parallel, each through two 16-bit scratch images (the containers' codes when
// they cannot be had).
int medianFilter(GIMG<float>** planes, int nPlanes, float boundA, float boundB, const int* maskCodes);
