// Pieces shared by the non-local-means units: FFTW buffers and plans, release of owned
// images, the zones blanked around chosen blocks, block stacks and the shrinkage gains.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/overrors.h"
#include "ovutils/containers/ovimg.h"

struct FftwFree {
  void operator()(float* p) const { fftwf_free(p); }
};
using FftwFloats = std::unique_ptr<float[], FftwFree>;

// `n` floats with FFTW's alignment; raises `code` when they cannot be had.
FftwFloats allocFftwFloats(std::size_t n, int code);

// In-place real transforms of rank 2 or 3 (dims[0] the slowest), planned with
// FFTW_PATIENT behind the planner lock on `buffer`; a plan that cannot be made raises 106.
fftwf_plan planRealForward(int rank, const int* dims, float* buffer);
fftwf_plan planRealInverse(int rank, const int* dims, float* buffer);
// Destroys a plan (null is ignored) and clears the reference.
void destroyPlan(fftwf_plan& plan);

// Deletes every image and clears its reference; the first damaged guard row is raised
// after all of them are released.
template <class T>
void deleteImages(std::initializer_list<GIMG<T>**> images) {
  int failure = 0;
  for (GIMG<T>** image : images) {
    try {
      delete *image;
    } catch (int code) {
      if (!failure) failure = code;
    }
    *image = nullptr;
  }
  if (failure) throw failure;
}

// Work record of one thread of the block walk, as both non-local-means units keep it.
struct NLWorkspace {
  int matchX[32];  // image position of each chosen block; entry 0 is the reference
  int matchY[32];
  float matchDist[32];        // its distance; entry 0 is 0
  std::vector<float> rowMin;  // minimum of every row of the distance map's valid region
  std::vector<int> rowMinX;   // and its column
  float* stack;               // stackFloats floats (FFTW-aligned): slice i at i * sliceFloats
  float* gain;                // stackFloats / 2 + 2 floats, and the guard word of a guarded one
  int stackFloats;
  GIMG<float>* blockWeight;  // the window times the weight of the current stack
  GIMG<float>* difference;   // scratch of the local level
  int depth;                 // blocks the last stack was filtered with
};

inline constexpr std::uint32_t kGainGuard = 0x6DFF007Au;

// Releases a workspace and its buffers (null is ignored). With `guarded`, a damaged guard
// word behind the gains raises 103, after everything is released.
template <class W>
void freeNLWorkspace(W* ws, bool guarded) {
  if (!ws) return;
  fftwf_free(ws->stack);
  bool damaged = false;
  if (ws->gain) {
    damaged = guarded && std::memcmp(ws->gain + ws->stackFloats / 2 + 2, &kGainGuard, sizeof kGainGuard) != 0;
    imaging::freeBytes(reinterpret_cast<unsigned char*>(ws->gain));
  }
  GIMG<float>* blockWeight = ws->blockWeight;
  GIMG<float>* difference = ws->difference;
  delete ws;
  deleteImages<float>({&blockWeight, &difference});
  if (damaged) throw static_cast<int>(errGuardRow);
}

// A workspace with a stack of `stackFloats` floats, its gains (guarded or not) and two
// block-sized images; raises the units' allocation codes, leaving nothing allocated.
template <class W>
W* allocNLWorkspace(int stackFloats, bool guarded, int blockWidth, int blockHeight) {
  auto* ws = new W{};
  try {
    ws->stackFloats = stackFloats;
    ws->stack = allocFftwFloats(stackFloats, errFftAlloc).release();
    const std::size_t gainFloats = static_cast<std::size_t>(stackFloats / 2) + (guarded ? 3 : 2);
    ws->gain = reinterpret_cast<float*>(imaging::allocBytes(gainFloats * sizeof(float)));
    if (!ws->gain) throw static_cast<int>(errSignalAlloc);
    if (guarded) std::memcpy(ws->gain + stackFloats / 2 + 2, &kGainGuard, sizeof kGainGuard);
    ws->blockWeight = new GIMG<float>(blockWidth, blockHeight);
    ws->difference = new GIMG<float>(blockWidth, blockHeight);
  } catch (...) {
    freeNLWorkspace(ws, guarded);
    throw;
  }
  return ws;
}

// A new size x size image holding w(x) * w(y), w the Hamming window of that length.
GIMG<float>* makeHammingWindow(int size);

// Whether the memory of two images' regions overlaps.
bool regionsOverlap(const GIMG<float>& a, const GIMG<float>& b);

// Sets the distance map to 1e20 on the columns x-ex .. x+ex and rows y-ey .. y+ey (ends
// included), clipped to the map, so that no later match lies there.
void blankZone(GIMG<float>& map, int x, int y, int ex, int ey);

// Successive minima of a distance map's valid region (validW x validH from the map's
// origin), each followed by blanking the zone around it. Every row's minimum and its
// column are kept, so that a blanking searches only its own rows again; the result equals a
// full search of the region (first in row order on ties).
// rowMinima recomputes rows y0 .. y1-1; firstMinimum returns the smallest of `rows` kept
// minima and its position.
void rowMinima(const GIMG<float>& map, int validW, int y0, int y1, float* rowMin, int* rowMinX);
float firstMinimum(const float* rowMin, const int* rowMinX, int rows, int* x, int* y);

// Geometry of a stack of blocks: slice i starts at i * sliceFloats, its rows rowFloats apart.
struct StackGeometry {
  int blockWidth;
  int blockHeight;
  int rowFloats;
  int sliceFloats;
};

// Copies the blocks of `src` at (xs[i], ys[i]) into slices 0 .. depth-1.
void stackBlocks(const GIMG<float>& src, const int* xs, const int* ys, int depth, const StackGeometry& g, float* stack);

// Mean over a block of |a at (ax, ay) - b at (bx, by)|, in double; `scratch` is a block-sized image.
double meanAbsDifference(const GIMG<float>& a, int ax, int ay, const GIMG<float>& b, int bx, int by,
                         GIMG<float>& scratch);

// Scales every slice by `scale`, then multiplies its block by `weight` (block-sized).
void weighSlices(float* stack, int depth, const StackGeometry& g, float scale, const GIMG<float>& weight);

// dst at (xs[i], ys[i]) += slice i (or += `block` for every i when given), for i below depth.
void addSlices(const float* stack, int depth, const StackGeometry& g, const int* xs, const int* ys, GIMG<float>& dst);
void addBlock(const GIMG<float>& block, int depth, const int* xs, const int* ys, GIMG<float>& dst);

// Soft ramp on n magnitudes: g = (g - t) / ((ratio - 1) t), clamped to [floor, 1]. A ramp of
// no width (t or ratio - 1 not positive) is a step: 1 above t, else floor.
void rampGain(float* g, int n, float t, float ratio, float floor);
// Wiener gain on n pilot magnitudes: g = g^2 / (g^2 + t^2), at least floor; floor where
// both g and t are 0.
void wienerGain(float* g, int n, float t, float floor);
