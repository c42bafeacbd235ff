// Denoising of a whole host image with the denoise engine, without the tone filter: in
// 512 x 512 blocks with progress and cancellation, or on three float RGB planes. A context
// kept by the caller between calls holds an engine set up for one noise profile, so that
// repeated calls do not rebuild its transform plans. Also four 8-bit RGB operations that
// prepare diagnostic views of an image. No export of the library calls these.
#pragma once

#include <cstdint>

#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovilumeno40.h"
#include "ovutils/containers/ovimg.h"

inline constexpr std::int32_t kDenoiseContextMagic = 0x3300;

// Owned through the caller's handle (a pointer to a context pointer, null when there is none).
struct DenoiseContext {
  std::int32_t magic;        // kDenoiseContextMagic; a record without it is refused
  std::int32_t settingCode;  // engine set-up: 0 (mode 1, refine 0), 1 (0, 0), 2 (1, 1), else (0, 1)
  unsigned char kind;        // 1: engine holds a set-up CDenoiseEngine; 0: no object
  NoiseProfile profile;      // the profile the engine was set up with
  CDenoiseEngine* engine;
};

// Makes sure the handle holds a context of this setting code, kind and profile (every field
// within 0.000001): a matching one is kept, any other freed and replaced. 1 when the handle
// holds a matching context afterwards; -3 with nothing changed for a record without the magic
// or a null handle or profile; -3 also for kind 0, which leaves a record without an object in
// the handle. The engine is set up before the record is stored, so a failed set-up (its codes
// raise) leaves the handle empty.
int createDenoiseContext(int settingCode, const NoiseProfile* profile, unsigned char kind, DenoiseContext** handle);

// Frees the context and its engine. 1 (also for null); -3 with nothing freed for a record
// without the magic. The caller clears its handle.
int freeDenoiseContext(DenoiseContext* context);

// Rewrites three float planes R, G, B of one region size (values 0..1) in place: colour twist
// to luma and colour differences; a median of the colour differences when chromaMedianSize > 0
// (its mask code, over the value range -1..1); the denoise engine when nlStrength > 0.0001
// (ramp ratio 3, level factor 1.5, sharpness also as the spare control; the engine's result is
// not examined); luma grain of standard deviation 0.025 grainAmount when grainAmount > 0.01,
// seeded by the luma's address so that it differs between runs; the twist back. 1 done; -3
// with the planes untouched for missing planes, planes of different sizes, or (when the
// engine is needed) a null handle or profile or a record without the magic. The engine's and
// the containers' codes raise.
int denoisePlanesCtx(GIMG<float>* const planes[3], const NoiseProfile* profile, float nlStrength, float lumaSmoothing,
                     float sharpness, float deblurAmount, int chromaMedianSize, float lumaThresholdAmount,
                     float chromaSmoothing, float chroma1ThresholdAmount, float chroma2ThresholdAmount,
                     float grainAmount, float gainFloor, DenoiseContext** handle, int settingCode);

// The same on an RGB host image (types 1 and 3) from io->src into io->dst, in 512 x 512
// blocks overlapping by 0.08203125, with setting code 1. Before every block the progress
// callback (when set) gets (done, 10000, user), done growing by 10000 / blocks (integer
// division) and never above 10000. 1 done; 0 when the callback returned 0 (blocks written so
// far stay); -1 when the blocks cannot be set up for the image; -3, before anything is
// written, as denoisePlanesCtx. Raised codes leave the call with the block processor released.
int denoiseTiledCtx(const HostImageIO* io, const NoiseProfile* profile, float nlStrength, float lumaSmoothing,
                    float sharpness, float deblurAmount, int chromaMedianSize, float lumaThresholdAmount,
                    float chromaSmoothing, float chroma1ThresholdAmount, float chroma2ThresholdAmount,
                    float grainAmount, float gainFloor, DenoiseContext** handle);

// ---- Diagnostic views of interleaved 8-bit RGB ------------------------------------------
// Each returns 0 with nothing changed for a null image, an empty one or a row step shorter
// than a row. Work images raise the containers' codes.

// gain = level / (largest channel mean + 0.0001); above 1 every sample is scaled by
// k / 8, k = min(trunc(8 gain), 250), rounded half to even and saturated. 1.
int brightenRgb8u(unsigned char* rgb, int rowStep, int width, int height, float level);

// The view of viewType: 0 the image brightened by level; through BT.601 studio-range
// YCbCr, 1 the luma as grey (then brightened), 2 the colour alone (luma 128, both colour
// planes stretched together), 3 and 4 the stretched Cb or Cr as grey. Brightening and
// stretching run only for a level of 2 or more. 0 for a viewType outside 0..4, else 1.
int levelYCbCr8u(unsigned char* rgb, int rowStep, int width, int height, int viewType, int level);

// g = level / (1 + the larger of the means of max(v - 128, 0) and max(128 - v, 0)); above
// 1.12, with k = min(trunc(8 g), 120), v becomes saturate(round((v - (128 - 1024 / k)) k / 8))
// with the difference floored at 0: 128 + (v - 128) k / 8 in effect. 0 when level < 1.
int stretchChroma8u(unsigned char* plane, int rowStep, int width, int height, int level);

// The same stretch on two planes with one factor, g measured from the means of
// max(v - 128, 0) of each plane. 0 when level < 1.
int stretchChromaPair8u(unsigned char* planeA, unsigned char* planeB, int rowStep, int width, int height, int level);
