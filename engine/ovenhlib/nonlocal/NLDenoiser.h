// Whole-plane drivers of the transform-domain non-local-means denoisers. NLDenoiser filters
// one float plane, NLDenoiserRgb three (R, G, B) with shared matches. Mode 1 runs the block
// denoiser on the full-resolution planes; mode l = 2 to 4 cuts every plane into l x l
// polyphase images, finds the matches on their average and filters every phase image with
// them, so that a block of 8 samples spans 8 l image pixels while the search window of
// searchSize / l samples keeps its extent on the image.
//
// The noise record is two floats as NoiseEstbyMedf::estimate writes them (the level first,
// the ratio value second); a level below 0.0001 makes a denoise call estimate the level
// itself, write it into the record and use it.
//
// Planes are used over their full size; their regions of interest are ignored.
#pragma once

#include "ovenhlib/nonlocal/NLImDenoise.h"
#include "ovenhlib/nonlocal/NLImDnCn.h"

// Geometry choices shared by both drivers:
// - A denoiser's search window is searchSize / mode samples, but at least its block plus its
//   step (a smaller window cannot hold a reference block and its step). With a search size
//   of 32 this widens the window of mode 3 from 10 to 11 or 12 samples and that of mode 4
//   from 8 to 11 or 12.
// - One denoise call filters at most 12 images; polyphase runs with more phase images (mode
//   4 of NLDenoiser, modes 3 and 4 of NLDenoiserRgb) filter them in groups of 12 with the
//   same matching planes, which gives the result of one call.
class NLDenoiser {
 public:
  CNLImDenoise* blockDenoiser = nullptr;  // mode 1, owned
  CNLImDnCn* phaseDenoiser = nullptr;     // modes 2 to 4, owned
  float strength = 1.2f;
  float localFactor = 1.5f;
  float rampRatio = 3.0f;
  int mode = 2;
  int searchSize = 32;
  unsigned char fast = 0;  // smaller stacks and larger steps

  NLDenoiser() = default;
  NLDenoiser(const NLDenoiser&) = delete;
  NLDenoiser& operator=(const NLDenoiser&) = delete;
  // Raises 103 when a denoiser's image guard was damaged (not while unwinding).
  ~NLDenoiser() noexcept(false);

  // Replaces the denoisers by the one of `mode`. 0; 4 with nothing changed for a mode
  // outside 1..4 or a search size below 1. The denoisers' construction errors (106, 107)
  // pass through and leave the previous set-up in place.
  int setup(int mode, int searchSize, bool fast);
  // Filters the plane in place. 0; 4 with nothing changed for a null record, no denoiser
  // (setup not called), or a plane narrower or lower than searchSize or whose phases are
  // smaller than the denoiser's search window; a denoiser's refusal passes through.
  int denoiseNLPlane(GIMG<float>& plane, float* noise, float strength, float rampRatio, float localFactor);
  // The noise record as the current mode sees the plane (mode 1 the plane, modes 2 to 4 the
  // average of its phases). The estimator's result (1), or 0 for a null record, a bad mode
  // or a plane smaller than searchSize.
  int estimateNoise(GIMG<float>& plane, float* noise) const;
  // NoiseEstbyMedf::estimate on the plane itself, whatever the mode (0 for a null record).
  int estimatePlaneNoise(GIMG<float>& plane, float* noise) const;
};

class NLDenoiserRgb {
 public:
  CNLImDnCn* phaseDenoiser = nullptr;  // every mode, owned
  float strength = 1.2f;
  float localFactor = 1.5f;
  float rampRatio = 3.0f;
  int mode = 2;
  int searchSize = 32;
  unsigned char fast = 0;
  int matchMode = 2;  // 2: match on G and (R + B) / 2; any other value: on R, G and B

  NLDenoiserRgb() = default;
  NLDenoiserRgb(const NLDenoiserRgb&) = delete;
  NLDenoiserRgb& operator=(const NLDenoiserRgb&) = delete;
  ~NLDenoiserRgb() noexcept(false);

  // As NLDenoiser::setup.
  int setup(int mode, int searchSize, bool fast);
  // Filters the three planes R, G, B in place, guided by their luma. As
  // NLDenoiser::denoiseNLPlane; 4 also for a missing plane or planes of different sizes.
  int denoiseNLPlanes(GIMG<float>* const planes[3], float* noise, float strength, float rampRatio, float localFactor);
  // The noise record of the planes' luma (mode 1) or of the luma of their phase averages.
  int estimateNoise(GIMG<float>* const planes[3], float* noise) const;
  int estimatePlaneNoise(GIMG<float>& plane, float* noise) const;
};
