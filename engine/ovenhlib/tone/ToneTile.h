// The tone and colour processing of one float RGB block: the block goes to hue, lightness
// and saturation; the lightness is sharpened and reshaped by the luminance stage, the
// saturation by the saturation stage, the hue is rotated, and the block goes back to RGB.
#pragma once

#include "ovenhlib/tone/LLumeno.h"
#include "ovenhlib/tone/SLumeno.h"
#include "ovutils/containers/ovimg.h"

// The parameters of one block. The luminance and saturation blocks keep their own
// defaults, except that the saturation block runs its mode 0 (scale and boost).
struct ToneTileParams {
  int mode = 0;                // non-zero: split off the detail layer before the exposure step
  float sharpenAmount = 1.0f;  // unsharp mask on the lightness: 1 none, above 1 sharpens
  float sharpenSigma = 0.85f;  // in pixels of the block; 0.5 or less: no sharpening
  float hueShift = 0;          // in turns
  LLumeno lumParams;
  SLumeno satParams;

  ToneTileParams() { satParams.mode = 0; }
  ToneTileParams(const ToneTileParams&) = delete;
  ToneTileParams& operator=(const ToneTileParams&) = delete;
};

// In place on the block's R, G, B in 0..1; the result is clamped to 0..1. Sets
// lumParams.detailFirst from mode. Returns 0; the work planes and the stages raise their
// codes (102, 112, 113 for memory, 103 for a damaged guard row, and the stages' own).
int processToneTile(ToneTileParams& params, IMG3<float>& block);
