// The filter's older library entries beside the live export (not exported): the tone stage
// alone on a float image, and the whole-image pipeline that filters a host image in place,
// small images whole and large ones in 1536 x 1152 tiles blended by a triangular window, each
// tile going through the artefact pass, the older denoise pass, the tone stage and a float
// noise add-back.
#pragma once

#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovilumeno40.h"
#include "ovutils/containers/ovimg.h"

// The 21 filter values of the older entries, the export's arguments 2 to 22 in order.
struct LegacyValues {
  float adaptiveExposure, exposureRadius, contrast, brightness, highlight, shadow;
  float detailThreshold, detailRadius, detailExponent, detailStrength, sharpen;
  float adaptiveSaturation, saturationRadius, saturation, boostExponent, hue;
  float noiseSuppression;
  const NoiseProfile* noiseProfile;
  float noiseWeight, jpegStrength;
  int useDenoise;
};

// The tone stage on an RGB float image in place, its record filled as the export's tone stage
// fills it, radii limited to the image's longer side. 1; 0 when the record cannot be allocated.
int runProcObject(IMG3<float>& image, int scale, int processingMode, float adaptiveExposure, float exposureRadius,
                  float contrast, float brightness, float highlight, float shadow, float detailThreshold,
                  float detailRadius, float detailExponent, float detailStrength, float sharpen,
                  float adaptiveSaturation, float saturationRadius, float saturation, float boostExponent, float hue);

// One tile in place: the artefact pass (as the export's block step), noise reduction by the
// older pass of an engine set up with refine (made in `engine` by the first tile that needs
// it), the tone stage in mode 0, and noiseWeight (above 0.01) of the removed noise added back,
// clamped to 0..1. Radii are limited to `longestSide`, the longer side of the image the tile
// belongs to (the tile's own when 0 or less). Returns 1; failures raise.
int filterRgbTileLegacy(IMG3<float>& tile, int scale, const LegacyValues& v, CDenoiseEngine** engine,
                        int longestSide = 0);

// Filters the host image in place. Images below 2304 in both directions go whole (odd sizes
// included); larger ones in tiles inside the image, blended into float accumulators by a
// triangular window. Progress: 1 of 100 first, then up to 91 over the tiles. 1 done; 0 stopped
// by the callback (image untouched); -1 the working memory could not be had; -2 a tile could
// not be read, the result not written, or another failure inside; -3 bad arguments. Nothing
// raised leaves, and the image changes only when the result is 1.
int filterRgbLegacy(unsigned char* pixels, int type, int rowStep, int width, int height, int scale, OvAllocFn alloc,
                    OvFreeFn free, OvProgressFn progress, void* user, const LegacyValues& v);
