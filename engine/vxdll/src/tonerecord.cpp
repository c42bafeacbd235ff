/*
 * Turns a call's tone arguments into the record each tile is processed with. settingsFor does the
 * costly or shared arithmetic once, and fillRecord copies the result into a record, scaling the
 * three radii on the way.
 */
#include "vxdll/tonerecord.h"

#include <algorithm>
#include <cmath>

#include "imaging/core.h"

namespace {

// A radius at the preview's scale, whole pixels toward zero, at least 6 and at most the
// longest side.
int scaledRadius(float radius, float k, int longestSide) {
  const float limit = static_cast<float>(std::max(6, longestSide));
  // The limit applies before truncation, so a huge radius never reaches the int conversion. At
  // scale 4 a radius of 40 gives 10, and one of 10 gives 2.5, raised to 6.
  return std::max(6, imaging::SatTrunc<int>{}(std::min(radius * k, limit)));
}

}  // namespace

ToneSettings settingsFor(const ToneArgs& a, int scale, int longestSide) {
  const float e = a.adaptiveExposure;
  const float k = 1.0f / static_cast<float>(scale);
  // Exposure 0 gives fade 1 and so strength 0; 0.5 gives exp(-5), a strength of about 0.993.
  const float fade = static_cast<float>(std::exp(static_cast<double>(-(e * e) / 0.05f)));
  // Both branches meet at 0.5 for sharpen 1, the smallest value: 0 gives 2, and 2 gives 1.
  const float g = a.sharpen > 1 ? 0.5f * a.sharpen : 0.5f * (2 - a.sharpen) * (2 - a.sharpen);
  return {a,
          k,
          std::clamp(1 - fade, 0.0f, 1.0f),
          std::clamp(0.2f * (e + 4 * (e * e * e * e)), 0.0f, 1.0f),
          0.2f + k * g,
          longestSide};
}

void fillRecord(ToneTileParams& r, const ToneSettings& s) {
  const ToneArgs& a = s.args;
  r.mode = a.processingMode;
  r.sharpenAmount = a.sharpen;
  r.sharpenSigma = s.sharpenSigma;
  r.hueShift = a.hue;

  LLumeno& l = r.lumParams;
  l.strength = s.strength;
  l.clipStrength = s.clipStrength;
  l.exposureRadius = scaledRadius(a.exposureRadius, s.k, s.longestSide);
  l.contrast = a.contrast;
  l.brightness = a.brightness;
  l.highlight = a.highlight;
  l.shadow = a.shadow;
  l.detailThreshold = a.detailThreshold;
  l.detailRadius = scaledRadius(a.detailRadius, s.k, s.longestSide);
  l.detailStrength = a.detailStrength;
  l.detailExponent = a.detailExponent;

  SLumeno& c = r.satParams;
  c.strength = a.adaptiveSaturation;
  c.radius = scaledRadius(a.saturationRadius, s.k, s.longestSide);
  c.spare1 = 0.02f;
  c.detailThreshold = 0;
  c.detailRadius = 10;
  c.mode = 0;
  c.saturation = a.saturation;
  c.curveOffset = 0;
  c.highKnee = 0.1f;
  c.lowKnee = 0.1f;
  c.detailStrength = 0;
  c.boostExponent = a.boostExponent;
}
