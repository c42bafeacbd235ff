// What the fake engine library records of the editor's calls.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ovilumeno40.h"

struct FakeFilterCall {
  HostImageIO image;
  int processingMode;
  // The nineteen float arguments in call order (the noise profile pointer left out), then 0.
  float values[20];
  NoiseProfile profile;
  int useDenoise;
};

struct FakeEstimateCall {
  const void* pixels;
  int format, rowBytes, width, height;
};

struct FakeEngineState {
  FakeFilterCall filter{};
  FakeEstimateCall estimate{};
  int filterCalls = 0;
  int estimateCalls = 0;
  int displayCalls = 0;
  float displayScale = 0;
  const char* fail = nullptr;  // "estimate" or "render"
};
