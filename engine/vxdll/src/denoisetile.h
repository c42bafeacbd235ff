// The clean-up of one block of the filter's noise stage: an optional JPEG-artefact pass at
// full size, then an optional noise reduction by the denoise engine on luma and chroma.
#pragma once

#include <exception>
#include <utility>

#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovilumeno40.h"
#include "ovutils/containers/ovimg.h"

// The artefact pass runs above this strength (compared in double precision, so a float
// 0.02 stays below it) and only at full size.
bool jpegPassRuns(float jpegStrength, int scale);

// Re-compression quality for a strength: trunc(100 - 85 s) in single precision, kept to its
// low byte, then 99 from 99 up and 1 for 0. 98 just above 0.02, 57 at 0.5, 15 at 1.
unsigned char jpegPassQuality(float jpegStrength);

// The artefact pass on an interleaved RGB block of 0..1 floats, in place: the block is taken
// to 8 bits (x 255, rounded, saturated), cleaned by the artefact export at jpegPassQuality
// with 4:2:2 YCbCr passes on a one-pixel shift grid, and brought back (x 1/255), so it leaves
// the block on 256 levels whatever the host's depth. A failure of the removal raises.
void jpegArtefactPass(IMG3<float>& block, float jpegStrength);

// Channel c of an interleaved RGB block into planes[c] (of the block's size) and back.
void splitChannels(const IMG3<float>& block, GIMG<float>* const planes[3]);
void mergeChannels(GIMG<float>* const planes[3], IMG3<float>& block);

// Cleans the block in place: the artefact pass when jpegPassRuns, then noise reduction when
// noiseSuppression > 0.001 (the high-quality path with useDenoise, else the fast path). The
// engine in `engine` is made and set up with the profile (mode 1, refine 0) for the first
// block that needs it and reused as it is by later blocks; the caller destroys it. A block
// smaller than the engine's search window is filtered on a copy extended by repeating its
// last column and row, so blocks of any size get the same pass. Returns 1; failures raise
// (image codes 102, 103, 112, 113, the engine's codes and those of the artefact removal).
int denoiseTile(IMG3<float>& block, int scale, float noiseSuppression, const NoiseProfile* noiseProfile,
                float jpegStrength, int useDenoise, CDenoiseEngine** engine);

// The engine handle of one call: made by the first block that needs it, destroyed on every
// way out, its guard codes raised only when nothing else is on its way.
struct DenoiseEngineSlot {
  CDenoiseEngine* engine = nullptr;
  DenoiseEngineSlot() = default;
  DenoiseEngineSlot(const DenoiseEngineSlot&) = delete;
  DenoiseEngineSlot& operator=(const DenoiseEngineSlot&) = delete;
  ~DenoiseEngineSlot() noexcept(false) {
    CDenoiseEngine* e = std::exchange(engine, nullptr);
    if (std::uncaught_exceptions() == 0) {
      delete e;
      return;
    }
    try {
      delete e;
    } catch (...) {  // the failure already on its way is the one to report
    }
  }
};
