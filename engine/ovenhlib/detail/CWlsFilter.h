// Edge-preserving weighted-least-squares smoothing of a float plane under a guide plane,
// solved in double precision on the pixel grid with the diagonally preconditioned conjugate
// gradient. The system's buffers are kept between calls of one size.
#pragma once

#include "ovutils/containers/ovimg.h"

class CWlsFilter {
 public:
  double eps;  // 1e-4 as a float constant, added to every powered guide difference
  int gridWidth = 0;
  int gridHeight = 0;
  double* rhsBuffer = nullptr;
  double* solutionBuffer = nullptr;
  double* guideBuffer = nullptr;
  int pixelCount = 0;
  double* workBlock = nullptr;  // 4n: the weights while the system is built, then the solver's work
  double* downWeights = nullptr;
  double* rightWeights = nullptr;
  double* diagonal = nullptr;
  double* csrValues = nullptr;
  int* csrRowIndex = nullptr;
  int* csrColumns = nullptr;
  int csrCapacity = 0;

  CWlsFilter();
  ~CWlsFilter();
  CWlsFilter(const CWlsFilter&) = delete;
  CWlsFilter& operator=(const CWlsFilter&) = delete;

  // Clamps input, result and guide to [0, 1] in place, takes ln(0.8·guide + 0.1) of the guide
  // when logGuide is set, and smooths input into result (which holds the start value) with
  // couplings lambda / (|Δguide|^alpha + eps) between 4-neighbours. Works on the input's
  // region; returns 1 after a solve, 0 when maxIter <= 0 or when the result's or the guide's
  // region is smaller than the input's (then nothing is changed). Throws int 120 when the
  // system's memory cannot be allocated.
  int wlsSmooth(GIMG<float>* input, GIMG<float>* result, GIMG<float>* guide, float lambda, float alpha, bool logGuide,
                int maxIter);

  // Makes the buffers fit width x height; nothing for the current size or a size <= 0.
  void wlsResize(int width, int height);

  // Builds the matrix from guideBuffer and solves it for rhsBuffer into solutionBuffer.
  int wlsBuildSystem(int width, int height, double lambda, double alpha, int maxIter);

 private:
  void release();
};
