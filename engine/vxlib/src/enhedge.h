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

#include "implane.h"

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
