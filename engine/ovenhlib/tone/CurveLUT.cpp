/*
 * Remaps float planes through one-dimensional curves sampled at 32 knots. The single-plane
 * operations first return on neutral parameters or write a constant for extreme ones, then fill
 * knotLevels with inputs and knotValues with outputs, and finally call lookup, which clamps and
 * interpolates in place. The two chroma operations share saturationKnots and add a hue rotation,
 * one on U and V in polar form, the other on HLS planes. Because the knot arrays belong to the
 * object and each curve refills them, one object cannot serve two threads at once.
 */
#include "ovenhlib/tone/CurveLUT.h"

#include <cmath>
#include <vector>

#include "imaging/copy.h"
#include "imaging/lut.h"
#include "imaging/threshold.h"
#include "ovutils/filters/colourtwist.h"

namespace {

constexpr int kKnots = 32;

void setRegion(GIMG<float>* p, float value) { p->status = imaging::set(value, p->roi, p->step, roiSize(*p)); }

// Levels from `start` in `count` single-precision steps: each is the previous plus `step`.
void accumulateLevels(float* levels, float start, float step) {
  // Rounding builds up along the sum, so the last level can miss the nominal end slightly.
  levels[0] = start;
  for (int i = 1; i < kKnots; ++i) levels[i] = levels[i - 1] + step;
}

// Exponent shared by the detail and saturation curves: none (0) inside the dead band.
double bendExponent(float bend) {
  // A bend of 0.5 gives 1 / 2 = 0.5, which lifts inputs below the curve's fixed point; -0.5 gives
  // 1.5, which lowers them. Callers read 0 as "skip the power step", not as an exponent.
  if (bend > 0.01f) return 1.0 / ((1.0f + bend) + bend);
  if (bend < -0.01f) return 1.0f - bend;
  return 0.0;
}

}  // namespace

CurveLUT::CurveLUT() : knotCount(kKnots), knotValues(new float[kKnots]()), knotLevels(new float[kKnots]()) {}

CurveLUT::~CurveLUT() {
  delete[] knotValues;
  delete[] knotLevels;
}

// Clamping runs before the interpolation, so lo and hi must suit the levels the caller has just
// filled.
void CurveLUT::lookup(float* p, int step, int width, int height, float lo, float hi) {
  const imaging::Size roi{width, height};
  imaging::thresholdLT(p, step, roi, lo);
  imaging::thresholdGT(p, step, roi, hi);
  imaging::lutCubic(p, step, roi, knotValues, knotLevels, knotCount);
}

void CurveLUT::lookup(GIMG<float>* plane, float lo, float hi) {
  const imaging::Size roi = roiSize(*plane);
  plane->status = imaging::thresholdLT(plane->roi, plane->step, roi, lo);
  plane->status = imaging::thresholdGT(plane->roi, plane->step, roi, hi);
  plane->status = imaging::lutCubic(plane->roi, plane->step, roi, knotValues, knotLevels, knotCount);
}

void CurveLUT::detailCurve(GIMG<float>* plane, float bend, float gain, float scale, float first, float last,
                           float boost) {
  // Leaving here keeps g at about 0.01 or more for negative gains, which the division by s below
  // relies on.
  if (gain < -0.99f) {
    setRegion(plane, 0.0f);
    return;
  }
  if (std::fabs(bend) < 0.001f && std::fabs(gain) < 0.001f) return;
  const float g = gain > 0.0f ? 1.0f + boost * gain : 1.0f + gain;
  accumulateLevels(knotLevels, first, (last - first) / 31.0f);
  const double p = bendExponent(bend);
  // The power step leaves 0 and ±s where they are. With g = 2, scale = 1 and p = 0.5, x = 0.5
  // becomes 2 * sqrt(0.25) = 1, and the final factor g makes it 2.
  const float s = g * scale;
  for (int i = 0; i < kKnots; ++i) {
    const float x = knotLevels[i];
    float y = x;
    if (p != 0.0) {
      // The negative half mirrors the positive one, because pow of a negative base with a
      // fractional exponent is NaN.
      y = x >= 0.0f ? static_cast<float>(s * std::pow(static_cast<double>(x / s), p))
                    : static_cast<float>(-s * std::pow(static_cast<double>(-x / s), p));
    }
    knotValues[i] = g * y;
  }
  lookup(plane, first, last);
}

void CurveLUT::toneCurve(GIMG<float>* plane, float power, float point, float powerScale, float pointScale) {
  if (std::fabs(power) <= 0.001f && std::fabs(point) <= 0.001f) return;
  if (point <= -0.99f) {
    setRegion(plane, 0.5f);
    return;
  }
  // With powerScale 1, a power of 1 gives the exponent 0.5 and a power of -1 gives 2.
  const float p = power >= 0.0f ? 1.0f / (powerScale * power + 1.0f) : 1.0f - powerScale * power;
  if (point >= 0.0f) {
    const float t = point * pointScale;
    // Slope of the line that replaces the power curve below t, equal to the mean slope of u^p over
    // its first 0.01; p = 0.5 gives 0.1 / 0.01 = 10. It carries on below zero, where pow would
    // return NaN.
    const float k = static_cast<float>(std::pow(0.01, static_cast<double>(p)) / 0.01);
    for (int i = 0; i < kKnots; ++i) {
      const float x = static_cast<float>(i) * 1.12f / 31.0f;
      knotLevels[i] = x;
      // Stretches the range so that t maps to 0 and 1 - t to 1: with t = 0.1, 0.1 goes to 0 and
      // 0.9 to 1. t must stay below 0.5 or the divisor is no longer positive.
      knotValues[i] = x >= t ? std::pow((x - t) / (1.0f - 2.0f * t), p) : (x - t) * k;
    }
  } else {
    const float s = -point * pointScale;
    for (int i = 0; i < kKnots; ++i) {
      const float x = static_cast<float>(i) * 1.1f / 31.0f;
      knotLevels[i] = x;
      // Compresses instead: 0 maps to s and 1 to 1 - s, so s = 0.1 gives outputs from 0.1 to 0.9.
      knotValues[i] =
          static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(p)) * (1.0 - 2.0 * s) + s);
    }
  }
  lookup(plane, 1e-9f, 1.1f);
}

void CurveLUT::shadowHighlightCurve(GIMG<float>* plane, float shadows, float highlights) {
  const bool sh = std::fabs(shadows) > 0.001f, hl = std::fabs(highlights) > 0.001f;
  if (!sh && !hl) return;
  // Both parameters must stay above -0.5, where the divisor reaches 0. A value of 0.5 gives the
  // exponent 0.5, and -0.25 gives 2.
  const float es = 1.0f / ((1.0f + shadows) + shadows), eh = 1.0f / ((1.0f + highlights) + highlights);
  for (int i = 0; i < kKnots; ++i) {
    // Levels run from -1 to 2.1 in steps of 0.1, so the upper clamp at 2 stays inside the last
    // interval.
    const float x = static_cast<float>(i) * 3.1f / 31.0f - 1.0f;
    knotLevels[i] = x;
    float y = x;
    // Each bend meets the identity at its joint, since the power's base is 1 there. With both
    // exponents 0.5, x = 1 drops to about 0.868 and x = 0 rises to about 0.132.
    if (x > 0.75f && hl) y = static_cast<float>(std::pow(x - 0.75f + 1.0f, eh) - 0.25);
    if (x < 0.25f && sh) y = static_cast<float>(1.25 - std::pow(static_cast<float>(1.25 - x), es));
    knotValues[i] = y;
  }
  lookup(plane, -1.0f, 2.0f);
  const imaging::Size roi = roiSize(*plane);
  // The bends can overshoot: an exponent of 2 in the shadows takes 0 to 1.25 - 1.5625 = -0.3125.
  plane->status = imaging::thresholdLT(plane->roi, plane->step, roi, 0.0f);
  plane->status = imaging::thresholdGT(plane->roi, plane->step, roi, 1.0f);
}

void CurveLUT::contrastCurve(GIMG<float>* plane, float mid, float bend, float dark, float light) {
  if (std::fabs(mid) < 0.001f && std::fabs(bend) < 0.001f && std::fabs(dark) < 0.001f && std::fabs(light) < 0.001f)
    return;
  if (bend < -0.99f) {
    setRegion(plane, 0.5f);
    return;
  }
  accumulateLevels(knotLevels, -1.0f, 3.0f / 31.0f);
  // The curve passes through (p0, q0), (p1, q1) and (p2, q2). A mid of 0.5 puts the middle point
  // at (0.275, 0.725), which steepens the curve below it.
  float p0 = -0.25f * dark, q0 = 0.25f * dark;
  const float p1 = 0.5f - 0.45f * mid, q1 = 0.5f + 0.45f * mid;
  float p2 = 1.0f - 0.25f * light, q2 = 1.0f + 0.25f * light;
  // The outer points give way to the middle one, which keeps both divisors below at about 0.01 or
  // more. With mid = 1 and dark = -1, p0 moves from 0.25 to 0.04 because p1 is 0.05.
  if (p0 + 0.01f > p1) p0 = p1 - 0.01f;
  if (q0 + 0.01f > q1) q0 = q1 - 0.01f;
  if (p1 > p2 - 0.01f) p2 = p1 + 0.01f;
  if (q1 > q2 - 0.01f) q2 = q1 + 0.01f;
  const float q = bend > 0.01f ? 1.0f / (3.0f * bend + 1.0f) : bend < -0.01f ? 1.0f - 3.0f * bend : 0.0f;
  for (int i = 0; i < kKnots; ++i) {
    const float x = knotLevels[i];
    float o = x < p1 ? q0 + (x - p0) * (q1 - q0) / (p1 - p0) : q1 + (x - p1) * (q2 - q1) / (p2 - p1);
    // The bend is mirrored about 0.5 and leaves 0, 0.5 and 1 in place; q = 0.5 takes 0.75 to about
    // 0.854.
    if (q != 0.0f)
      o = o < 0.5f ? 0.5f - 0.5f * std::pow(2.0f * (0.5f - o), q) : 0.5f + 0.5f * std::pow(2.0f * (o - 0.5f), q);
    knotValues[i] = o;
  }
  // Limits just inside the span from -1 to 2 keep extreme samples within the knots despite the
  // rounding in the summed levels.
  lookup(plane, -0.9999f, 1.9999f);
}

bool CurveLUT::saturationKnots(float saturation, float bend, bool& zero) {
  zero = false;
  if (!(std::fabs(saturation) > 0.001f || std::fabs(bend) > 0.001f)) return false;
  if (saturation < -0.99f) {
    zero = true;
    return true;
  }
  const float g = saturation > 0.0f ? 1.0f + 2.0f * saturation : 1.0f + saturation;
  accumulateLevels(knotLevels, 0.0f, 1.2f / 31.0f);
  const double q = bendExponent(bend);
  // Same shape as the detail curve with a scale of 1, so g is both the fixed point of the power
  // step and the final gain.
  for (int i = 0; i < kKnots; ++i) {
    const float x = knotLevels[i];
    float y = x;
    if (q != 0.0) {
      y = x >= 0.0f ? static_cast<float>(g * std::pow(static_cast<double>(x / g), q))
                    : static_cast<float>(-g * std::pow(static_cast<double>(-x / g), q));
    }
    knotValues[i] = g * y;
  }
  return true;
}

void CurveLUT::saturationHueCurve(GIMG<float>* u, GIMG<float>* v, float saturation, float bend, float hueTurn,
                                  float offset, float offsetAngle) {
  const int w = u->roiWidth, h = u->roiHeight;
  if (w <= 0 || h <= 0 || v->roiWidth < w || v->roiHeight < h) return;
  bool zero = false;
  // The knots depend only on the parameters, so one fill serves every row.
  const bool curve = saturationKnots(saturation, bend, zero);
  const bool turn = std::fabs(hueTurn) > 0.001f;
  const float hTurn = 0.785f * hueTurn;
  const float pi = 3.1415925f, twoPi = 6.283185f;
  const bool shift = offset > 0.001f;
  const float offRadius = offset / 2.0f, offPhase = offsetAngle * 3.14159265f;
  const float du = offRadius * std::cos(offPhase), dv = offRadius * std::sin(offPhase);
  std::vector<float> mag(static_cast<std::size_t>(w)), phase(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    float* ur = u->roiRow(y);
    float* vr = v->roiRow(y);
    for (int x = 0; x < w; ++x) {
      mag[x] = std::hypot(ur[x], vr[x]);
      phase[x] = std::atan2(vr[x], ur[x]);
    }
    if (zero)
      std::fill(mag.begin(), mag.end(), 0.0f);
    else if (curve)
      lookup(mag.data(), w * static_cast<int>(sizeof(float)), w, 1, 0.0f, 1.2f);
    if (turn) {
      for (int x = 0; x < w; ++x) {
        float a = phase[x] + hTurn;
        // One wrap is enough for turns of up to a full circle, as atan2 returns phases within ±π.
        if (hTurn > 0.0f && a > pi) a -= twoPi;
        if (hTurn <= 0.0f && a < -pi) a += twoPi;
        phase[x] = a;
      }
    }
    for (int x = 0; x < w; ++x) {
      ur[x] = mag[x] * std::cos(phase[x]);
      vr[x] = mag[x] * std::sin(phase[x]);
    }
    if (shift)
      for (int x = 0; x < w; ++x) ur[x] += du, vr[x] += dv;
  }
}

void CurveLUT::saturationCurvePlane(GIMG<float>* const planes[3], float saturation, float bend, float hueTurn) {
  rgbToHls_32fP3(planes);
  GIMG<float>* hue = planes[0];
  GIMG<float>* sat = planes[2];
  bool zero = false;
  if (saturationKnots(saturation, bend, zero)) {
    if (zero)
      setRegion(sat, 0.0f);
    else
      lookup(sat, 0.0f, 1.2f);
  }
  if (std::fabs(hueTurn) > 0.001f) {
    const float turn = hueTurn / 2.0f;
    for (int y = 0; y < hue->roiHeight; ++y) {
      float* r = hue->roiRow(y);
      for (int x = 0; x < hue->roiWidth; ++x) {
        float a = r[x] + turn;
        if (a < 0.0f) a += 1.0f;
        // Hue is cyclic over 0 to 1: 0.9 turned by 0.25 gives 1.15 and wraps to 0.15.
        if (a > 1.0f) a -= 1.0f;
        r[x] = a;
      }
    }
  }
  hlsToRgb_32fP3(planes);
}
