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
