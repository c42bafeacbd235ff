/*
 * Smooths a plane by transforming it, scaling each complex detail coefficient by a real gain and
 * transforming back. setup must have made the transform for the plane's size first, and the plane
 * is written only once the inverse has succeeded.
 */
#include "ovenhlib/wavelets/CDTDWT2dDenoise.h"

#include "ovenhlib/wavelets/dtdwtshrink.h"

using namespace dtdwtshrink;

CDTDWT2dDenoise::~CDTDWT2dDenoise() noexcept(false) { release(transforms, 1); }

int CDTDWT2dDenoise::setup(int w, int h, int lv) {
  return dtdwtshrink::setup({width, height, levels, transforms, 1}, w, h, lv);
}

int CDTDWT2dDenoise::Smooth(GIMG<float>* plane, float t) {
  if (!transforms[0] || !sizesMatch({plane}, width, height)) return 4;
  if (levels == 0) return 0;
  const GIMG<float>* const in[1] = {plane};
  if (forwardAll(transforms, in, 1)) return 9;

  CDTDWT2d& tr = *transforms[0];
  const float noisePower = t * t;
  forEachSubband(tr.levels, [&](int level, int o) {
    const ImSize size = bandSize(tr, level, o);
    GIMG<float> power(size.width, size.height), g(size.width, size.height);
    copy(*tr.subband(level, o, true), power);
    square(power);
    copy(*tr.subband(level, o, false), g);
    square(g);
    addPlane(g, power);
    // The numerator is split off before the tiny term joins the divisor, which prevents 0/0. With
    // t = 2, coefficient 3 + 4i has power 25 and gain 21/25 = 0.84.
    copy(power, g);
    add(g, -noisePower);
    atLeast(g, 0.0f);
    add(power, 1e-14f);
    divide(g, power);
    scaleSubband(tr, level, o, g);
  });

  if (inverseAll(transforms, 1)) return 9;
  store(tr, *plane);
  return 0;
}
