// Helpers the frame-level wavelet drivers share.
#pragma once

#include <array>
#include <cstddef>

#include "ovutils/containers/implane.h"
#include "vxlib/enlarge/enhedge.h"

namespace tdwlframe {

// The window of the rectangle (x, y, rw, rh) grown by m lies inside the frame.
bool windowFits(const void* data, int width, int height, int x, int y, int rw, int rh, int m);

// The first sample of the window at (x - m, y - m) of a frame of `channels` samples a pixel.
template <class T>
T* windowOrigin(void* data, int width, int channels, int x, int y, int m) {
  return static_cast<T*>(data) +
         (static_cast<std::ptrdiff_t>(y - m) * width + (x - m)) * static_cast<std::ptrdiff_t>(channels);
}

// Row step in bytes of a frame of `channels` samples of T a pixel.
template <class T>
int frameStep(int width, int channels) {
  return width * channels * static_cast<int>(sizeof(T));
}

// The luma edge filter in place: tdwledge_16s_C1IR with variant, else tdwledgeSerial_16s_C1IR.
int lumaEdgeFilter(ImPlane<short>& plane, const float* sigmas, int medianCode, float h, float l, float m, int o,
                   int orientations, int variant, void* ctx);

// EnhEdge sharpening of the drivers, for edgeGain (widened to double) above 1.1.
bool sharpens(float edgeGain);
// EnhEdge(0.75 sigmas[0], 0.75 sigmas[1], 0.05, 1, 1) with gain edgeGain and offset 1.
struct EdgeStep {
  EnhEdge edge;
  ImPlane<float> in;
  ImPlane<float> out;
  EdgeStep(const float* sigmas, float edgeGain);
  ~EdgeStep();
  // The plane through float, EnhEdge, and back rounded to nearest and saturated.
  void run(ImPlane<short>& plane);
};

// The upper bounds of the denoise filters, one a band (2, 3, or 4 for any other scale count).
std::array<float, 4> upperBounds(const int* r, int scales);

}  // namespace tdwlframe
