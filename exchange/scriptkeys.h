// The filter's parameters as a host records them for replay: the twenty piParam fields under
// four-character keys, in the order they are written. The plug-in reads and writes them; the
// stand-in host checks a recorded action against them before handing it over.
#pragma once

#include <cstddef>

#include "exchange/ipcparams.h"

struct ScriptKey {
  char code[5];
  std::size_t offset;  // of the field in piParam
  bool integer;        // a 32-bit integer field; the others are doubles
};

inline constexpr ScriptKey kScriptKeys[20] = {
    {"kmod", offsetof(piParam, processingMode), true},
    {"klq_", offsetof(piParam, adaptiveExposure), false},
    {"klqs", offsetof(piParam, exposureRegions), false},
    {"klk_", offsetof(piParam, contrast), false},
    {"klb_", offsetof(piParam, brightness), false},
    {"klht", offsetof(piParam, highlight), false},
    {"klsd", offsetof(piParam, shadow), false},
    {"kdk_", offsetof(piParam, detailStrength), false},
    {"kdg_", offsetof(piParam, detailBoost), false},
    {"kdt_", offsetof(piParam, detailThreshold), false},
    {"kds_", offsetof(piParam, detailRadius), false},
    {"kdsp", offsetof(piParam, sharpen), false},
    {"kseq", offsetof(piParam, adaptiveSaturation), false},
    {"ksqs", offsetof(piParam, saturationRegions), false},
    {"ksk_", offsetof(piParam, saturation), false},
    {"ksb_", offsetof(piParam, saturationBoost), false},
    {"khue", offsetof(piParam, hue), false},
    {"knt_", offsetof(piParam, noiseSuppression), false},
    {"knk_", offsetof(piParam, noiseAmount), false},
    {"knm_", offsetof(piParam, useDenoise), true},
};
