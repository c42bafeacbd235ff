// Edge-enhanced resizing of float planes, chroma enhancement and alignment, and the entry
// functions that run them on interleaved integer pixels.
//
// EnhEdge splits a (optionally resized) plane into a smoothed base and a detail layer and
// recombines them as base + detail * (offset + min(gain * ratio, limit)), where the ratio
// measures how far inside a local edge transition a pixel sits: min(max3x3 - v, v - min3x3)
// over the smoothed morphological gradient plus eps. Its three-pixel frame is never
// smoothed, so the output there equals the resized input. Planes smaller than 7 samples on
// an axis (after resizing) run no smoothing at all and come out as the resized input.
//
// The entries return 1 after processing and 0 when they refuse their input (nothing is
// then written); failed plane allocations throw MemoryException after releasing what the
// call had allocated.
#pragma once

#include "ovutils/containers/implane.h"

class EnhEdge {
 public:
  EnhEdge(float sigmaX, float sigmaY, float eps, double scaleX, double scaleY);
  EnhEdge(const EnhEdge&) = delete;
  EnhEdge& operator=(const EnhEdge&) = delete;
  virtual ~EnhEdge();

  // Resizes (when a scale differs from 1 by more than 1e-4), filters and combines into
  // `out`, which is re-sized to width x height when needed; `out` may be `in`.
  int enhance(const ImPlane<float>& in, ImPlane<float>& out);
  // Recombines the stored planes with the current gain, limit and offset.
  int combine(ImPlane<float>& out);

  float sigmaX;
  float sigmaY;
  float eps;
  float gain = 0.f;
  float limit = 1000.f;  // applied only while below 99
  float offset = 1.f;
  double scaleX;
  double scaleY;
  int width = 0;
  int height = 0;
  ImPlane<float> basePlane;
  ImPlane<float> detailPlane;
  ImPlane<float> ratioPlane;
};

struct EnhEdgeParams {
  EnhEdge edge;
  float alignSigmaX = 0.f;
  float alignSigmaY = 0.f;
  float alignThreshold = 0.f;
  float chromaSigmaX = 0.f;
  float chromaSigmaY = 0.f;
  int chromaShiftX = 0;  // clamped to -7..7 and stored back when used
  int chromaShiftY = 0;
};

// Luma enhancement, chroma smoothing, whole-pixel chroma shift and chroma alignment, in that
// order, in place. The alignment runs only while the chroma planes are as large as the
// luma (they are not when the luma was resized).
int enhEdgeChroma4P(EnhEdgeParams& params, ImPlane<float>& luma, ImPlane<float>& chroma1, ImPlane<float>& chroma2);

// align = {sigmaX, sigmaY, threshold}. Each pixel inside the search margin takes the chroma
// of the candidate within (rx, ry) = (min(6, trunc(sigma + 0.4))) whose smoothed luma is
// closest to its own luma (a penalty of up to 30 % for the farthest), unless its luma lies
// within `threshold` of its smoothed luma. out1 and out2 take the luma's size and must not
// share memory with the inputs. 0 with nothing written when a chroma plane is smaller than
// the luma.
int alignChromaToLuma(const float align[3], const ImPlane<float>& luma, const ImPlane<float>& chroma1,
                      const ImPlane<float>& chroma2, ImPlane<float>& out1, ImPlane<float>& out2);

// ---- Entry functions on interleaved pixels ------------------------------------------------
// Each builds an EnhEdgeParams with sigmas 1.5, eps 0.01 and scale 1, overwrites it from the
// twelve common arguments (offset, eps, sigmaX, sigmaY, gain, chroma sigmas, chroma shifts,
// alignment sigmas and threshold; eps is taken as given, limit stays 1000), runs
// enhEdgeChroma4P on float planes and writes the pixels back in place. Sample 0 (sample 1 of
// four-sample pixels) is the luma; no colours are converted except by enhEdgeRgb_8u16uC3.
// Members with a margin work on planes enlarged by 8 replicated pixels on every side, so
// they process the image up to its edges; the others leave its outer three pixels unsharpened.
// A size of 0 does nothing and returns 1; a null buffer or a row step too small for its row
// returns 0 with nothing written, as do the type checks named below.

// Interleaved RGB, 8-bit (step in bytes) or, with is16, 16-bit of range 0..32768 (step in
// samples); through analog YUV; back x256 or x32768, truncated, clamped to 0..255 or 0..32767.
int enhEdgeRgb_8u16uC3(int is16, void* data, int step, int width, int height, double offset, double eps, double sigmaX,
                       double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                       int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold);
// Interleaved signed 16-bit triples (step in bytes), x2^-16; back truncated, clamped to
// -32767..32767.
int enhEdgeYuv_16sC3(short* data, int step, int width, int height, double offset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold);
// Samples 1..3 of four-sample pixels, type 0 8-bit (x1/255) or type 1 16-bit (x2^-15); with a
// margin; back rounded to nearest and saturated (16-bit at most 32768). 0 for other types.
int enhEdgeXrgb_type(int type, void* data, int step, int width, int height, double offset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold);
// Interleaved 32-bit triples x2^-16, with a margin; back truncated toward zero (saturated to
// the int range).
int enhEdgeYuv_32sC3(int* data, int step, int width, int height, double offset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold);
// Samples 0..2 of 8-bit pixels `pixelStride` bytes apart (3 or more; other bytes untouched),
// x(1/255.1); back x255.1, truncated, clamped to 0..255.
int enhEdgeYuv_8u(unsigned char* data, int pixelStride, int rowStride, int width, int height, double offset, double eps,
                  double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                  int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold);
// EnhEdge alone on sample 0 of pixels of `channels` (1, 3 or 4) samples: type 0 8-bit
// (x1/255), type 1 16-bit (x2^-15, back clamped above at 32768); with a margin; back rounded
// to nearest and saturated. 0 for other types and channel counts.
int enhEdgeChannel_type(int type, void* data, int channels, int step, int width, int height, double offset, double eps,
                        double sigmaX, double sigmaY, double gain);

// One channel in place (strides in samples for 16-bit, in bytes for 8-bit): median by size
// code, SUSAN-style float smoothing when smoothThreshold > 0.2, up to three oriented edge
// passes, and a blend with the input by `mix` (1 keeps the input).
int enhEdgeEnhance(int is16, void* data, int pixelStride, int rowStep, int width, int height, int medianCode,
                   float smoothThreshold, float smoothSigma, const float thresholds[3], const float gains[3],
                   float edgeMix, float mix);
