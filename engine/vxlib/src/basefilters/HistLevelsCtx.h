// Detail filter of one 8-bit plane on overlapping FFT tiles: the plane is split into a
// smooth base and a detail layer, the detail is analysed with a bank of log-Gabor filters
// (4 scales x N orientations, in the frequency domain), per-scale histograms of the
// response magnitudes give thresholds at chosen percentiles, and the detail is rebuilt from
// the responses with their magnitudes shrunk by those thresholds and their phases kept. The
// result, base plus rebuilt detail, is a float plane on the 0..255 scale of the input.
//
// Usual order: histCtxInit; histCtxSetFractions or histCtxLoadParams; histCtxProcessAccumulate
// (split and histograms); histCtxProcess (split, thresholds, filtering); read outputPlane;
// histCtxRelease (the destructor releases too). One context serves one caller at a time.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "imaging/fft.h"
#include "ovutils/containers/implane.h"
#include "ovutils/filters/imageops.h"

struct HistLevelsParams {
  float fraction[8];
  float gain[8];
  float lower[8];
  float upper[8];
  int tileCount;
  float level[8];
  float binFactor[8];
  int* histogram[8];  // caller buffers of 256 counts; a null entry is skipped
  int prefilterMode;
};

struct HistLevelsCtx {
  int prefilterMode = 0;  // 0 none, 1 mean of the 3-sample horizontal and vertical medians, 2 3x3 median
  int smoothType = 6;     // 1..3 medians 5x5, 7x7, 9x9; 4..8 17-tap Gaussians of types 1..5; else type 3
  int tileHeight = 128;
  int tileWidth = 128;
  int scaleCount = 4;
  int orientationCount = 6;  // kept by histCtxInit when its argument lies outside 4..12
  double waveMult = 2.75;
  double minWavelength = 2.0;
  double sigmaOnf = 0.55;
  double dThetaOnSigma = 1.6;
  double filterGain = 0.8630713826833621;
  std::vector<ImPlane<float>> filters;  // scale s, orientation o at s * orientationCount + o
  ImPlane<float> filterSum23;
  ImPlane<float> filterSum3;
  ImPlane<float> basePlane;  // (width + 32) x (height + 32) once prepared
  ImPlane<float> detailPlane;
  ImPlane<float> outputPlane;  // width x height once prepared
  ImPlane<Complex32f> tileIn;
  ImPlane<float> tileOut;
  ImPlane<Complex32f> tileSpectrum;
  ImPlane<Complex32f> tileProduct;
  ImPlane<float> tileMagnitude;
  ImPlane<float> tileGain;
  int lastScale = 4;  // scales firstScale .. lastScale - 1 are shrunk
  int firstScale = 0;
  std::vector<float> fraction;
  std::vector<float> gain;
  std::vector<float> lower;
  std::vector<float> upper;
  int tileCount = 0;
  std::vector<float> level;
  std::vector<std::array<int, 256>> histogram;
  float binFactor[8] = {16, 24, 64, 256, 512, 512, 512, 512};
  std::unique_ptr<imaging::Fft2D> fft;
  ImPlane<unsigned char> histScratch;

  HistLevelsCtx() = default;
  HistLevelsCtx(const HistLevelsCtx&) = delete;
  HistLevelsCtx& operator=(const HistLevelsCtx&) = delete;
  ~HistLevelsCtx();
};

// Sets every field and builds the bank; a context already initialised is released first.
// Allocation failures raise MemoryException, an FFT that cannot be planned code 106.
void histCtxInit(HistLevelsCtx& ctx, int orientationCount);
void histCtxBuildFilters(HistLevelsCtx& ctx);
void histCtxResize(HistLevelsCtx& ctx, int width, int height);
// Base and detail of the padded source. Returns 1, or 0 without change for a source record
// without pixels for its size or a context that is not initialised.
int histCtxPrepare(HistLevelsCtx& ctx, const ImPlane<unsigned char>& source);
// Histograms of the detail's tiles; returns 1 (with no tile counted when the context holds
// no prepared image).
int histCtxAccumulate(HistLevelsCtx& ctx);
// Histograms of the responses of the tile in tileIn, over its top-left width x height.
void histCtxAccumulateTile(HistLevelsCtx& ctx, int width, int height);
int histCtxProcessAccumulate(HistLevelsCtx& ctx, const ImPlane<unsigned char>& source);
// Levels from the histograms; 0 without change when no tile was accumulated.
int histCtxPercentiles(HistLevelsCtx& ctx);
// Filters the prepared image into outputPlane; 0 when the base plane is empty or belongs to
// no prepared image.
int histCtxFilterTiles(HistLevelsCtx& ctx);
void histCtxFilterTile(HistLevelsCtx& ctx);
int histCtxProcess(HistLevelsCtx& ctx, const ImPlane<unsigned char>& source);
int histCtxClear(HistLevelsCtx& ctx);
// Returns scaleCount (0 for a null array).
int histCtxSetFractions(HistLevelsCtx& ctx, const float* fractions);
int histCtxLoadParams(HistLevelsCtx& ctx, const HistLevelsParams& params);
int histCtxStoreParams(const HistLevelsCtx& ctx, HistLevelsParams& params);
void histCtxRelease(HistLevelsCtx& ctx);
