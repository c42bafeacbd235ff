// Square Gaussian tables: a non-flat structuring function for grey-level morphology and an
// 8-bit weight mask. An n x n table is in row-major order, element (i, j) at i * n + j, with
// its centre at m = n / 2 - 0.5 on both axes (the centre pixel itself only for odd n); s is
// the variance, dividing the squared distance d2 = (i - m)^2 + (j - m)^2 directly.
//
// Both come from imaging::allocBytes and are released with imaging::freeBytes. They raise
// 108 when the table cannot be allocated, also for n below 1 (there is no table to make).
#pragma once

// trunc((expf(-0.5 d2 / s) - 1) * scale), in float: every entry is 0 or below, the centre of
// an odd table 0. Entries beyond the int range saturate.
int* creatGaussianMorph_32s(float s, int n, float scale);

// trunc(255 expf(-0.5 d2 / s)), the product in double rounded to float: the centre of an odd
// table is 255. Entries beyond 0..255 saturate.
unsigned char* creatGaussian2D_8u(float s, int n);
