// The eight-frame pipeline behind its two entries, with the three sequence stages passed in.
#pragma once

#include "vxvideo/drivers/srdizoom.h"

namespace srdizoom {

using DeinterlaceStage = int (*)(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                                 NoiseLevels* noise, int fieldOrder, ProgressFn progress, void* user, int progressStart,
                                 int progressEnd);
using DenoiseStage = int (*)(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                             unsigned char* dst, int dstStep, NoiseLevels* noise, float denoiseStrength,
                             float filterConstant, ProgressFn progress, void* user, int progressStart, int progressEnd);

struct Stages {
  DeinterlaceStage deinterlace;
  DenoiseStage denoise1X;
  DenoiseStage denoise2X;
};

struct EightFrameJob {
  unsigned char** frames;
  int frameCount;
  int srcStep;
  int width;
  int height;
  unsigned char* dst;
  int dstStep;
  int dstWidth;
  int dstHeight;
  int cropTop;
  int cropBottom;
  int cropLeft;
  int cropRight;
  float denoiseStrength;
  float sharpenStrength;
  float lumaLevelStrength;
  float chromaLevelStrength;
  int fieldOrder;
  int grainLevel;  // 0 for the entry without grain
  ProgressFn progress;
  void* user;
};

// The argument checks of the checked entry: 0 when all pass, else -1 .. -9 by the first
// that fails.
int checkEightFrameJob(const EightFrameJob& job);

// Runs the pipeline. `checked` selects the checked entry's rules: argument checks and grain,
// and 2 rather than 0 when stopped or when a stage fails. Throws 405 when the work buffer
// cannot be allocated; the buffer is released on every way out.
int runEightFrames(const Stages& stages, const EightFrameJob& job, bool checked);

}  // namespace srdizoom
