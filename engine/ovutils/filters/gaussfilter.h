// Sampled Gaussian kernels and an in-place separable Gaussian blur of one float image.
// Independent of the plane-record Gaussians of the algorithm library: the kernel lengths
// and the unfiltered bands differ.
#pragma once

#include "ovutils/containers/ovimg.h"

// Tap i of n stands for the offset i - n/2 (so an even kernel is one tap longer on the
// negative side): taps[i] = exp(-0.5 * (i - n/2)^2 / sigma^2), divided by the sum of the
// taps. A sigma of 0 gives the limit, 1 at the centre and 0 elsewhere. Nothing for n < 1.
void computeGaussFilter(float* taps, int n, float sigma);

// The same Gaussian times `scale`, truncated toward zero and stored in 16 bits, without
// normalisation; returns the sum of the stored taps (the caller's divisor), 0 for n < 1.
int computeGaussFilter(short* taps, int n, float sigma, int scale);

// Blurs the image's region of interest in place: first vertically with sigmaY, then
// horizontally with sigmaX, each pass only when its sigma exceeds 0.4 (in double precision,
// so a float 0.4, being slightly above, runs). Kernel lengths, both clamped to 5..17:
//   vertical:   2 * (trunc(4 sigmaY) / 2) + 3
//   horizontal: trunc(4 sigmaX) made odd by setting its lowest bit
// A pass with half length h filters the region inset by h along its direction; the h outer
// rows (vertical) or columns (horizontal) keep the values they had before that pass, so the
// corners are not filtered at all. Returns the larger half length of the passes that ran;
// 0 when none ran, and also, with the image unchanged, when the region has no more than 2h
// rows or columns for a pass that would run. One scratch image of the region's size
// (the containers' codes when it cannot be had, 103 for a damaged guard).
int guassFilter(GIMG<float>& plane, float sigmaX, float sigmaY);
