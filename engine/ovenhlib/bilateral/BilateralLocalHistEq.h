// Local histogram equalisation on a bilateral grid: the range bins of each square region of
// R x R pixels form that region's histogram, which is clipped, optionally flattened, smoothed
// with its neighbours in space and range, weighted by a contrast gain curve and integrated
// into a mapping from value to output level between a floor (shadow) and a ceiling. Every
// pixel then takes the trilinear blend of the mappings around its position and value, so
// neighbouring regions blend smoothly while very different values do not share a mapping.
//
// Grid layout: bin z of cell (x, y) is element ((y * nx + x) * nz + z). With one cell and one
// bin of padding on each side, image column x falls into cell x / R + 2 and a value v into
// bin floor((v - min) / r) + 2; the outer ring of cells and bins receives no pixels.
//
// Calling order: construct, init, run any number of times on planes of the size given to
// init, destroy. One object serves one thread of control; its loops run in parallel inside.
// The per-pixel range positions live only in per-thread row buffers of each call: the stages
// run on every block of the filter with a fresh object, and plane-sized scratch images would
// cost more in first-touch page faults than the equalisation itself.
#pragma once

#include "ovutils/containers/ovimg.h"

class BilateralLocalHistEq {
 public:
  int nx = 0, ny = 0, nz = 0;  // 0 until the first successful init
  float* grid = nullptr;       // counts, then histograms, then the mappings; one guard float behind
  int padXY = 1;
  int padZ = 1;
  int width = 0, height = 0;
  float minValue = 0, maxValue = 0;
  int spatialSampling = 0;  // R: pixels per cell side
  float rangeSampling = 0;  // r: values per range bin
  float clipStrength = 1.0f;
  float contrast = 0;
  float mid = 0.5f;  // centre of the gain curve as a fraction of nz
  float shadow = 0.05f;
  float highlight = 0.95f;  // fraction of the range above the floor that the output spans
  float gainWidth = 0.3f;
  float clipFactor = 12.0f;  // the clip limit is this many mean bins
  float* smoothGrid = nullptr;
  int historyFlag = 0;
  float* historyGrid = nullptr;
  int firstRun = 1;

  BilateralLocalHistEq() = default;
  // Releases the grids; raises 104 for a damaged guard unless another exception is already
  // in flight.
  ~BilateralLocalHistEq() noexcept(false);
  BilateralLocalHistEq(const BilateralLocalHistEq&) = delete;
  BilateralLocalHistEq& operator=(const BilateralLocalHistEq&) = delete;

  // Sizes the grid: nx = ceil(width / R) + 4, ny likewise, nz = ceil((max - min) / r) + 4
  // (the ceiling as the integer part plus one when t * r in single precision is still below
  // max - min). Grids are kept when the sizes, the history flag and the plane size are
  // unchanged, else reallocated (1 when memory is short).
  // Results, with nothing changed on failure: 0; 5 when R < 2; 4 when the grid would not fit
  // the 8-bit range index (nz above 256) or cannot be sized at all (an empty plane, r not
  // above 0, max not above min, a non-finite bound, a cell count that overflows).
  int init(int width, int height, float min, float max, int spatialSampling, float rangeSampling, float shadow,
           float highlight, float contrast, float mid, int history);

  // Equalises the plane in place: strength in [0, 1] blends each histogram with a flat one
  // (below 0.99), clipStrength limits tall bins (1.0: no clipping), historyWeight blends in
  // the previous run's mappings when the history is on. 0; 2 with plane and grids untouched
  // when the plane's size or region differs from the size given to init or init never
  // succeeded. Values outside [min, max] (and NaN, read as min) map as the nearest end.
  int run(GIMG<float>& plane, float strength, float historyWeight, float clipStrength);

  // Stages of run; a row buffer that cannot be allocated raises 1.
  int buildGrid(GIMG<float>& plane, float strength);
  int interpGrid(GIMG<float>& plane);

  void allocGrid();
  // Frees what exists and nulls the pointers (sizes stay); a grid whose guard float was
  // overwritten stays allocated and raises 104 after the rest is freed.
  void releaseGrid();

  // Gain of bin k: 1 + c e (c > 0) or 1 - c (1 - e) with e = exp(-f^2), f the offset of k from
  // mid * nz in units of gainWidth times the bins on its side of the centre.
  float binGain(int k) const;
};
