// The public sequence drivers: the loops of srdizoom_sequence.h around the real tile drivers,
// with the constants the pipeline runs them with. Frames hold colour in bytes 0..2, so the
// four-byte tile drivers are told colour byte 0.
#include "vxvideo/drivers/srdizoom_sequence.h"

#include <vector>

#include "vxvideo/drivers/deinttile.h"
#include "vxvideo/drivers/srtiledrivers.h"

using namespace srdizoom;

namespace {

// Tile-driver parameters after the strength: reference weight, stack levels, balance.
constexpr float kDeintRefWeight = 0.05f;
constexpr int kDeintLevels = 2;
// Has the same value as the temporal shares that denoiseParams fills in.
constexpr float kDeintBalance = 0.62f;
constexpr float kTemporalShare = 0.62f;
constexpr float kChromaGain = 1.0f;

}  // namespace

// The frame count is left unnamed because nothing here depends on it. Each tile call gets its
// window, output, field flags and strength from the loop, which is handed the noise levels; this
// function adds only the steps and the constants.
int DeinterlaceFrames(unsigned char** frames, int, int srcStep, int width, int height, NoiseLevels* noise,
                      int fieldOrder, ProgressFn progress, void* user, int progressStart, int progressEnd) {
  if (!frames || !noise) return 0;
  // One step serves the whole window and the output as well, so each buffer the loop passes in
  // must be laid out with srcStep.
  const int steps[5] = {srcStep, srcStep, srcStep, srcStep, srcStep};
  return deinterlaceFrames(
      [&](const unsigned char* const* window, unsigned char* out, int x, int y, const Grid& g, FieldFlags f,
          float strength) {
        deintFieldTileC4_8u(window, 0, steps, 5, out, srcStep, width, height, x, y, g.tileW, g.tileH, f.parity,
                            f.fieldOrder, strength, kDeintRefWeight, kDeintLevels, kDeintBalance, 0);
      },
      frames, srcStep, width, height, *noise, fieldOrder, progress, user, progressStart, progressEnd);
}

// Here the caller sets the strength directly, with no noise levels involved, and the result goes
// to a separate dst with its own step. The tile driver is told 5 frames whatever frameCount says;
// the count itself goes to the loop, so frames must hold five valid pointers.
int deinterlace5Frames_Y(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                         int dstStep, float strength, int orderBit, int invertSelect) {
  if (!frames || !dst) return 0;
  const int steps[5] = {srcStep, srcStep, srcStep, srcStep, srcStep};
  return deinterlace5Tiles(
      [&](int x, int y, const Grid& g, FieldFlags f) {
        deintFieldTileC4_8u(frames, 0, steps, 5, dst, dstStep, width, height, x, y, g.tileW, g.tileH, f.parity,
                            f.fieldOrder, strength, kDeintRefWeight, kDeintLevels, kDeintBalance, 0);
      },
      frameCount, width, height, orderBit, invertSelect);
}

// Serial twin of the function above. Its tile driver sees no frame position and no output pointer,
// only the cut-out tiles, so its result comes back in those tiles, and the loop, which holds
// frames and dst, does the transfer at both ends.
int deinterlace5Frames_Y_tiled(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                               unsigned char* dst, int dstStep, float strength, int orderBit, int invertSelect) {
  if (!frames || !dst) return 0;
  const float costSigmas[2] = {4.0f, 4.0f};
  return deinterlace5Serial(
      [&](unsigned char* const* tiles, const SerialGrid& g, FieldFlags f) {
        deintFieldTile_8uP3(tiles, g.tileW, g.tileH, f.parity, f.fieldOrder, strength, kDeintRefWeight, 1.0f,
                            kDeintLevels, kDeintBalance, costSigmas, 0);
      },
      frames, frameCount, srcStep, width, height, dst, dstStep, orderBit, invertSelect);
}

int denoiseAnd2X_v5(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                    int dstStep, NoiseLevels* noise, float denoiseStrength, float filterConstant, ProgressFn progress,
                    void* user, int progressStart, int progressEnd) {
  // The noise pointer has to be tested before the next line reads through it.
  if (!frames || !dst || !noise) return 0;
  const DenoiseParams p = denoiseParams(*noise, denoiseStrength);
  const std::vector<int> steps(7, srcStep);  // other counts are refused before any tile
  return denoise2XTiles(
      [&](int x, int y, const Grid& g) {
        // Tiles of a Grid may run on several threads at once. The parameters and steps are
        // captured by reference, so they are const and complete before the loop starts. Each call
        // reads whole frames and finds its own place from x and y.
        sr_2X_NFrameTile_8uC4(frames, 0, steps.data(), width, height, frameCount, x, y, g.tileW, g.tileH, dst, dstStep,
                              p.spread, filterConstant, p.refWeights, p.chromaGains, p.bandLevels, p.temporalShares, 0);
      },
      frameCount, width, height, dst, dstStep, progress, user, progressStart, progressEnd);
}

int denoiseAnd2X_v5_tiled(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                          unsigned char* dst, int dstStep, NoiseLevels* noise, float denoiseStrength,
                          float filterConstant, ProgressFn progress, void* user, int progressStart, int progressEnd) {
  if (!frames || !dst || !noise) return 0;
  const DenoiseParams p = denoiseParams(*noise, denoiseStrength);
  // The loop cuts the tiles and passes a separate buffer for the enlarged result, so the lambda
  // needs neither frame sizes nor steps.
  return denoise2XSerial(
      [&](unsigned char* const* tiles, unsigned char* out, const SerialGrid& g) {
        // frameCount / 2 is the index of the middle tile, 3 for a window of seven. p.sigmas is
        // passed twice, once as the spatial and once as the temporal sigma.
        sr_2X_NFrameTile_8uC4Ex(tiles, frameCount / 2, g.tileW, g.tileH, out, p.spread, filterConstant, p.refWeights,
                                p.chromaGains, p.bandLevels, p.temporalShares, p.sigmas, p.sigmas, 0);
      },
      frames, frameCount, srcStep, width, height, dst, dstStep, progress, user, progressStart, progressEnd);
}

int denoiseAndEnhance_v5(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                         int dstStep, NoiseLevels* noise, float denoiseStrength, float filterConstant,
                         ProgressFn progress, void* user, int progressStart, int progressEnd) {
  // The tile driver takes windows of 3 to 9 frames; other counts are refused before any tile.
  if (!frames || !dst || !noise || frameCount < 3 || frameCount > 9) return 0;
  const DenoiseParams p = denoiseParams(*noise, denoiseStrength);
  // From here on n stands in for frameCount: it sizes the steps and is the count told to the tile
  // driver, so the two can't disagree.
  const int n = oddWindow(frameCount);
  const std::vector<int> steps(n, srcStep);
  return denoise1XTiles(
      [&](int x, int y, const Grid& g) {
        // Source size uses the single threshold and refWeight in place of the spread and
        // refWeights arrays. With noise levels of 3 and strength 1, the threshold is 6, there are
        // 3 levels and refWeight is 0.5 / 4 = 0.125.
        sr_filt_NFrameTile_8u(0, frames, 0, steps.data(), width, height, n, x, y, g.tileW, g.tileH, dst, dstStep,
                              p.threshold, filterConstant, p.refWeight, kChromaGain, p.bandLevels, kTemporalShare, 0);
      },
      width, height, progress, user, progressStart, progressEnd);
}

// Serial twin of the source-size driver. It tests only the pointers and hands frameCount on
// unchanged, without rounding it to an odd window first.
int denoiseAndEnhance_v5_tiled(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                               unsigned char* dst, int dstStep, NoiseLevels* noise, float denoiseStrength,
                               float filterConstant, ProgressFn progress, void* user, int progressStart,
                               int progressEnd) {
  if (!frames || !dst || !noise) return 0;
  const DenoiseParams p = denoiseParams(*noise, denoiseStrength);
  return denoise1XSerial(
      [&](unsigned char* const* tiles, const SerialGrid& g) {
        // The driver has no output argument, so the denoised picture is left in the tiles for the
        // loop to store. Unlike the parallel call it also takes keySigma, which denoiseParams sets
        // to 4.5 whatever the noise.
        sr_filt_NFrameTile_8uEx(tiles, frameCount / 2, g.tileW, g.tileH, p.threshold, filterConstant, p.refWeight,
                                kChromaGain, p.bandLevels, kTemporalShare, p.keySigma, 0);
      },
      frames, frameCount, srcStep, width, height, dst, dstStep, progress, user, progressStart, progressEnd);
}
