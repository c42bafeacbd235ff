#pragma once

#include "exchange/ipcparams.h"

// The twenty parameter keys of the editor's map and of version-3 presets, in piParam order;
// the first and the last stand for the two int fields.
inline constexpr const char* kParamKeys[20] = {"MODE", "LAEQ", "LAEQS", "LK",    "LB", "LHT", "LSD", "DK", "DG", "DT",
                                               "DS",   "DSP",  "SAEQ",  "SAEQS", "SK", "SB",  "HUE", "NT", "NK", "NM"};

// The eighteen real fields of a parameter set, in piParam order.
inline double* realField(piParam& p, int i) {
  double* fields[18] = {&p.adaptiveExposure,  &p.exposureRegions, &p.contrast,        &p.brightness,
                        &p.highlight,         &p.shadow,          &p.detailStrength,  &p.detailBoost,
                        &p.detailThreshold,   &p.detailRadius,    &p.sharpen,         &p.adaptiveSaturation,
                        &p.saturationRegions, &p.saturation,      &p.saturationBoost, &p.hue,
                        &p.noiseSuppression,  &p.noiseAmount};
  return fields[i];
}
