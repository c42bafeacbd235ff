// In-place smoothing of one float plane with values from 0 to 1: a cross-shaped median on
// a 16-bit copy (the plane scaled so that 1.0 maps to 32767), then a bilateral grid pass
// with the plane as its own guide. Either stage can be switched off by its settings. The
// work images and the bilateral filter are kept between calls, so filtering many planes of
// one size allocates once. The plane is used over its full size.
#pragma once

#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovutils/containers/ovimg.h"

enum PlanePrefilterResult : int {
  prefilterDone = 0,     // the bilateral pass ran
  prefilterSkipped = 4,  // no bilateral pass (the median may have run), or a bad median size
};

class PlanePrefilter {
 public:
  GIMG<short>* work0 = nullptr;  // the scaled plane, owned
  GIMG<short>* work1 = nullptr;  // its median inside a two-pixel frame, owned
  BilateralFilter* bilateral = nullptr;
  int medianSize = 3;           // 0: no median; 3 or 5: the cross of that size
  float bilateralRange = 0.0f;  // range sampling; the pass runs only above 0.004
  int bilateralSpatial = 8;     // spatial sampling; the pass runs only above 3

  PlanePrefilter() = default;
  PlanePrefilter(const PlanePrefilter&) = delete;
  PlanePrefilter& operator=(const PlanePrefilter&) = delete;
  // Raises 103 for a damaged work image guard, 104 for a damaged grid (not while unwinding).
  ~PlanePrefilter() noexcept(false);

  // Keeps the work images when they have this size, else remakes both (the containers'
  // codes 102, 112, 113 on failure, leaving none); makes the bilateral filter if missing.
  // Raises 4 for a side below 1.
  void prepare(int width, int height);
  // 0 when the bilateral pass ran; 4 when it did not (skipped by its settings or refused by
  // the grid), with the median stage done; 4 with nothing done for a medianSize other than
  // 0, 3 or 5 or an empty plane. The outer two rows and columns are not median-filtered.
  int run(GIMG<float>& plane);
};
