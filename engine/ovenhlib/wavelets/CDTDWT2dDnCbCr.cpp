/*
 * Transforms the luma before and after its own denoising together with both chroma planes, and
 * turns the two luma magnitudes into a gain for the chroma coefficients. Only the two chroma
 * transforms are scaled, inverted and stored; the luma planes are just read. setup must have run
 * for the planes' size.
 */
#include "ovenhlib/wavelets/CDTDWT2dDnCbCr.h"

#include "ovenhlib/wavelets/dtdwtshrink.h"

using namespace dtdwtshrink;

CDTDWT2dDnCbCr::~CDTDWT2dDnCbCr() noexcept(false) { release(transforms, 4); }

int CDTDWT2dDnCbCr::setup(int w, int h, int lv) {
  return dtdwtshrink::setup({width, height, levels, transforms, 4}, w, h, lv);
}

int CDTDWT2dDnCbCr::denoiseC(GIMG<float>* lumaBefore, GIMG<float>* lumaAfter, GIMG<float>* chroma1,
                             GIMG<float>* chroma2, float chroma1Threshold, float chroma2Threshold,
                             float chromaGainLevel, float lumaThreshold, float lumaGainLevel) {
  if (!transforms[0] || !sizesMatch({lumaBefore, lumaAfter, chroma1, chroma2}, width, height)) return 4;
  if (levels == 0) return 0;
  const GIMG<float>* const planes[4] = {lumaBefore, lumaAfter, chroma1, chroma2};
  if (forwardAll(transforms, planes, 4)) return 9;

  float gY[8], gC[8];
  noiseGains(lumaGainLevel, gY);
  noiseGains(chromaGainLevel, gC);
  const float chromaThreshold[2] = {chroma1Threshold, chroma2Threshold};

  forEachSubband(transforms[2]->levels, [&](int level, int o) {
    const ImSize size = bandSize(*transforms[2], level, o);
    GIMG<float> a(size.width, size.height), r(size.width, size.height);
    // r: the share of the luma's magnitude that survived its pass, less a small luma threshold.
    magnitude(*transforms[0], level, o, false, a);
    magnitude(*transforms[1], level, o, false, r);
    // Magnitudes are read here without the level's factor, so the threshold is divided by kNorm
    // instead. With 10 before, 8 after and a threshold term of 1, r is (8 - 1) / 10 = 0.7.
    add(r, -(lumaThreshold / kNorm[level] * gY[level]));
    add(a, 1e-15f);
    divide(r, a);
    // The finest level takes the luma's share alone, so the chroma thresholds have no effect
    // there.
    if (level == 0) {
      clamp(r, 0.0f, caps[0]);
      scaleSubband(*transforms[2], 0, o, r);
      scaleSubband(*transforms[3], 0, o, r);
      return;
    }
    GIMG<float>& m = a;  // the luma magnitude is spent; its image takes each chroma's own gain
    for (int c = 0; c < 2; ++c) {
      CDTDWT2d& t = *transforms[2 + c];
      const float threshold = chromaThreshold[c] / kNorm[level] * gC[level];
      magnitude(t, level, o, false, m);
      add(m, -threshold);
      mul(m, 1.0f / (spread * threshold + 1e-15f));
      // r is shared by both chromas and still unclamped, so the clamp must follow the maximum. An
      // own gain of 0.6 loses to r = 0.7; if both are negative the result is 0.
      maxInto(m, r);
      clamp(m, 0.0f, caps[level]);
      scaleSubband(t, level, o, m);
    }
  });

  if (inverseAll(transforms + 2, 2)) return 9;
  store(*transforms[2], *chroma1);
  store(*transforms[3], *chroma2);
  return 0;
}
