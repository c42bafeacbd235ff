// The saturation stage of one tile: adaptive saturation by regions (local histogram
// equalisation of the S plane), then one of three modes. Mode 0 scales the saturation and
// bends it with a power curve (the boost); modes 1 and 2 pass an edge-preserving base layer
// through a five-knot tone curve and add back a shaped detail layer, mode 2 in a log2(1 + S)
// domain. The filter's tiles always use mode 0.
#pragma once

#include "ovutils/containers/ovimg.h"

class SLumeno {
 public:
  float* knotValues = nullptr;  // five-knot curve of modes 1 and 2 (knots 0..4)
  float* knotLevels = nullptr;
  int knotCount = 4;
  float strength = 0;           // adaptive saturation strength; the step runs above 0.01
  float blend = 0.05f;          // history weight of the adaptive grid, which keeps no history
  int radius = 50;              // region size of the adaptive saturation; the step runs above 3
  float spare1 = 0.03f;         // read by no operation
  float detailThreshold = 0;    // modes 1, 2: range sampling of the base filter; the detail runs above 1e-4
  int detailRadius = 16;        // modes 1, 2: spatial sampling of the base filter
  int mode = 1;                 // 0, 2, anything else behaves as 1
  float saturation = 1.0f;      // mode 0: factor; modes 1, 2: slope of the curve around its middle
  float curveOffset = 0;        // modes 1, 2: vertical offset of the middle knot
  float highKnee = 0;           // modes 1, 2: distance of the upper knee from 1
  float lowKnee = 0;            // modes 1, 2: position of the lower knee
  float spare2 = 0;             // read by no operation
  int spare3 = 16;              // read by no operation
  float spare4 = 0.02f;         // read by no operation
  float detailStrength = 1.0f;  // modes 1, 2: gain of the detail layer
  float boostExponent = 1.0f;   // mode 0: boost curve exponent; modes 1, 2: detail curve exponent

  SLumeno();
  ~SLumeno();
  SLumeno(const SLumeno&) = delete;
  SLumeno& operator=(const SLumeno&) = delete;

  // Processes the S plane (values 0..1) in place over its region of interest; 0. Modes 1
  // and 2 rewrite the record's first five knots. Failures of the work images and grids raise
  // their codes.
  int procNow(GIMG<float>& plane);
  // False when procNow would leave every sample as it is, so that a caller can skip the
  // copies around it.
  bool changesPlane() const;

  // As the luminance stage's split, without the median prefilter: the plane becomes its base
  // and `detail` the plane before minus the base. 0; 2 with nothing changed when the detail's
  // region differs in size from the plane's.
  int computeDetailLayer(GIMG<float>& plane, GIMG<float>& detail);

  // Fills the five-knot curve of modes 1 and 2 with a and b as the high and low end weights
  // (procNow uses 0.25 for both) and sets knotCount to 5; 0.
  int setToneCurve(float highEndWeight, float lowEndWeight);
};
