#include "ovenhlib/tone/LumenoHLS.h"

#include <algorithm>
#include <cmath>

#include "ovenhlib/tone/lumeno_internal.h"
#include "ovutils/filters/colourtwist.h"

namespace {

// L = ((L - 0.5) * contrast) + (0.5 + brightness), each step rounded to single precision as
// three separate passes would.
void stretchLightness(GIMG<float>& plane, float contrast, float brightness) {
  const int w = plane.roiWidth;
  const float offset = 0.5f + brightness;
  forRowBands(plane.roiHeight, w, [&](int y0, int rows) {
    const int y1 = y0 + rows;
    for (int y = y0; y < y1; ++y) {
      float* p = plane.roiRow(y);
      for (int x = 0; x < w; ++x) {
        const float centred = p[x] - 0.5f;
        const float scaled = centred * contrast;
        p[x] = scaled + offset;
      }
    }
  });
}

}  // namespace

int LumenoHLS::Proc(GIMG<float>* const planes[3], float contrast, float brightness, float saturation, float exponent) {
  constexpr int kMismatch = 2;
  // The conversion refuses planes of different region sizes; the stretch must not then run
  // on the RGB planes it left behind.
  if (!rgbToHls_32fP3(planes)) return kMismatch;
  GIMG<float>& lightness = *planes[1];
  GIMG<float>& sat = *planes[2];
  stretchLightness(lightness, contrast, brightness);
  scalePlane(sat, saturation);
  if (std::fabs(exponent - 1.0f) > 1e-4f) {
    // The largest saturation lies at or above the last knot and so keeps its value.
    const float top = std::min(1.0f, planeMax(sat));
    float levels[9], values[9];
    powerCurveKnots(top, exponent, levels, values);
    applyCubicCurve(sat, levels, values);
  }
  hlsToRgb_32fP3(planes);
  return 1;
}
