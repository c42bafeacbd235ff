// Unsharp mask of one float plane: plane = blur + amount x (plane - blur), the blur a
// seven-tap separable Gaussian with the plane's edges replicated.
#pragma once

#include <cstdint>

#include "ovutils/containers/ovimg.h"

class Unsharpen {
 public:
  float amount = 1.0f;  // 1 leaves the plane alone, above 1 sharpens, below softens, 0 blurs
  float sigma = 0.5f;   // of the Gaussian, in pixels
  std::uint32_t spare = 0;

  // In place over the plane's region; nothing happens when |amount - 1| <= 0.001 or
  // sigma <= 0.4. Returns 0. The two work images raise the containers' codes (102, 112, 113
  // when they cannot be had, 103 for a damaged guard row).
  int proc(GIMG<float>& plane) const;
};
