// Multi-scale detail enhancement of an RGB image held as six signed 16-bit planes: a luma
// split into three detail layers and a smooth base, and two chroma planes. decompose builds
// the planes from a host image once; procResult renders any rectangle of the enhanced image,
// at full or reduced scale, as often as the parameters change.
//
// Every plane holds (width + 96) x (height + 96) samples with row step `step` (bytes); the
// image interior starts at row 48, column 48. A sample s stands for s / 32768.
#pragma once

#include "ovilumeno40.h"

struct DetailCallbacks {
  OvAllocFn alloc;
  OvFreeFn free;
  void* allocUser;
  OvProgressFn progress;  // may be null; 0 returned asks decompose to stop
  void* progressUser;
};

// Host image: pixel type 1 (8-bit RGB) or 3 (16-bit RGB, 0..32768), first pixel, row stride.
struct HostPixels {
  int type;
  unsigned char* data;
  int stride;
};

// Output rectangle; its source starts at (x·s, y·s) of the interior and is width·s by
// height·s samples, with s = scale when 2 or more, else 1.
struct DetailRect {
  int x, y, width, height, scale;
};

class CDetails {
 public:
  int planeCount;  // must be 6
  int width, height;
  int step;
  short* planes[6];  // L0 - L1, L1 - L2, L2 - L3, L3 (base), C1, C2 after decompose
  OvAllocFn allocFn;
  OvFreeFn freeFn;
  OvProgressFn progressFn;
  void* allocUser;
  void* progressUser;
  float levelBoost[3];
  float levelScale[3];
  int cancel;
  int progressTotal;
  int progressDone;

  // 1 when the planes are complete; 0 when the progress callback cancelled; -1 for a source
  // whose pixels cannot be read (type other than 1 and 3; nothing written); -2 when the
  // colour split cannot be set up or the geometry is unusable (planeCount not 6, a missing
  // plane, an empty image, a step shorter than a bordered row, a block below 1; nothing
  // written). Per level (L1, L2, L3): smoothness lambda, gradient exponent alpha and the tile
  // overlap fraction. Image allocations raise the containers' codes, the smoothing 120.
  int decompose(const DetailCallbacks* callbacks, const HostPixels* source, const float* lambda, const float* alpha,
                int block, const float* overlap);

  // The three smoothed luma levels, into planes 1, 2 and 3 over the whole bordered extent.
  // Each returns `cancel` at once when it is already raised, else 0.
  int comL1(float lambda, float alpha, int block, float overlap, int progressShare);
  int comL2(float lambda, float alpha, int block, float overlap, int progressShare);
  int comL3(float lambda, float alpha, int block, float overlap, int progressShare);

  // Renders rect into dest from its first pixel: 1; -1 when no tile can be read; -2 when the
  // block processor cannot be set up, which includes a destination type other than 1 and 3, a
  // negative origin, an empty rectangle after clipping, or an unusable geometry (nothing
  // written). The progress callback's answer is ignored.
  int procResult(const HostPixels* dest, const DetailRect* rect, const float* levelGain, const float* levelBend,
                 float basePower, float basePoint, float shadows, float highlights, const float* chromaToLuma,
                 float saturation, float saturationBend, float hueTurn, float deblurSigma, int deblurIterations);
};
