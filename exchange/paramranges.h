// The valid values of the twenty parameters, in piParam order: the editor's sliders span
// these ranges, and a value read from a preset, a recorded action or the host's descriptor
// is refused outside them. The engine fails a render on some values beyond them (a region
// count or boost of 0 divides by zero), so nothing outside may reach it from a file.
#pragma once

#include <cstdint>

#include "exchange/ipcparams.h"

struct ParamRange {
  double min, max;
};

// The mode and denoise fields are switches: 0 is off and every other value on, so any 32-bit
// integer is valid there.
inline constexpr ParamRange kAnySwitch = {INT32_MIN, INT32_MAX};

inline constexpr ParamRange kParamRanges[20] = {
    kAnySwitch,    // processingMode
    {0, 1},        // adaptiveExposure
    {1, 50},       // exposureRegions
    {-4, 4},       // contrast
    {-4, 4},       // brightness
    {0, 0.2},      // highlight
    {0, 0.2},      // shadow
    {0, 4},        // detailStrength
    {0.25, 4},     // detailBoost
    {0.02, 0.25},  // detailThreshold
    {10, 50},      // detailRadius
    {0, 4},        // sharpen
    {0, 1},        // adaptiveSaturation
    {1, 50},       // saturationRegions
    {0, 4},        // saturation
    {0.25, 4},     // saturationBoost
    {-0.1, 0.1},   // hue
    {0, 4},        // noiseSuppression
    {0, 1},        // noiseAmount
    kAnySwitch,    // useDenoise
};

// False also for a value that is no number.
inline bool withinRange(const ParamRange& range, double v) { return v >= range.min && v <= range.max; }
