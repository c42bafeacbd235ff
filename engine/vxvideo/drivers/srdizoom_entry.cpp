/*
 * Carries eight frames through one run and writes a single output image. The steps have a fixed
 * order: field order, noise levels, deinterlacing where the field order calls for it, denoising at
 * source or double size, crop and resize, levels and sharpening, then grain. Each step leaves its
 * result where the next one reads it: first in the caller's frames, then in a work buffer, then in
 * dst. Between steps a relay passes progress on and holds a stop request. Both public entries take
 * this path and differ only in the checked flag and the grain level.
 */
#include "vxvideo/drivers/srdizoom_entry.h"

#include <algorithm>
#include <cstring>

#include "imaging/arith.h"
#include "ovutils/containers/overrors.h"
#include "vxvideo/drivers/srdizoom_internal.h"

namespace srdizoom {
namespace {

// Hands progress on to the caller and remembers a request to stop, which a stage may not
// pass back (the deinterlacing stage answers 1 when stopped).
struct Relay {
  ProgressFn fn;
  void* user;
  bool stopped = false;

  // Has the shape of a ProgressFn, with the relay itself as the user pointer. After the first 0
  // from the caller, fn is not called again and each later answer is 0. fn must not be null here,
  // which is why report tests it and the stages get a null callback when there is no progress
  // function.
  static int call(void* self, int value) {
    auto* r = static_cast<Relay*>(self);
    if (!r->stopped && r->fn(r->user, value) == 0) r->stopped = true;
    return r->stopped ? 0 : 1;
  }
  // Reports `value` and returns whether the pipeline may go on.
  bool report(int value) { return !fn || call(this, value) != 0; }
};

}  // namespace

// The order of the tests matters: the frame count is settled before eight pointers are read, and
// sizes before steps are compared with them. Products and sums are taken in 64 bits, since 4 *
// width can pass the range of int. The crop must leave at least 4 x 4 pixels.
int checkEightFrameJob(const EightFrameJob& j) {
  if (j.frameCount != 8) return -1;
  for (int k = 0; k < 8; ++k)
    if (!j.frames || !j.frames[k]) return -2;
  if (j.width < 4 || j.height < 4) return -3;
  if (j.srcStep < 4LL * j.width) return -4;
  if (!j.dst) return -5;
  if (j.dstWidth < 4 || j.dstHeight < 4) return -6;
  if (j.dstStep < 4LL * j.dstWidth) return -7;
  // A negative margin would crop outside the frame.
  if (std::min({j.cropTop, j.cropBottom, j.cropLeft, j.cropRight}) < 0 || j.width < 4LL + j.cropLeft + j.cropRight ||
      j.height < 4LL + j.cropTop + j.cropBottom)
    return -8;
  if (j.fieldOrder < 0 || j.fieldOrder > 3) return -9;
  return 0;
}

int runEightFrames(const Stages& stages, const EightFrameJob& j, bool checked) {
  const int stop = checked ? 2 : 0;
  if (checked) {
    if (const int c = checkEightFrameJob(j)) return c;
  } else if (j.frameCount != 8) {
    return 0;
  }
  Relay relay{j.progress, j.user};
  const ProgressFn relayFn = j.progress ? &Relay::call : nullptr;

  int code = j.fieldOrder;
  if (code == 0) {
    // A result of 1 means no field order stood out and skips deinterlacing; 2 and 3 are handed to
    // that stage as the field order.
    code = detectFieldOrder_8uC4(j.frames, 8, j.srcStep, j.width, j.height, static_cast<double>(0.015f));
    if (!relay.report(20)) return stop;
  }
  // These levels stand when the estimate returns 0, as it does without writing them for a side of
  // 4 or less or when memory runs out.
  NoiseLevels noise{3.0f, 3.0f, 3.0f};
  noiseEstYCbCr(j.frames, 8, j.srcStep, j.width, j.height, &noise);
  if (!relay.report(50)) return stop;
  int base = 50;
  if (code != 1) {
    // The stage is given no destination, and denoising reads j.frames next, so the deinterlaced
    // pictures have to come back in the caller's own frames. It reports from 50 to 500; when it is
    // skipped, denoising takes over the whole stretch from 50 to 900.
    const int r = stages.deinterlace(j.frames, 8, j.srcStep, j.width, j.height, &noise, code, relayFn, &relay, 50, 500);
    if (r < 0 || relay.stopped) return stop;
    base = 500;
  }

  const float scaleX = static_cast<float>(j.dstWidth) / static_cast<float>(j.width - j.cropLeft - j.cropRight);
  const float scaleY = static_cast<float>(j.dstHeight) / static_cast<float>(j.height - j.cropTop - j.cropBottom);
  // One axis at 1.25 or more is enough for the double size: 640 cropped pixels to 800 doubles,
  // while 1920 to 2160 (1.125) stays at source size. The resize afterwards makes up the difference
  // to the wanted size.
  const bool twoTimes = !(scaleX < 1.25f && scaleY < 1.25f);
  const int bw = twoTimes ? 2 * j.width : j.width, bh = twoTimes ? 2 * j.height : j.height, bstep = 4 * bw;
  const std::size_t bytes = planeBytes(bstep, bh);
  Bytes work = allocBytes(bytes);
  if (!work) throw static_cast<int>(errVideoAlloc);
  // The stages write bytes 0..2; the fourth bytes, carried to the output, are 255.
  std::memset(work.get(), 255, bytes);
  const DenoiseStage denoise = twoTimes ? stages.denoise2X : stages.denoise1X;
  // Seven of the eight frames go in, an odd window with frame 3 in the middle.
  if (!denoise(j.frames, 7, j.srcStep, j.width, j.height, work.get(), bstep, &noise, j.denoiseStrength,
               twoTimes ? 1.2f : 1.1f, relayFn, &relay, base, 900))
    return stop;
  // Crop margins are given in source pixels, so they double with the picture: 10 columns become
  // 20.
  const int m = twoTimes ? 2 : 1;
  if (!relay.report(905)) return stop;
  cropResize_8uC4(work.get(), bstep, bw, bh, m * j.cropTop, m * j.cropBottom, m * j.cropLeft, m * j.cropRight, j.dst,
                  j.dstStep, j.dstWidth, j.dstHeight);
  if (!relay.report(950)) return stop;
  // The result is not looked at: for a strength or scale out of range, or without memory, the call
  // leaves dst as the resize wrote it and the run goes on.
  enhanceOutput_8uC4(j.dst, j.dstStep, j.dstWidth, j.dstHeight, j.sharpenStrength, scaleX, scaleY, j.lumaLevelStrength,
                     j.chromaLevelStrength);
  // A level of 0 or less adds no grain. The seed restarts at the same number on each run instead
  // of carrying on from the last.
  const int grain = std::min(j.grainLevel, 25);
  if (checked && grain > 0) {
    unsigned seed = 1234;
    imaging::addRandGaussAC4I(j.dst, j.dstStep, {j.dstWidth, j.dstHeight}, 3, 0.0f, static_cast<float>(grain), &seed);
  }
  // A stop at this point still gives the stop code, although dst is already complete.
  if (!relay.report(1000)) return stop;
  return 1;
}

}  // namespace srdizoom

namespace {

int runEntry(bool checked, unsigned char** frames, int frameCount, int srcStep, int width, int height,
             unsigned char* dst, int dstStep, int dstWidth, int dstHeight, int cropTop, int cropBottom, int cropLeft,
             int cropRight, float denoiseStrength, float sharpenStrength, float lumaLevelStrength,
             float chromaLevelStrength, int fieldOrder, int grainLevel, ProgressFn progress, void* user) {
  // Filled by position: source size comes before double size. Both stages have the same type, so
  // swapping them would compile, yet the double-size stage would then write into a work buffer of
  // a quarter of the bytes it needs.
  static const srdizoom::Stages stages{DeinterlaceFrames, denoiseAndEnhance_v5, denoiseAnd2X_v5};
  const srdizoom::EightFrameJob job{frames,
                                    frameCount,
                                    srcStep,
                                    width,
                                    height,
                                    dst,
                                    dstStep,
                                    dstWidth,
                                    dstHeight,
                                    cropTop,
                                    cropBottom,
                                    cropLeft,
                                    cropRight,
                                    denoiseStrength,
                                    sharpenStrength,
                                    lumaLevelStrength,
                                    chromaLevelStrength,
                                    fieldOrder,
                                    grainLevel,
                                    progress,
                                    user};
  return srdizoom::runEightFrames(stages, job, checked);
}

}  // namespace

int srdizoom8Frames_v5(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                       int dstStep, int dstWidth, int dstHeight, int cropTop, int cropBottom, int cropLeft,
                       int cropRight, float denoiseStrength, float sharpenStrength, float lumaLevelStrength,
                       float chromaLevelStrength, int fieldOrder, int grainLevel, ProgressFn progress, void* user) {
  return runEntry(true, frames, frameCount, srcStep, width, height, dst, dstStep, dstWidth, dstHeight, cropTop,
                  cropBottom, cropLeft, cropRight, denoiseStrength, sharpenStrength, lumaLevelStrength,
                  chromaLevelStrength, fieldOrder, grainLevel, progress, user);
}

// Without argument checks and without grain.
int srdizoom8Frames(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                    int dstStep, int dstWidth, int dstHeight, int cropTop, int cropBottom, int cropLeft, int cropRight,
                    float denoiseStrength, float sharpenStrength, float lumaLevelStrength, float chromaLevelStrength,
                    int fieldOrder, ProgressFn progress, void* user) {
  return runEntry(false, frames, frameCount, srcStep, width, height, dst, dstStep, dstWidth, dstHeight, cropTop,
                  cropBottom, cropLeft, cropRight, denoiseStrength, sharpenStrength, lumaLevelStrength,
                  chromaLevelStrength, fieldOrder, 0, progress, user);
}
