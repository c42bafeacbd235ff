/*
 * Supplies the image containers' fallback row step, size-dependent allocation errors and a trial
 * allocation.
 */
#include "ovutils/containers/ovimg.h"

#include <algorithm>
#include <memory>
#include <vector>

// Strictly above any non-negative input: 0 gives 16, 40 gives 48 and 48 gives 64.
int fallbackStep(int alignedStep) { return 16 * (alignedStep / 16) + 16; }

void raiseImageAlloc(int width, int height) {
  if (width > 5000) throw static_cast<int>(errImageAllocWide);
  if (height > 5000) throw static_cast<int>(errImageAllocTall);
  throw static_cast<int>(errImageAlloc);
}

int probeImg3Alloc(int width, int height, int n) {
  if (n <= 0) return 1;
  std::vector<std::unique_ptr<IMG3<float>>> probe;
  for (int i = 0; i < std::min(n, 8); ++i) probe.push_back(std::make_unique<IMG3<float>>(width, height));
  return 1;
}
