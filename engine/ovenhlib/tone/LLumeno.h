// The luminance stage of one tile: adaptive exposure by regions with contrast, highlight and
// shadow control, a brightness curve, and detail enhancement through a split into an
// edge-preserving base and a detail layer that is shaped by a power curve and added back.
// With detailFirst the split comes before the exposure, so exposure and brightness act on the
// base alone and the detail survives them unchanged; otherwise the detail is taken from the
// exposed plane.
#pragma once

#include "ovutils/containers/ovimg.h"

class LLumeno {
 public:
  float* knotValues = nullptr;  // curve knots shared in shape with the saturation stage; not read here
  float* knotLevels = nullptr;
  int knotCount = 4;
  bool medianPrefilter = true;  // 5 x 5 cross median before the base filter
  bool detailFirst = false;
  float strength = 0;          // exposure strength; the exposure runs above 0.01
  float clipStrength = 0.05f;  // histogram clip control of the exposure
  int exposureRadius = 50;     // exposure region size in pixels; the exposure runs above 3
  float contrast = 1.0f;
  float brightness = 1.0f;    // applied when its magnitude exceeds 1e-4
  float highlight = 0.95f;    // the exposure output spans 1 - highlight of the range above the shadow
  float shadow = 0.05f;       // floor of the exposure output
  float detailThreshold = 0;  // range sampling of the base filter
  int detailRadius = 16;      // spatial sampling of the base filter in pixels
  float detailStrength = 1.0f;
  float detailExponent = 1.0f;

  LLumeno();
  ~LLumeno();
  LLumeno(const LLumeno&) = delete;
  LLumeno& operator=(const LLumeno&) = delete;

  // Processes the plane (values 0..1) in place over its region of interest; 0. Failures of
  // the work images and grids raise their codes.
  int procNow(GIMG<float>& plane);
  // False when procNow would leave every sample as it is, so that a caller can skip the
  // copies around it.
  bool changesPlane() const;

  // The plane becomes its base layer and `detail` (of the plane's region size) the plane
  // before minus the base, the median's change included. A threshold below the finest range
  // sampling the base filter can address (0 included) is raised to it. 0; 2 with nothing
  // changed when the detail's region differs in size from the plane's.
  int computeDetailLayer(GIMG<float>& plane, GIMG<float>& detail);

  // Applies the brightness curve of `brightness`, however small.
  void brightnessProc(GIMG<float>& plane);
};
