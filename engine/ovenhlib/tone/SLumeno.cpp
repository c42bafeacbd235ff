/*
 * Adjusts one plane in place, first by optional regional equalisation and then by a curve chosen
 * by mode. Mode 0 scales the samples and bends them with a power curve. The other modes can split
 * off a detail layer, send the remaining base through a five-knot linear curve and add the detail
 * back, with mode 2 doing this between a logarithm and its inverse. The knots are rebuilt inside
 * procNow, so concurrent calls need separate objects.
 */
#include "ovenhlib/tone/SLumeno.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/lut.h"
#include "ovenhlib/bilateral/BilateralLocalHistEq.h"
#include "ovenhlib/tone/lumeno_internal.h"

namespace {

constexpr float kLog2e = 1.442695f;
constexpr float kLn2 = 0.6931472f;

bool equalises(const SLumeno& c) { return c.strength > 0.01f && c.radius > 3; }

// Whether the curve part of procNow, after the equalisation, runs at all.
bool curves(const SLumeno& c) {
  // Mode 0 ignores curveOffset and detailStrength, so these alone do not make it run.
  if (c.mode == 0) return std::fabs(c.saturation - 1) > 1e-4f || std::fabs(c.boostExponent - 1) > 1e-4f;
  return std::fabs(c.saturation - 1) > 1e-5f || std::fabs(c.curveOffset) > 1e-5f ||
         std::fabs(c.detailStrength - 1) > 1e-5f || std::fabs(c.boostExponent - 1) > 1e-4f;
}

template <class F>
void mapPlane(GIMG<float>& plane, F f) {
  const int w = plane.roiWidth;
  forRowBands(plane.roiHeight, w, [&](int y0, int rows) {
    const int y1 = y0 + rows;
    for (int y = y0; y < y1; ++y) {
      float* p = plane.roiRow(y);
      for (int x = 0; x < w; ++x) p[x] = f(p[x]);
    }
  });
}

}  // namespace

SLumeno::SLumeno() {
  // The smart pointers hold both arrays until the second allocation has succeeded; a throwing
  // constructor never reaches the destructor, which would leak the first.
  std::unique_ptr<float[]> values(new float[256]), levels(new float[256]);
  knotValues = values.release();
  knotLevels = levels.release();
}

SLumeno::~SLumeno() {
  delete[] knotValues;
  delete[] knotLevels;
}

int SLumeno::setToneCurve(float a, float b) {
  const float s = saturation, o = curveOffset, kh = highKnee, kl = lowKnee;
  float* lv = knotLevels;
  float* v = knotValues;
  lv[2] = 0.5f;
  v[2] = 0.5f + o;
  if (s >= 1) {
    // The knees move inward along the steep middle line; the ends lift and drop by a share
    // of the knee.
    lv[0] = 0;
    v[0] = b * kl;
    // Solves the middle line y = (x - 0.5) * s + 0.5 + o for the input that yields the knee. With
    // s = 2, o = 0 and kl = 0.2 the level is 0.35, and b = 0.25 lifts the low end to 0.05.
    lv[1] = (kl - 0.5f - o) / s + 0.5f;
    v[1] = kl;
    lv[3] = (0.5f - kh - o) / s + 0.5f;
    v[3] = 1 - kh;
    lv[4] = 1.0f;
    v[4] = 1 - a * kh;
  } else {
    // The knees stay put and the flattened middle joins the fixed ends 0 and 1.
    lv[0] = 0;
    v[0] = 0;
    lv[1] = kl;
    // Evaluates the same line at a fixed level: s = 0.5, o = 0 and kl = 0.2 give 0.35. No division
    // by s happens here, so a slope of 0 is allowed.
    v[1] = (kl - 0.5f) * s + 0.5f + o;
    lv[3] = 1 - kh;
    v[3] = (0.5f - kh) * s + 0.5f + o;
    lv[4] = 1.0f;
    v[4] = 1.0f;
  }
  knotCount = 5;
  return 0;
}

int SLumeno::computeDetailLayer(GIMG<float>& plane, GIMG<float>& detail) {
  if (detail.roiWidth != plane.roiWidth || detail.roiHeight != plane.roiHeight) return 2;
  // The copy must precede the smoothing, which overwrites the plane.
  copyPlaneRegion(plane, detail);
  smoothBase(plane, detailThreshold, detailRadius);
  subtractPlane(plane, detail);
  return 0;
}

bool SLumeno::changesPlane() const { return equalises(*this) || curves(*this); }

int SLumeno::procNow(GIMG<float>& plane) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w < 1 || h < 1) return 0;
  if (equalises(*this)) {
    BilateralLocalHistEq eq;
    eq.init(w, h, 0, 1.0f, radius, 0.01f, 0, 1.0f, 0, 0.5f, 0);
    eq.run(plane, strength, blend, 1.0f);
  }

  if (mode == 0) {
    const bool scale = std::fabs(saturation - 1) > 1e-4f;
    // The curve's top follows the scaling: a largest value of 0.4 with factor 2 gives 0.8, while
    // factor 3 gives 1.2 and is capped at 1.
    if (std::fabs(boostExponent - 1) > 1e-4f) {
      // Values at or above min(1, max) lie outside the curve and keep their value.
      const float top = std::min(1.0f, scale ? scalePlaneMax(plane, saturation) : planeMax(plane));
      float levels[9], values[9];
      powerCurveKnots(top, boostExponent, levels, values);
      applyCubicCurve(plane, levels, values);
    } else if (scale) {
      scalePlane(plane, saturation);
    }
    return 0;
  }

  if (!curves(*this)) return 0;
  // The logarithm keeps 0 at 0 and 1 at 1, so the knots on 0 to 1 still fit.
  if (mode == 2) mapPlane(plane, [](float v) { return std::log(v + 1) * kLog2e; });
  const bool withDetail = detailThreshold > 1e-4f;
  auto toneCurve = [&] {
    setToneCurve(0.25f, 0.25f);
    forRowBands(h, w, [&](int y0, int rows) {
      const int y1 = y0 + rows;
      imaging::lutLinear(plane.roiRow(y0), plane.step, {w, y1 - y0}, knotValues, knotLevels, knotCount);
    });
  };
  if (withDetail) {
    GIMG<float> detail(w, h);
    // Splitting before the tone curve keeps the curve off the detail, which is added back
    // afterwards.
    computeDetailLayer(plane, detail);
    toneCurve();
    // This band is wider than the one in curves(): an exponent of 1.0005 gets this far but takes
    // the plain addition.
    if (std::fabs(boostExponent - 1) > 0.001f)
      addShapedDetail(plane, detail, boostExponent, detailStrength);
    else
      addDetail(plane, detail, detailStrength);
  } else {
    toneCurve();
  }
  if (mode == 2) mapPlane(plane, [](float v) { return std::exp(v * kLn2) - 1; });
  return 0;
}
