// Parametric tone, contrast, detail and saturation curves on float planes. Each operation
// fills 32 knots from its parameters, clamps the plane's region to the knots' range and maps
// every sample through the piecewise-cubic look-up over the knots (a sample at or above the
// last knot level keeps its value).
#pragma once

#include "ovutils/containers/ovimg.h"

class CurveLUT {
 public:
  int knotCount;
  float* knotValues;
  float* knotLevels;

  CurveLUT();
  ~CurveLUT();
  CurveLUT(const CurveLUT&) = delete;
  CurveLUT& operator=(const CurveLUT&) = delete;

  // gain < -0.99 zeroes the plane; bend and gain both inside (-0.001, 0.001) change nothing.
  void detailCurve(GIMG<float>* plane, float bend, float gain, float scale, float first, float last, float boost);
  // point <= -0.99 sets the plane to 0.5; power and point both inside [-0.001, 0.001] change nothing.
  void toneCurve(GIMG<float>* plane, float power, float point, float powerScale, float pointScale);
  // Bends the ends below 0.25 and above 0.75, then clamps to [0, 1]; both parameters inside
  // [-0.001, 0.001] change nothing.
  void shadowHighlightCurve(GIMG<float>* plane, float shadows, float highlights);
  // Saturation curve on the chroma magnitude, hue turn of 0.785·hueTurn radians on the phase,
  // then a constant shift (offset/2 at angle offsetAngle·π) when offset > 0.001. Works on the
  // region of u; v must cover it.
  void saturationHueCurve(GIMG<float>* u, GIMG<float>* v, float saturation, float bend, float hueTurn, float offset,
                          float offsetAngle);
  void contrastCurve(GIMG<float>* plane, float mid, float bend, float dark, float light);
  // On R, G, B planes of one size: saturation curve on HLS saturation, hue turn of hueTurn/2 turns.
  void saturationCurvePlane(GIMG<float>* const planes[3], float saturation, float bend, float hueTurn);

 private:
  void lookup(float* p, int step, int width, int height, float lo, float hi);
  void lookup(GIMG<float>* plane, float lo, float hi);
  // Fills the knots of the saturation curve; false when the curve does nothing (dead band),
  // true with `zero` set when it empties the plane.
  bool saturationKnots(float saturation, float bend, bool& zero);
};
