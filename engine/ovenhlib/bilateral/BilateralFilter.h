// Edge-preserving smoothing of one float plane on a down-sampled bilateral grid (two
// spatial axes and one range axis). Joint: the values smoothed come from one image and the
// range coordinate of every pixel from a guide image; for a plain bilateral filter both are
// the same image.
//
// Use: construct once, `init` with the image size and the filter's settings, then `run` once
// per image of that size. `init` may be called again; the grids are reallocated only when
// their dimensions, the image size or the history flag change.
#pragma once

#include <cstddef>
#include <vector>

#include "ovutils/containers/ovimg.h"

class BilateralFilter {
 public:
  // Grid cells along x, y and the range axis; 0 until a successful init. Cell (x, y, z) is
  // element ((y * nx) + x) * nz + z: range contiguous, then x, then y.
  int nx = 0;
  int ny = 0;
  int nz = 0;
  float* weightGrid = nullptr;
  float* valueGrid = nullptr;  // normalised by the weights at the end of every grid build
  int padXY = 1;
  int padZ = 1;
  int width = 0;
  int height = 0;
  float rangeMin = 0.0f;  // the guide is clamped to [rangeMin, rangeMax]
  float rangeMax = 0.0f;
  int spatialSampling = 0;     // pixels per cell along x and y
  float rangeSampling = 0.0f;  // guide units per cell along the range axis
  float* tempGrid = nullptr;   // the blur's scratch slices (smoothAndNormalise)
  int temporal = 0;            // 1: a history grid blends each run's grid with the previous one
  float* historyGrid = nullptr;
  int firstRun = 1;

  BilateralFilter() = default;
  BilateralFilter(const BilateralFilter&) = delete;
  BilateralFilter& operator=(const BilateralFilter&) = delete;
  // Raises 104 when a grid's guard word was overwritten (not while another exception is in flight).
  ~BilateralFilter() noexcept(false);

  // 0 on success. 5, with nothing changed, for a spatial sampling below 2, a size that is not
  // positive, a range sampling that is not positive, rangeMax not above rangeMin, or a range
  // axis whose cells (border cells included) do not fit the 8-bit range index (more than 256,
  // that is (rangeMax - rangeMin) / rangeSampling above 252). A grid that cannot be allocated
  // raises 1 (the filter is then left without grids); a damaged guard word of the grids it
  // replaces raises 104.
  int init(int width, int height, float rangeMin, float rangeMax, int spatialSampling, float rangeSampling,
           int temporal);

  // Replaces `values` by its smoothing, guided by `guide` (which may be the same image).
  // 0 on success; 2, with nothing done, before any successful init or when either region's
  // size or the full size of `values` differs from init's. temporalBlend (clamped to [0, 1])
  // is the weight of the history grid when the history is kept.
  int run(GIMG<float>& values, const GIMG<float>& guide, float temporalBlend);

 private:
  void buildGrid(const GIMG<float>& values, const GIMG<float>& guide);
  void interpGrid(GIMG<float>& values, const GIMG<float>& guide);
  void smoothAndNormalise();
  void allocGrid();
  void releaseGrid();
  std::size_t cellCount() const;
  void prepareTables(int threads);

  std::vector<float> smallScratch_;  // the blur's scratch slices where tempGrid is too small

  // Column tables and per-thread row buffers, kept between runs.
  std::vector<std::ptrdiff_t> splatColumn_;  // offset of each column's splat cell column
  std::vector<std::ptrdiff_t> sliceColumn_;  // offset of the lower cell column it slices
  std::vector<float> sliceFx_;               // fraction towards the upper cell column
  std::vector<float> rowPos_;                // per thread: range position of each pixel of a row
  std::vector<float> rowFz_;                 // per thread: fraction above the lower range cell
  std::vector<int> rowZ_;                    // per thread: range cell index
  int tableThreads_ = 0;
};
