// Five-tap filters along time over a sequence of equally sized float frames, in place:
// every frame i with two frames on either side becomes
//   w[0] f(i-2) + w[1] f(i-1) + w[2] f(i) + w[3] f(i+1) + w[4] f(i+2)
// from the unfiltered frames (the terms added in the order w[2], w[0], w[1], w[3], w[4], in
// float). The two first and two last frames are never changed; with four frames or fewer
// nothing is. The three-channel form weighs all three channels of a pixel alike.
//
// Frames are worked on over their regions of interest. Returns 0; 2, with nothing changed,
// when a frame pointer is null or a frame's region differs in size from the first frame's.
// Work images (three unfiltered frames and one for the weighted terms) raise the
// containers' codes when they cannot be had and 103 for a damaged guard.
#pragma once

#include "ovutils/containers/ovimg.h"

int temporalFilter5_32fC3(IMG3<float>** frames, int count, const float weights[5]);
int temporalFilter5_32f(GIMG<float>** frames, int count, const float weights[5]);
