// The eight-frame video pipeline on frames of four-byte pixels (colour in bytes 0, 1, 2):
// field-order detection and noise levels of the input window, the output stage that crops,
// resizes and enhances the result, and the entries that chain them.
#pragma once

// Noise of one frame per YCbCr channel on the 0..255 scale; after an estimate each holds a
// whole number from 1 to 254. Callers preset it: a failed estimate leaves it as it was.
struct NoiseLevels {
  float y;
  float cb;
  float cr;
};

// L2 norms of line differences between two grey frames A and B over one interior region:
// even lines of A and of B, and odd lines of B, against A's even lines interpolated from its
// odd lines (`evenSelf`, `evenCross`) or each other (`evenPair`), and alike for odd lines.
struct FieldPairStats {
  double evenSelf;
  double evenCross;
  double evenPair;
  double oddSelf;
  double oddCross;
  double oddPair;
};

// ---- Field order and noise ------------------------------------------------------------------
// Field-order code of frames 0..3: 1 progressive or undecided (also for frames narrower than
// 500 or lower than 400, read not at all), 2 the field on the odd lines comes first, 3 the
// field on the even lines comes first, -1 fewer than four frames or no scratch memory.
int detectFieldOrder_8uC4(unsigned char* const* frames, int frameCount, int srcStep, int width, int height,
                          double threshold);
// Grey planes of one byte a pixel with a common row step; 1, or 0 when scratch memory is short.
int fieldDiffStats(const unsigned char* a, const unsigned char* b, int step, int width, int height,
                   FieldPairStats* stats);
// Noise levels of frame frameCount / 2: the median of the non-zero, non-saturated absolute
// differences two columns apart, per YCbCr channel. 1 after writing them; 0 with the record
// unchanged when scratch memory is short or the frame has no interior (a side of 4 or less).
int noiseEstYCbCr(unsigned char* const* frames, int frameCount, int srcStep, int width, int height, NoiseLevels* noise);

// ---- Output stage ---------------------------------------------------------------------------
// Cuts the margins off the source and resamples the rest to the output (all four bytes):
// a plain copy at the same size, else supersampling when either factor is below 0.3 and
// Lanczos otherwise. 0 with `dst` untouched when nothing is left after cropping.
int cropResize_8uC4(const unsigned char* src, int srcStep, int srcWidth, int srcHeight, int cropTop, int cropBottom,
                    int cropLeft, int cropRight, unsigned char* dst, int dstStep, int dstWidth, int dstHeight);
// Automatic levels and sharpening in YCbCr, in place on bytes 0..2. 0 with the image
// unchanged for a side below 8, a sharpening outside 0..10, a scale outside 0.01..10, a level
// strength outside 0..2, or short memory.
int enhanceOutput_8uC4(unsigned char* image, int step, int width, int height, float sharpenStrength, float scaleX,
                       float scaleY, float lumaLevelStrength, float chromaLevelStrength);
// Stretches luma between its 0.5 % levels and the chroma range, in place on a YCbCr image.
int autoLevels_8uC4(unsigned char* image, int step, int width, int height, float lumaLevelStrength,
                    float chromaLevelStrength);

// ---- Progress --------------------------------------------------------------------------------
// Called with the caller's word and the job done in thousandths; 0 asks the work to stop.
using ProgressFn = int (*)(void* user, int value);

// ---- Sequence drivers ------------------------------------------------------------------------
// Frames of four-byte pixels (colour in bytes 0..2, byte 3 never written) with one row step.

// Seven progressive frames at field rate from the eight interlaced ones, written over frames
// 0..6 once all are complete (field-order codes 2 and 3; 0, 1 and 4 return 1 at once, other
// codes are returned). 1 also when the progress callback stopped it (frames untouched); -1
// without memory. frameCount is not read: eight frames.
int DeinterlaceFrames(unsigned char** frames, int frameCount, int srcStep, int width, int height, NoiseLevels* noise,
                      int fieldOrder, ProgressFn progress, void* user, int progressStart, int progressEnd);
// The middle of five frames rebuilt from one of its fields into dst: parity flag orderBit
// (inverted by invertSelect), the field on the even lines first when orderBit is 0. 0 for a
// count other than 5 (the serial form also without memory or when a frame cannot be copied,
// as with a width or height of 0 or less), else 1.
int deinterlace5Frames_Y(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                         int dstStep, float strength, int orderBit, int invertSelect);
int deinterlace5Frames_Y_tiled(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                               unsigned char* dst, int dstStep, float strength, int orderBit, int invertSelect);

// Denoising of the middle frame of the window, two times enlarged (exactly 7 frames) into a
// 2 width x 2 height dst, or at the source size, with thresholds and stack levels from the noise
// levels and denoiseStrength; filterConstant is the cores' luma gain. 1 when finished, 0 when
// stopped, refused or (serial forms) short of memory or unable to copy a frame.
// denoiseAndEnhance_v5 takes counts from 3 to 9 and reads frameCount / 2 x 2 + 1 frames; its
// serial form takes odd counts from 3 to 9.
int denoiseAnd2X_v5(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                    int dstStep, NoiseLevels* noise, float denoiseStrength, float filterConstant, ProgressFn progress,
                    void* user, int progressStart, int progressEnd);
int denoiseAnd2X_v5_tiled(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                          unsigned char* dst, int dstStep, NoiseLevels* noise, float denoiseStrength,
                          float filterConstant, ProgressFn progress, void* user, int progressStart, int progressEnd);
int denoiseAndEnhance_v5(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                         int dstStep, NoiseLevels* noise, float denoiseStrength, float filterConstant,
                         ProgressFn progress, void* user, int progressStart, int progressEnd);
int denoiseAndEnhance_v5_tiled(unsigned char** frames, int frameCount, int srcStep, int width, int height,
                               unsigned char* dst, int dstStep, NoiseLevels* noise, float denoiseStrength,
                               float filterConstant, ProgressFn progress, void* user, int progressStart,
                               int progressEnd);

// ---- Entries ---------------------------------------------------------------------------------
// Eight frames (oldest first, four-byte pixels, colour in bytes 0..2) into one enhanced output
// frame of dstWidth x dstHeight: field order (0 detects it, 1 progressive, 2 the odd-line field
// first, 3 the even-line field first), noise levels, deinterlacing of frames 0..6 in place,
// denoising at the source size or two times enlarged, crop, resize and enhancement. The checked
// entry answers 1 when complete, 2 when stopped or a stage failed, -1 .. -9 for rejected
// arguments, and adds grain of standard deviation grainLevel (capped at 25); the other returns 1
// or 0 and checks only the count. Exceptions of the stages pass (the work buffer is released).
int srdizoom8Frames_v5(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                       int dstStep, int dstWidth, int dstHeight, int cropTop, int cropBottom, int cropLeft,
                       int cropRight, float denoiseStrength, float sharpenStrength, float lumaLevelStrength,
                       float chromaLevelStrength, int fieldOrder, int grainLevel, ProgressFn progress, void* user);
int srdizoom8Frames(unsigned char** frames, int frameCount, int srcStep, int width, int height, unsigned char* dst,
                    int dstStep, int dstWidth, int dstHeight, int cropTop, int cropBottom, int cropLeft, int cropRight,
                    float denoiseStrength, float sharpenStrength, float lumaLevelStrength, float chromaLevelStrength,
                    int fieldOrder, ProgressFn progress, void* user);
