// Colour conversions of an image held as three float planes: RGB to the engine's luma-chroma
// space (Y, C1, C2) and back, RGB to HLS and back, and RGB to a luma plane.
//
// A plane triple is R, G, B (or Y, C1, C2, or H, L, S) in that order. Every function works
// over the first plane's region of interest, from each plane's region origin; planes whose
// regions differ in size are refused with nothing written.
#pragma once

#include "ovutils/containers/ovimg.h"

// In place. `noOffset` true: the plain twist (every caller but the noise estimation);
// false: the forward twist adds 0.61176 to C1 and 0.53725 to C2 (with slightly different
// chroma coefficients) and the inverse removes them. Forward and inverse are not exact
// inverses: a triple comes back within about 2e-4. 1, or 0 for a refused triple.
int rgbToLumaChroma(GIMG<float>* const planes[3], bool noOffset);
int lumaChromaToRgb(GIMG<float>* const planes[3], bool noOffset);

// The plain twist between an interleaved RGB image and a triple of its size, with the same
// sums as the in-place forms, in bands of rows on the worker threads: one pass over the
// samples where splitting and twisting take two. 1, or 0 for a refused triple or size.
int rgbToLumaChroma(const IMG3<float>& rgb, GIMG<float>* const planes[3]);
int lumaChromaToRgb(GIMG<float>* const planes[3], IMG3<float>& rgb);

// In place; the hue is a fraction of a full turn in [0, 1). hlsToRgb_32fP3 clamps all three
// inputs to [0, 1] first; rgbToHls_32fP3 does not clamp. The status of the copy back into
// each plane is left in that plane's status word. 1, or 0 for a refused triple. The scratch
// images raise the containers' allocation codes (102, 112, 113) and 103 on a damaged guard.
int rgbToHls_32fP3(GIMG<float>* const planes[3]);
int hlsToRgb_32fP3(GIMG<float>* const planes[3]);

// luma = 0.299 R + 0.587 G + 0.114 B, summed in that order in single precision, over the
// luma's region. The status of the last step is left in luma.status (errSize, with nothing
// written, when the four regions differ in size). luma may be R but not G or B, which are
// read after luma is first written.
void rgbToLuma_32f(const GIMG<float>& r, const GIMG<float>& g, const GIMG<float>& b, GIMG<float>& luma);
void rgbToLuma_32f(GIMG<float>* const planes[3], GIMG<float>& luma);
