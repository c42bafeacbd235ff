// The filter export called with a parameter record the way the editor calls it for its final
// render: radii from the larger side, the reciprocal boosts, the noise estimated on a copy
// reduced by 3 and raised for strong suppression, and 1 - amount as the add-back weight.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "exchange/ipcparams.h"
#include "exporthost.h"
#include "ovilumeno40.h"

inline void* editorCallEngine() {
  static void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib;
}

// The noise profile of `src` as the editor measures it, raised for `suppression` as it does.
inline NoiseProfile editorNoiseProfile(const RgbImage& src, float suppression) {
  const auto estimate = reinterpret_cast<decltype(&ovDenoiseEstNoise)>(dlsym(editorCallEngine(), "ovDenoiseEstNoise"));
  constexpr int step = 3;
  RgbImage small(src.type, src.w / step, src.h / step);
  for (int y = 0; y < small.h; ++y)
    for (int x = 0; x < small.w; ++x)
      for (int c = 0; c < 3; ++c) small.set(x, y, c, src.at(x * step, y * step, c));
  NoiseProfile p{};
  if (estimate(small.data(), small.type, small.stride, small.w, small.h, &p.levelFine) != 1) return p;
  if (suppression > 2.0f) {
    const float y = (suppression - 2.0f) * 0.5f;
    const float z = (y * 4.0f * y * y * y + y) * 0.01f;
    p.sigmaFine += z;
    p.sigmaCoarse += 0.35f * z;
  }
  return p;
}

// 1, 0 or the export's negative code. The editor's JPEG-artefact strength is always 0; other
// callers of the export may ask for the pass.
inline int filterAsEditor(const RgbImage& src, RgbImage& dst, const piParam& p, int scale = 1, float jpegStrength = 0) {
  const auto filter = reinterpret_cast<decltype(&ovLumenoRgb4)>(dlsym(editorCallEngine(), "ovLumenoRgb4"));
  const double L = std::max(src.w, src.h) * scale;
  const NoiseProfile profile = editorNoiseProfile(src, static_cast<float>(p.noiseSuppression));
  const HostImageIO io = ioFor(src, dst, nullptr, scale);
  return filter(&io, p.processingMode, static_cast<float>(p.adaptiveExposure),
                std::max(8.0f, static_cast<float>(L / p.exposureRegions)), static_cast<float>(p.contrast),
                static_cast<float>(p.brightness), static_cast<float>(p.highlight), static_cast<float>(p.shadow),
                static_cast<float>(p.detailThreshold), static_cast<float>(p.detailRadius),
                static_cast<float>(1.0 / p.detailBoost), static_cast<float>(p.detailStrength),
                static_cast<float>(p.sharpen), static_cast<float>(p.adaptiveSaturation),
                std::max(8.0f, static_cast<float>(L / p.saturationRegions)), static_cast<float>(p.saturation),
                static_cast<float>(1.0 / p.saturationBoost), static_cast<float>(p.hue),
                static_cast<float>(p.noiseSuppression), &profile, static_cast<float>(1.0 - p.noiseAmount), jpegStrength,
                p.useDenoise);
}

// The editor's defaults: every control neutral.
inline piParam neutralParams() {
  piParam p{};
  p.exposureRegions = 4;
  p.highlight = 0.02;
  p.shadow = 0.02;
  p.detailStrength = 1;
  p.detailBoost = 1;
  p.detailThreshold = 0.15;
  p.detailRadius = 25;
  p.sharpen = 1;
  p.saturationRegions = 1;
  p.saturation = 1;
  p.saturationBoost = 1;
  p.noiseAmount = 0.75;
  return p;
}
