#include "ovenhlib/tone/LLumeno.h"

#include <cmath>
#include <memory>

#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "ovenhlib/bilateral/BilateralLocalHistEq.h"
#include "ovenhlib/tone/lumeno_internal.h"

namespace {

constexpr float kMedianScale = 32767.0f;

// The 5 x 5 cross median through a 16-bit quantisation of [0, 1]; the two-pixel border keeps
// its quantised, unfiltered values. The plane as it was goes to `original` on the way.
void quantisedCrossMedian(GIMG<float>& plane, GIMG<float>& original) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  GIMG<short> quantised(w, h), filtered(w, h);
  const auto toShort = [](float v) { return imaging::SatRound<short>{}(v * kMedianScale); };
  forRowBands(h, w, [&](int y0, int rows) {
    const int y1 = y0 + rows;
    imaging::copy(plane.roiRow(y0), plane.step, original.roiRow(y0), original.step, {w, y1 - y0});
    imaging::convert(plane.roiRow(y0), plane.step, quantised.row(y0), quantised.step, {w, y1 - y0}, 1, toShort);
    imaging::copy(quantised.row(y0), quantised.step, filtered.row(y0), filtered.step, {w, y1 - y0});
  });
  const auto toFloat = [](short v) { return static_cast<float>(v) * (1.0f / kMedianScale); };
  auto back = [&](int y0, int y1) {
    imaging::convert(filtered.row(y0), filtered.step, plane.roiRow(y0), plane.step, {w, y1 - y0}, 1, toFloat);
  };
  if (!(w > 4 && h > 4)) {
    forRowBands(h, w, [&](int y0, int rows) { back(y0, y0 + rows); });
    return;
  }
  // Each band of filtered rows goes back to the plane while it is in the cache; the two
  // border rows above and below go with the first and the last band.
  forRowBands(h - 4, w, [&](int y0, int rows) {
    const int y1 = y0 + rows;
    imaging::filterMedianCross(quantised.row(y0 + 2) + 2, quantised.step, filtered.row(y0 + 2) + 2, filtered.step,
                               {w - 4, y1 - y0}, 5);
    back(y0 + 2, y1 + 2);
    if (y0 == 0) back(0, 2);
    if (y1 == h - 4) back(h - 2, h);
  });
}

}  // namespace

LLumeno::LLumeno() {
  std::unique_ptr<float[]> values(new float[256]), levels(new float[256]);
  knotValues = values.release();
  knotLevels = levels.release();
}

LLumeno::~LLumeno() {
  delete[] knotValues;
  delete[] knotLevels;
}

void LLumeno::brightnessProc(GIMG<float>& plane) {
  const double b = brightness;
  const double g = b > 0 ? (4.5 - b) / 4.5 : 1 - b;
  // The levels end at 1.001 so that a pixel of exactly 1.0 lies inside the last interval.
  float levels[9], values[9];
  powerCurveKnots(1.001f, g, levels, values);
  applyCubicCurve(plane, levels, values);
}

int LLumeno::computeDetailLayer(GIMG<float>& plane, GIMG<float>& detail) {
  if (detail.roiWidth != plane.roiWidth || detail.roiHeight != plane.roiHeight) return 2;
  if (medianPrefilter)
    quantisedCrossMedian(plane, detail);
  else
    copyPlaneRegion(plane, detail);
  smoothBase(plane, detailThreshold, detailRadius);
  subtractPlane(plane, detail);
  return 0;
}

namespace {

bool splitsDetail(const LLumeno& l) {
  return l.detailFirst || (l.detailThreshold > 1e-4f &&
                           (std::fabs(l.detailStrength - 1) > 1e-5f || std::fabs(l.detailExponent - 1) > 1e-4f));
}
bool brightens(const LLumeno& l) { return std::fabs(l.brightness) > 1e-4f; }
bool exposes(const LLumeno& l) { return l.strength > 0.01f && l.exposureRadius > 3; }

}  // namespace

bool LLumeno::changesPlane() const { return splitsDetail(*this) || brightens(*this) || exposes(*this); }

int LLumeno::procNow(GIMG<float>& plane) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w < 1 || h < 1) return 0;
  const bool split = splitsDetail(*this);
  const bool bright = brightens(*this);
  auto expose = [&] {
    if (!exposes(*this)) return;
    BilateralLocalHistEq eq;
    eq.init(w, h, 0, 1.0f, exposureRadius, 0.01f, shadow, 1 - highlight, contrast, 0.4f, 0);
    eq.run(plane, strength, 0, clipStrength);
  };
  if (!split) {
    expose();
    if (bright) brightnessProc(plane);
    return 0;
  }
  GIMG<float> detail(w, h);
  if (detailFirst) computeDetailLayer(plane, detail);
  expose();
  if (!detailFirst) computeDetailLayer(plane, detail);
  if (bright) brightnessProc(plane);
  addShapedDetail(plane, detail, detailExponent, detailStrength);
  return 0;
}
