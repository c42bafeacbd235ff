// Toggle-contrast operator: every pixel moves to the nearer of its n-fold 3x3 dilation and
// its n-fold 3x3 erosion, which sharpens edges without creating new extremes.
#pragma once

#include "ovutils/containers/ovimg.h"

// Works on the image's region of interest in place. n is clamped to at most 32; n of 0 or
// below, and a region narrower or lower than 3 pixels, leave the image unchanged. Each of
// the n passes filters the region inset by one pixel and then replicates the outer rows and
// columns from their inner neighbours. Ties go to the dilation. Returns 1; the scratch
// images raise the containers' codes when they cannot be had.
int morphToggle_32f(GIMG<float>& plane, int n);
