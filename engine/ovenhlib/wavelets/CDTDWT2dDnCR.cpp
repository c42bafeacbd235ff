/*
 * Shrinks one plane's wavelet coefficients with gains taken from a guide plane or from their own
 * size. Both planes are transformed, but only the first is scaled, inverted and stored; the guide
 * just supplies magnitudes. setup must come first.
 */
#include "ovenhlib/wavelets/CDTDWT2dDnCR.h"

#include "ovenhlib/wavelets/dtdwtshrink.h"

using namespace dtdwtshrink;

CDTDWT2dDnCR::~CDTDWT2dDnCR() noexcept(false) { release(transforms, 2); }

int CDTDWT2dDnCR::setup(int w, int h, int lv) {
  return dtdwtshrink::setup({width, height, levels, transforms, 2}, w, h, lv);
}

int CDTDWT2dDnCR::denoise(GIMG<float>* plane, GIMG<float>* guide, float guideThreshold, float ownThreshold, float x) {
  if (!transforms[0] || !sizesMatch({plane, guide}, width, height)) return 4;
  if (levels == 0) return 0;
  const GIMG<float>* const planes[2] = {plane, guide};
  if (forwardAll(transforms, planes, 2)) return 9;

  float g[8];
  noiseGains(x, g);
  CDTDWT2d& t = *transforms[0];
  forEachSubband(t.levels, [&](int level, int o) {
    const ImSize size = bandSize(t, level, o);
    GIMG<float> a(size.width, size.height), r(size.width, size.height);
    magnitude(t, level, o, true, a);
    add(a, 1e-10f);
    magnitude(*transforms[1], level, o, true, r);
    add(r, -(guideThreshold * g[level]));
    // Divide while a still holds the plain magnitude, since it becomes the own gain next. With own
    // = 2 and spread 2.5, magnitude 5 gives about (5 - 2) / 5 = 0.6.
    divide(r, a);
    const float own = ownThreshold * g[level];
    add(a, -own);
    mul(a, 1.0f / (spread * own + 1e-8f));
    maxInto(a, r);
    clamp(a, 0.0f, caps[level]);
    scaleSubband(t, level, o, a);
  });

  if (inverseAll(transforms, 1)) return 9;
  store(t, *plane);
  return 0;
}
