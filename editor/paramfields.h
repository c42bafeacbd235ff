#pragma once

#include <cstddef>
#include <cstring>

#include "exchange/ipcparams.h"

// The twenty parameter keys of the editor's map and of version-3 presets, in piParam order;
// the first and the last stand for the two int fields.
inline constexpr const char* kParamKeys[20] = {"MODE", "LAEQ", "LAEQS", "LK",    "LB", "LHT", "LSD", "DK", "DG", "DT",
                                               "DS",   "DSP",  "SAEQ",  "SAEQS", "SK", "SB",  "HUE", "NT", "NK", "NM"};

// The eighteen real fields of a parameter set, in piParam order. The record is packed, so a
// field may sit on a 4-byte boundary: it is copied in and out rather than used through a
// double pointer.
inline constexpr std::size_t kRealFieldOffsets[18] = {
    offsetof(piParam, adaptiveExposure),  offsetof(piParam, exposureRegions),
    offsetof(piParam, contrast),          offsetof(piParam, brightness),
    offsetof(piParam, highlight),         offsetof(piParam, shadow),
    offsetof(piParam, detailStrength),    offsetof(piParam, detailBoost),
    offsetof(piParam, detailThreshold),   offsetof(piParam, detailRadius),
    offsetof(piParam, sharpen),           offsetof(piParam, adaptiveSaturation),
    offsetof(piParam, saturationRegions), offsetof(piParam, saturation),
    offsetof(piParam, saturationBoost),   offsetof(piParam, hue),
    offsetof(piParam, noiseSuppression),  offsetof(piParam, noiseAmount)};

inline double realField(const piParam& p, int i) {
  double v;
  std::memcpy(&v, reinterpret_cast<const char*>(&p) + kRealFieldOffsets[i], sizeof v);
  return v;
}

inline void setRealField(piParam& p, int i, double v) {
  std::memcpy(reinterpret_cast<char*>(&p) + kRealFieldOffsets[i], &v, sizeof v);
}

// Raises the four divisors of a parameter set (the two region counts and the two boosts) to
// their sliders' minimum where they lie below it or are no number: a set read with a missing
// value holds 0 there, which would make the engine's radii and exponents infinite.
void keepDivisorsUsable(piParam& p);
