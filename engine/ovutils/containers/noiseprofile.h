// Operations on the six-float noise description that the noise estimation writes and every
// noise-reduction step is set up from.
#pragma once

#include "ovilumeno40.h"

void copyNoiseProfile(const NoiseProfile& src, NoiseProfile& dst);

// 1 when every field of a lies within 0.000001 of the same field of b (the difference taken
// in single precision; a difference that is not a number counts as none), else 0.
int sameNoiseProfile(const NoiseProfile& a, const NoiseProfile& b);
