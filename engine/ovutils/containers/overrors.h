// The engine's failures: plain int codes for everything but memory of the plane records,
// which raise MemoryException. Codes travel unchanged up to the exports.
#pragma once

class BException {
 public:
  virtual void report() = 0;
};

class MemoryException : public BException {
 public:
  void report() override {}
};

enum EngineError : int {
  errJpegRoundTrip = 0,       // libjpeg failed inside a compress/decompress round trip (caught there)
  errWorkAlloc = 1,           // a work buffer, grid or transform state could not be allocated
  errOddWaveletPlane = 2,     // a padded wavelet plane was asked for with an odd width or height
  errWaveletLevel = 5,        // a dual-tree decomposition level outside 0..7
  errKernelAlloc = 20,        // a kernel table could not be allocated (denoise engine)
  errRawBuffer = 100,         // a raw work buffer or host-format strip could not be allocated
  errImageAlloc = 102,        // an image buffer could not be allocated (width and height at most 5000)
  errGuardRow = 103,          // an image's guard row was found damaged at release
  errGuardByte = 104,         // the guard word behind a raw buffer or strip was found damaged
  errFftPlan = 106,           // an FFT plan could not be created
  errFftAlloc = 107,          // FFT-aligned memory could not be allocated
  errSignalAlloc = 108,       // a signal buffer or transform state could not be allocated
  errMaxTree = 109,           // a max-tree could not be built
  errBlockSearchAlloc = 111,  // FFT-aligned memory for the block search could not be allocated
  errImageAllocWide = 112,    // an image buffer could not be allocated and the width is above 5000
  errImageAllocTall = 113,    // as 102, width at most 5000 and height above 5000
  errJpegUnitAlloc = 114,     // a heap buffer of the RGB JPEG-artefact unit could not be allocated
  errChromaSetup = 115,       // the denoise engine could not set up its wavelet chroma stage
  errChromaRun = 116,         // the denoise engine's wavelet chroma stage failed
  errSolverAlloc = 120,       // aligned memory for the weighted-least-squares solver
  errJpegCoreAlloc = 401,     // a heap buffer of the JPEG-artefact removal core
  errEdgeChainAlloc = 402,    // the wavelet edge chain on a video frame could not allocate its planes
  errSusanAlloc = 403,        // a SUSAN smoothing unit could not allocate its work buffer
  errVideoAlloc = 405,        // the 8-frame video pipeline could not allocate its work buffer
  errMotionAlloc = 406,       // the block motion search could not allocate its work buffer

  // ---- Plane display ----
  errDisplayWindow = 121,  // a display window outside its planes, or a pixel aspect ratio that is not positive

  // ---- Unit settings ----
  errUnitSettings = 122,  // a unit was built with settings it cannot use: a denoiser's block, search or stack
                          // geometry, or a base filter's spatial or range sampling that its grid refuses
};
