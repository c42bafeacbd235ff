// Tone mapping of one float plane with values 0..1 (a lightness plane, say): the plane is
// split into an edge-preserving base and a detail layer, the base is equalised by regions on
// a bilateral grid, and the detail is reshaped, amplified and added back. Also the smoothing
// of three planes with the range smoother.
#pragma once

#include "ovutils/containers/ovimg.h"

class ToneMap {
 public:
  float strength = 0;           // equalisation strength; the equalisation runs above 0.01
  float clipStrength = 0.5f;    // clip strength of the equalisation
  int radius = 50;              // region size of the equalisation in pixels; used above 3
  float highlight = 0.1f;       // share of the range above the floor that the equalised output spans
  float shadow = 0.9f;          // floor of the equalised output
  float contrast = 0;           // gain-curve amount; above 0.01 in size it runs the equalisation alone
  float detailThreshold = 0;    // range sampling of the base filter; raised to 1/252 at least
  int detailRadius = 16;        // spatial sampling of the base filter
  float detailStrength = 1.0f;  // gain of the detail layer
  float detailExponent = 1.0f;  // exponent of the detail's power curve; used beyond 0.001 from 1

  // Maps the plane in place over its region of interest; 0. The equalised output of the base
  // lies between shadow and shadow + highlight * (1 - shadow) before the detail comes back.
  // Failures of the work images and grids raise their codes.
  int proc(GIMG<float>& plane);

  // The plane becomes its edge-preserving base and `detail` the plane before minus the base.
  // 0; 2 with nothing changed when the detail's region differs in size from the plane's.
  int computeDetailLayer(GIMG<float>& plane, GIMG<float>& detail);
};

// Smoothing amounts of the three planes, in order.
struct RangeSmooth3Params {
  float amount[3] = {0, 0, 0};
};

// Replaces each plane (over its region of interest) by its range-smoothed form on [0, 1]
// with its own amount; what the smoothing removes is dropped. 0; 2 with nothing changed when
// the three regions differ in size. All three are smoothed before any is written back.
int rangeSmoothPlanes3(const RangeSmooth3Params& params, GIMG<float>& p0, GIMG<float>& p1, GIMG<float>& p2);
