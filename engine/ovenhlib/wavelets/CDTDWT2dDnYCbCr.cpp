/*
 * Transforms luma and both chroma planes, scales the luma by its own gain and each chroma by the
 * larger of its own and a luma-guided gain, then inverts all three. The planes are written only
 * after every inverse has succeeded. With no level the transforms are skipped, but the toggle
 * passes still run on the chroma.
 */
#include "ovenhlib/wavelets/CDTDWT2dDnYCbCr.h"

#include "ovenhlib/wavelets/dtdwtshrink.h"
#include "ovutils/filters/morphtoggle.h"

using namespace dtdwtshrink;

CDTDWT2dDnYCbCr::~CDTDWT2dDnYCbCr() noexcept(false) { release(transforms, 3); }

int CDTDWT2dDnYCbCr::setup(int w, int h, int lv) {
  return dtdwtshrink::setup({width, height, levels, transforms, 3}, w, h, lv);
}

int CDTDWT2dDnYCbCr::denoise(GIMG<float>* y, float lumaThreshold, float lumaGainLevel, GIMG<float>* cb, GIMG<float>* cr,
                             float guideThreshold, float cbThreshold, float crThreshold, float chromaGainLevel,
                             int togglePasses) {
  if (!transforms[0] || !sizesMatch({y, cb, cr}, width, height)) return 4;
  GIMG<float>* const planes[3] = {y, cb, cr};
  if (levels > 0) {
    const GIMG<float>* const in[3] = {y, cb, cr};
    if (forwardAll(transforms, in, 3)) return 9;

    float gA[8], gB[8];
    noiseGains(lumaGainLevel, gA);
    noiseGains(chromaGainLevel, gB);
    const float chromaThreshold[2] = {cbThreshold, crThreshold};

    forEachSubband(transforms[1]->levels, [&](int level, int o) {
      const ImSize size = bandSize(*transforms[1], level, o);
      GIMG<float> m(size.width, size.height), g(size.width, size.height);
      magnitude(*transforms[0], level, o, false, m);

      const float tY = lumaThreshold / kNorm[level] * gA[level];
      copy(m, g);
      add(g, -tY);
      // The gain climbs from 0 at the threshold to the cap at (1 + lumaSpread) times it. With tY =
      // 2, spread 2.5 and cap 1, magnitude 5 gives 0.6 and 7 gives 1, while anything below 2.5 is
      // held at the floor of 0.1.
      mul(g, lumaCaps[level] / (lumaSpread * tY + 1e-15f));
      clamp(g, lumaMinGain, lumaCaps[level]);
      scaleSubband(*transforms[0], level, o, g);

      // g becomes the chroma's luma-guided gain; m, spent, takes each chroma's own.
      const float tL = guideThreshold / kNorm[level] * gA[level];
      // m was read before the luma band was scaled, so the chroma is guided by the luma's unshrunk
      // magnitude.
      copy(m, g);
      add(g, -tL);
      mul(g, chromaCaps[level] / (chromaSpread * tL + 1e-15f));
      for (int c = 0; c < 2; ++c) {
        CDTDWT2d& t = *transforms[1 + c];
        const float tC = chromaThreshold[c] / kNorm[level] * gB[level];
        magnitude(t, level, o, false, m);
        add(m, -tC);
        mul(m, chromaCaps[level] / (chromaSpread * tC + 1e-15f));
        // g stays unclamped and unchanged because the second chroma needs it too; the limits are
        // applied to the maximum.
        maxInto(m, g);
        clamp(m, chromaMinGain, chromaCaps[level]);
        scaleSubband(t, level, o, m);
      }
    });

    if (inverseAll(transforms, 3)) return 9;
  }

  // An exception may not leave an OpenMP region, so errors collects it inside each iteration and
  // rethrows it after the loop.
  OmpErrors errors;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < 3; ++i)
    errors.run([&] {
      if (levels > 0) store(*transforms[i], *planes[i]);
      if (i > 0 && togglePasses > 0) morphToggle_32f(*planes[i], togglePasses);
    });
  errors.rethrow();
  return 0;
}
