// Two small pyramids of 16-bit single-channel images for the multi-scale detail
// decomposition: the input pyramid (3x3 Gaussian, then 2:1 decimation per level) and a result
// pyramid of the same level sizes that the caller fills. Level 0 of both belongs to the caller.
#pragma once

#include "ovutils/containers/ovimg.h"

class DetailPyr {
 public:
  int levels = -1;  // levels below 0 that build made; -1 when nothing was built
  GIMG<unsigned short>* inputLevels[4] = {};
  GIMG<unsigned short>* resultLevels[4] = {};

  DetailPyr() = default;
  // Raises 103 when an owned level's guard row was damaged (after releasing the others).
  ~DetailPyr() noexcept(false);
  DetailPyr(const DetailPyr&) = delete;
  DetailPyr& operator=(const DetailPyr&) = delete;

  // Rebuilds n levels (0..3) below the caller's two level-0 images, which must be of one size.
  // Level i is ceil(W/2) x ceil(H/2) of level i - 1's region; an odd parent's last column or
  // row repeats the one before it. Returns 1 and changes nothing when n is outside 0..3 or a
  // parent level would be narrower or lower than 2 samples; otherwise 0. Allocation failures
  // raise the containers' codes; levels made before stay owned.
  int build(GIMG<unsigned short>* input0, GIMG<unsigned short>* result0, int n);

  // With k = min(n, levels), replaces result level k - 1 by the guided 2x upsampling of
  // result level k under input level k - 1 (sigma 1024). Nothing for n < 1 or an unbuilt
  // pyramid. The work images raise the containers' codes.
  void upsampleLevel(int n);

 private:
  void releaseLevels();
};
