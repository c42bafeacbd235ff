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

// Brings every real field of a parameter set into its slider's range, a value that is no
// number to the minimum. Files are checked against the ranges as they are read, so this
// reaches only the 0 that a value missing from a preset reads as: where 0 lies outside the
// range (the region counts and boosts divide by it), the engine would fail the render, and
// what OK records and Save Preset writes would be refused when read back.
void keepWithinRanges(piParam& p);
