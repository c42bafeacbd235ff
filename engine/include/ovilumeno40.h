/* The engine's exported interface: the records it takes and the exact prototypes of its
 * exports. Shared by the engine, the editor and the tests. */
#ifndef OVILUMENO40_H
#define OVILUMENO40_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OV_EXPORT __attribute__((visibility("default")))

/* Rules every export applies to the caller's buffers before it touches anything:
 * - 16-bit samples are read and written in place, so a buffer of 16-bit samples must start on
 *   an even address and its row step (where given in bytes) must be even; other buffers are
 *   refused with the export's argument result. 8-bit buffers may lie anywhere.
 * - Row steps must cover a row: short, zero and negative steps are refused likewise.
 * - No exception leaves an export: a failure inside becomes a negative or zero result as each
 *   export states, with the caller's image (or profile) left as it was. */

typedef void* (*OvAllocFn)(int size, void* user);
typedef void (*OvFreeFn)(void* buffer, void* user);
/* Returns 0 to ask the engine to stop. */
typedef int (*OvProgressFn)(int done, int total, void* user);

/* Host pixel types. */
enum {
  OV_PIX_RGB8 = 1,   /* R, G, B, 8-bit */
  OV_PIX_RGB16 = 3,  /* R, G, B, 16-bit, 0..32768 */
  OV_PIX_XRGB8 = 5,  /* four 8-bit samples, colour in samples 1..3 */
  OV_PIX_XRGB16 = 6, /* four 16-bit samples, colour in samples 1..3 */
  OV_PIX_GRAY8 = 7,
  OV_PIX_GRAY16 = 8
};

/* The caller's image, read only by the engine. */
typedef struct HostImageIO {
  int32_t format;
  unsigned char* src;
  int32_t srcStride;
  unsigned char* dst;
  int32_t dstStride;
  int32_t width;
  int32_t height;
  int32_t scale; /* how much the caller reduced the image for a preview; 1 at full size */
  OvAllocFn alloc;
  OvFreeFn free;
  OvProgressFn progress; /* may be null */
  void* user;
} HostImageIO;

/* Source of the display conversion. */
typedef struct PSImageDesc {
  int32_t type;
  unsigned char* data;
  int32_t stride;
  int32_t width;
  int32_t height;
} PSImageDesc;

/* An image's noise: mean luma level and noise sigma at full and at half resolution, with a
 * sigma-ratio value for each (samples in 0..1). */
typedef struct NoiseProfile {
  float levelFine;
  float sigmaFine;
  float ratioFine;
  float levelCoarse;
  float sigmaCoarse;
  float ratioCoarse;
} NoiseProfile;

OV_EXPORT int ovSetupLib(int a, int b);
OV_EXPORT int setDebugTrace(int a, int b);

/* Filters an RGB image (types 1 and 3) from image->src into image->dst, separate buffers, in
 * overlapping blocks: adaptive exposure, contrast, brightness, highlight and shadow, details,
 * sharpening, adaptive saturation, saturation and hue. Radii are in full-size pixels; a
 * preview at image->scale > 1 shrinks them, and radii beyond the image's longer side act as
 * that side. Progress is reported before every block, and a progress callback returning 0
 * stops the call. Block buffers come from the allocate callback, or from the engine when it
 * fails. Returns 1 when done, 0 when stopped, -1 when the blocks could not be set up, -2 when
 * a block's parameter record could not be allocated, -3 for bad arguments (nothing touched: a
 * null record or image, an empty size, a row step shorter than a row, a misaligned 16-bit
 * image, overlapping source and destination, a preview scale below 1, another pixel type, a
 * float argument that is NaN or infinite),
 * e - 1000 for an engine failure of code e (for instance -878: a unit refused the settings it
 * was given, -898 / -888 / -887: an image could not be allocated), -1000 for any other
 * failure. */
OV_EXPORT int ovLumenoRgb4(const HostImageIO* image, int processingMode, float adaptiveExposure, float exposureRadius,
                           float contrast, float brightness, float highlight, float shadow, float detailThreshold,
                           float detailRadius, float detailExponent, float detailStrength, float sharpen,
                           float adaptiveSaturation, float saturationRadius, float saturation, float boostExponent,
                           float hue, float noiseSuppression, const NoiseProfile* noiseProfile, float noiseWeight,
                           float jpegStrength, int useDenoise);

/* Measures the noise of an RGB image (types 1, 3, 5 and 6) over a centred window of at most
 * 2048 x 2048 pixels and writes {level, 1.4 s, 0, level, 0.35 x 1.4 s, 0} into profileOut,
 * s being the median-residual noise sigma of the luma and level its mean. Returns 1, or -2
 * with profileOut untouched for another type, a null pointer, a row step shorter than a row,
 * a misaligned 16-bit image, an image narrower or lower than 8 pixels, or a failure inside
 * (work memory that cannot be had). */
OV_EXPORT int ovDenoiseEstNoise(const void* pixels, int format, int rowBytes, int width, int height, float* profileOut);

/* Converts an RGB image of a host type into 32-bit B, G, R, 255 display pixels, resized by
 * `scale` with cubic interpolation when it lies outside 0.99..1.01. Returns 1, -3 with
 * nothing written for a source without three colour channels or for bad arguments (a null
 * record or buffer, an empty size, a row step shorter than a row, a misaligned 16-bit source,
 * a scale that is not a positive number, a display overlapping its source), -1001 when the
 * conversion failed (the resize's work image cannot be had). */
OV_EXPORT int PSImage2QImage(const PSImageDesc* src, unsigned char* dst, int dstStride, int dstWidth, int dstHeight,
                             float scale);

/* Removes JPEG block and ringing artefacts from interleaved RGB in place by averaging JPEG
 * re-compressions of copies shifted against the 8 x 8 grid. `sixteenBit` non-zero: 16-bit
 * samples 0..32768, else 8-bit; `pixelStep` in samples; `rowStep` in bytes, a whole number of
 * samples; `mode` low nibble the chroma subsampling (0 none, 1 4:2:2, other 4:1:1), a non-zero
 * high nibble codes RGB instead of YCbCr; `shiftStep` >= 1 the grid step in pixels (8 or
 * more: one re-compression); `spare` is not used. Returns the number of re-compressions that
 * succeeded; 0, with the image untouched, for a refused image (bad arguments, a misaligned
 * 16-bit image), when none succeeded, or for a failure inside (work memory that cannot be
 * had). */
OV_EXPORT int ovNubrix(int sixteenBit, void* pixels, int pixelStep, int rowStep, int width, int height,
                       unsigned char quality, int mode, int shiftStep, int spare);

#ifdef __cplusplus
}
#endif

#endif
