// Block matching under the transform-domain non-local-means denoisers. For every reference
// block of an image, one pass over a search window around it gives the sum of squared
// differences (SSD) to every block of the window, summed over one to three matching
// planes: block energy plus candidate energy (from integral images of squares) minus twice
// the cross-correlation (from a real 2-D FFT of the window times that of the block). A
// derived class chooses and filters the matches.
//
// All planes are used through their regions of interest; the matching planes share one
// size, at least the search window.
#pragma once

#include <fftw3.h>

#include "ovutils/containers/ovimg.h"

// Results of the block walk and of the denoisers' entries besides 0 (success).
enum NLResult : int {
  nlSizeMismatch = 2,  // planes of different sizes, or smaller than the search window
  nlBadArgument = 4,   // a plane count out of range, a missing plane or an unusable geometry
};

class CNLBase {
 public:
  int blockWidth;
  int blockHeight;
  int stepX;  // distance between neighbouring reference blocks; owners may overwrite both
  int stepY;
  int searchWidth;
  int searchHeight;
  int width = 0;  // size of the integral images
  int height = 0;
  int planeCount = 0;
  // Integral images of squares, S[y][x] = sum of p[j][i]^2 over j <= y, i <= x. Kept in
  // double so that differences of far-apart sums stay exact to float precision.
  GIMG<double>* ssi[3] = {};
  int fftCols;
  int fftRows;
  int fftStride;  // floats per row of the in-place real transform: 2 * (searchWidth / 2 + 1)
  fftwf_plan planForward = nullptr;
  fftwf_plan planInverse = nullptr;
  // Bands the walk is cut into; 0 takes one for every kRowPairsPerStrip pairs of reference
  // rows, whatever the team, so that a derived class that sums by band gets the same sums on
  // any number of threads. The calls a band makes do not depend on the count: the bands one
  // after the other make the calls of one band.
  int stripCount = 0;
  static constexpr int kRowPairsPerStrip = 8;

  // Raises 4 when the block is below 2 pixels or the search window is smaller than the
  // block plus its step, 107 when the planning buffer cannot be had, 106 for a failed plan.
  CNLBase(int blockSize, int searchSize);
  CNLBase() : CNLBase(8, 32) {}
  CNLBase(const CNLBase&) = delete;
  CNLBase& operator=(const CNLBase&) = delete;
  virtual ~CNLBase() noexcept(false);

  // Makes (or keeps) nPlanes integral images of width x height; nothing for nPlanes
  // outside 1..3.
  void allocSSI(int width, int height, int nPlanes);
  // Recomputes the integral images of the first planeCount planes; returns 0.
  int computeSSI(GIMG<float>* const planes[]);
  // New plans for the current search size (after an owner changed it).
  void planSearchFFT();
  // Block 8, steps 3, search 32, no integral images; the plans are kept, so the walk
  // refuses to run until planSearchFFT matches them to the search size again.
  void setDefaults();

 protected:
  // Runs the derived class's TFdoABlock for every reference block of the planes. Returns 0,
  // 4 for a plane count outside 1..3, a null plane or an unusable geometry, 2 when the
  // planes differ in size or are smaller than the search window (nothing is done then).
  int proc(GIMG<float>* const planes[], int nPlanes);

  // Checks proc's arguments without doing anything.
  int checkPlanes(GIMG<float>* const planes[], int nPlanes) const;

  // The bands a walk over planes of height h is cut into, and the rows first .. end - 1 that
  // band `strip` of them reads its windows from: every block it stacks lies there.
  int walkStrips(int h) const;
  void stripWindowRows(int strip, int strips, int h, int* first, int* end) const;

  virtual void* allocWorkspace() = 0;
  // One reference block at (refX, refY) of the window at (winX, winY). Entry (dx, dy) of
  // distanceMap, for dx <= searchWidth - blockWidth and dy <= searchHeight - blockHeight, is
  // the SSD to the block at (winX + dx, winY + dy); other entries hold refEnergy. The map
  // may be overwritten.
  virtual void TFdoABlock(void* workspace, int refX, int refY, int winX, int winY, float refEnergy,
                          GIMG<float>& distanceMap) = 0;
  virtual void freeWorkspace(void* workspace) = 0;
  // Called on the worker thread that walks band `strip` of `strips`, with its workspace,
  // before the band's first block.
  virtual void beginStrip(void* /*workspace*/, int /*strip*/, int /*strips*/) {}

 private:
  void makeSearchPlans();
  void walkStrip(int strip, int strips, GIMG<float>* const planes[]);
};
