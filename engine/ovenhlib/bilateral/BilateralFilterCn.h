// Edge-preserving smoothing of one to eight float planes at once on a bilateral grid guided
// by one plane: every pixel adds its values and a unit weight into the cell of its R x R
// square and of its guide's range bin, the grids are blurred across neighbouring cells and
// bins, values are divided by weights, and every pixel reads its result back by trilinear
// interpolation at its position and guide value. The channels share the guide, the grid
// geometry and the weight grid.
//
// Grid layout: bin z of cell (x, y) is element ((y * nx + x) * nz + z). With one cell and one
// bin of padding, pixel column x falls into cell x / R + 2 and a guide value v (clamped to
// [min, max]) into bin floor((v - min) / r) + 2.
//
// Use: construct, init, run any number of times on planes of the size given to init, destroy.
// A second init with the same sizes keeps the buffers. One object serves one thread of
// control; its loops run in parallel inside.
#pragma once

#include <cstddef>
#include <vector>

#include "ovutils/containers/ovimg.h"

class BilateralFilterCn {
 public:
  static constexpr int kMaxChannels = 8;

  int nx = 0, ny = 0, nz = 0;  // grid cells along x, y and the range axis
  float* weightGrid = nullptr;
  float* valueGrids[kMaxChannels] = {};  // the first `channels` are allocated
  int channels = 0;
  int padXY = 1;
  int padZ = 1;
  int width = 0, height = 0;
  float rangeMin = 0, rangeMax = 0;
  int spatialSampling = 0;                    // R: pixels per cell side
  float rangeSampling = 0;                    // r: guide values per range bin
  GIMG<unsigned char>* rangeIndex = nullptr;  // range bin of each pixel
  GIMG<float>* rangeFraction = nullptr;       // weight of the upper bin during the slice
  float* smoothGrid = nullptr;                // target of the blur across x and range

  BilateralFilterCn() = default;
  BilateralFilterCn(const BilateralFilterCn&) = delete;
  BilateralFilterCn& operator=(const BilateralFilterCn&) = delete;
  // Raises 104 for a damaged guard float (103 for an image's guard row) unless another
  // exception is already in flight.
  ~BilateralFilterCn() noexcept(false);

  // 0 on success. 5, with nothing changed, when the channel count lies outside 1..8, R < 2,
  // the size is not positive, r is not positive, max is not above min, a bound is not finite,
  // or the range axis would need more bins than its 8-bit index holds ((max - min) / r above
  // 252). nx = ceil(width / R) + 4, ny likewise, nz = ceil((max - min) / r) + 4. A grid that
  // cannot be allocated raises 1, an image the containers' codes.
  int init(int channels, int width, int height, float min, float max, int spatialSampling, float rangeSampling);

  // Replaces images[0 .. channels - 1] by their smoothing guided by `guide`, which may be one
  // of them. 0; 2 with planes and grids untouched before a successful init, or when the
  // first plane's size or region size, or the guide's region size, differs from init's.
  int run(GIMG<float>* const images[], const GIMG<float>* guide);

  // The two stages of run.
  int buildGrid(GIMG<float>* const images[], const GIMG<float>* guide);
  int interpGrid(GIMG<float>* const images[], const GIMG<float>* guide);

  void allocGrid();
  // Frees what exists and nulls the pointers; the stored sizes stay.
  void releaseGrid();

 private:
  std::size_t cellCount() const;
  void blurGrid(float* grid);
  // Range bin (offset padZ + 1) or slice position (offset padZ + 0.5) of every pixel.
  void rangePositions(const GIMG<float>& guide, float offset, bool keepFraction);

  std::vector<std::ptrdiff_t> splatColumn_;  // offset of each column's splat cell
  std::vector<std::ptrdiff_t> sliceColumn_;  // offset of each column's lower slice cell
  std::vector<float> sliceFx_;               // its weight of the upper cell
};
