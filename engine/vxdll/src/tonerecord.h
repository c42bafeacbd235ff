// The tone-tile record of a filter call: the tone arguments as the exports receive them, what
// every block's record takes from them (worked out once per call), and the fill of a record.
#pragma once

#include <climits>

#include "ovenhlib/tone/ToneTile.h"

// The tone arguments as the export receives them.
struct ToneArgs {
  int processingMode;
  float adaptiveExposure, exposureRadius, contrast, brightness, highlight, shadow;
  float detailThreshold, detailRadius, detailExponent, detailStrength, sharpen;
  float adaptiveSaturation, saturationRadius, saturation, boostExponent, hue;
};

// What every block's record takes from one call, worked out once.
struct ToneSettings {
  ToneArgs args;
  float k;  // 1 / preview scale: radii are given in full-size pixels
  float strength, clipStrength, sharpenSigma;
  int longestSide;  // radii beyond it act as it
};

// The settings of a call at a preview scale (at least 1): k = 1 / scale, the exposure's
// strength and clip strength, the sharpening sigma. Radii are limited to `longestSide`, the
// image's longer side, before they become ints: larger ones would overflow the grids' cell
// arithmetic and smooth no differently.
ToneSettings settingsFor(const ToneArgs& a, int scale, int longestSide = INT_MAX);

// Fills the fields the filter sets; every other field keeps the constructor's default.
void fillRecord(ToneTileParams& r, const ToneSettings& s);
