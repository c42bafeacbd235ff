// Gaussian pyramid of one float plane. Level 0 is the plane padded (by repeating its last
// column and row) to a size that halves exactly n times; level i + 1 is level i reduced by
// the 5x5 Gaussian pyramid step. Built with the detail-band flag, levels 0..n-1 hold
// Laplacian detail bands (a level minus the expansion of the next) and level n the coarsest
// Gaussian level, and collapse rebuilds the plane from them.
//
// Levels and work buffers persist between builds of equal geometry, level count and flag;
// callers may read and modify levels in place between build and detailBand or collapse.
#pragma once

#include "ovutils/containers/ovimg.h"

class CImagePyramid {
 public:
  static constexpr int kMaxLevels = 7;

  bool detailBands = false;
  int levelCount = 0;
  GIMG<float>* levels[kMaxLevels + 1] = {};
  unsigned char* downBuffer = nullptr;  // work buffer of the reduction step
  unsigned char* upBuffer = nullptr;    // work buffer of the expansion step

  CImagePyramid() = default;
  CImagePyramid(const CImagePyramid&) = delete;
  CImagePyramid& operator=(const CImagePyramid&) = delete;
  // Raises 103 for a damaged guard row (not while another exception unwinds).
  ~CImagePyramid() noexcept(false);

  // 0; 4 with nothing changed when n is outside 1..7; 2 with nothing changed for an empty
  // plane. Work buffers that cannot be allocated raise 108, levels the containers' codes.
  int build(const GIMG<float>& plane, int n, bool detailBandFlag);

  // out = level i minus the expansion of level i + 1, and level i then holds that expansion.
  // 0; 4 when the pyramid holds detail bands or no level i + 1; 2 when out's size differs
  // from level i's. Nothing changes on 4 or 2.
  int detailBand(int i, GIMG<float>& out);

  // With detail bands, rebuilds level 0 from the bands; then copies level 0 into out over the
  // common extent (the padding is dropped, the rest of a larger out kept). 0; 4 with nothing
  // written when the pyramid holds no levels.
  int collapse(GIMG<float>& out);

  GIMG<float>* level(int i) const { return i >= 0 && i <= levelCount ? levels[i] : nullptr; }

  // Replaces the work buffers (sized for this width) and levels 0..levelCount, starting at
  // width x height and halving per level. 1.
  int allocate(int width, int height);

  // Frees the work buffers and every level; keeps the level count and the flag.
  void release();

 private:
  void expandInto(int i, GIMG<float>& out);
};
