// The engine's filter-side exports: the filter itself and the noise estimation that the
// editor runs once on its copy of the image.
//
// The filter's tone stage cuts the image into 2048-pixel blocks with wide cross-faded
// overlaps, builds each block's parameter record from the call's arguments and runs the tone
// tile processor on it. Noise suppression and JPEG-artefact removal run around the tone stage
// (stageone.h): before it they clean the source block by block into a host-format copy that
// the tone stage reads in its place, with progress counters of their own that the tone stage
// continues; after it they add a share of the removed noise back onto the destination.
#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "imaging/blockcache.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/tone/ToneTile.h"
#include "ovilumeno40.h"
#include "ovutils/blockproc/BlockProcC3P3.h"
#include "ovutils/containers/hostimage.h"
#include "ovutils/filters/colourtwist.h"
#include "vxdll/exportargs.h"
#include "vxdll/exportguard.h"
#include "vxdll/stageone.h"
#include "vxdll/tonerecord.h"

namespace {

constexpr int kToneBlock = 2048;
constexpr float kToneOverlap = 0.4f;
// The progress total of a call without noise stages; the tone stage spreads it over its blocks.
constexpr int kToneProgress = 10000;

// Where the tone stage reads its blocks.
struct ToneSource {
  const unsigned char* pixels;
  int stride;
};

// 1 done, 0 stopped by the progress callback, -1 no blocks, -2 no record. The block
// processor and the record of the current block are released on every way out.
int toneStage(const HostImageIO& io, const ToneSettings& settings, ToneSource in, Progress& progress) {
  BlockProcC3P3 blocks(false);
  if (!blocks.init(io.format, in.pixels, in.stride, io.dst, io.dstStride, io.width, io.height, kToneBlock, kToneBlock,
                   kToneOverlap, io.alloc, io.free, io.user))
    return -1;
  const int step = kToneProgress / (blockWalkLength(io.width, blocks.blockW, blocks.stepX) *
                                    blockWalkLength(io.height, blocks.blockH, blocks.stepY));
  for (IMG3<float>* block = blocks.nextBlock(); block; block = blocks.nextBlock()) {
    if (!progress.advance(step)) return 0;
    std::unique_ptr<ToneTileParams> record;
    try {
      record.reset(new ToneTileParams);
    } catch (const std::bad_alloc&) {
      return -2;
    }
    fillRecord(*record, settings);
    processToneTile(*record, *block);
    record.reset();
    blocks.setBlock();
  }
  return 1;
}

// Checked before anything is touched: the images, their sizes and row steps (each must hold
// a row), 16-bit samples' alignment, separate source and destination, the preview scale and
// the pixel type.
bool validImage(const HostImageIO* io) {
  if (!io || !io->src || !io->dst || io->width <= 0 || io->height <= 0 || io->scale < 1) return false;
  if (io->format != OV_PIX_RGB8 && io->format != OV_PIX_RGB16) return false;
  const long long rowBytes = static_cast<long long>(io->width) * bytesPerPixel(io->format);
  if (!stepCoversRow(io->srcStride, rowBytes) || !stepCoversRow(io->dstStride, rowBytes)) return false;
  const int sample = bytesPerChannel(io->format);
  if (!samplesAligned(io->src, io->srcStride, sample) || !samplesAligned(io->dst, io->dstStride, sample)) return false;
  return !blocksOverlap(io->src, rowsExtent(io->srcStride, rowBytes, io->height), io->dst,
                        rowsExtent(io->dstStride, rowBytes, io->height));
}

// Every float argument must be a number: a NaN or an infinity reaches the curves and grids as
// an all-black or all-white image, or as a grid size that overflows.
bool finiteArguments(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

constexpr int kNoiseWindow = 2048;

// The measurement window along one axis: 2048 samples about centred, starting on an even
// sample, or the whole extent rounded down to a multiple of 4.
void noiseWindow(int extent, int* start, int* size) {
  if (extent >= kNoiseWindow) {
    *size = kNoiseWindow;
    *start = 2 * ((extent - kNoiseWindow) / 4);
  } else {
    *size = extent / 4 * 4;
    *start = 0;
  }
}

// The R, G, B planes of the window, released on every way out; a damaged guard row raises
// its code once all three are freed, unless another failure is already on its way.
struct WindowPlanes {
  GIMG<float>* planes[3] = {};
  WindowPlanes() = default;
  WindowPlanes(const WindowPlanes&) = delete;
  WindowPlanes& operator=(const WindowPlanes&) = delete;
  ~WindowPlanes() noexcept(false) {
    int failure = 0;
    for (GIMG<float>*& p : planes) {
      try {
        delete std::exchange(p, nullptr);
      } catch (int code) {
        if (!failure) failure = code;
      }
    }
    if (failure && std::uncaught_exceptions() == 0) throw failure;
  }
};

}  // namespace

int ovLumenoRgb4(const HostImageIO* image, int processingMode, float adaptiveExposure, float exposureRadius,
                 float contrast, float brightness, float highlight, float shadow, float detailThreshold,
                 float detailRadius, float detailExponent, float detailStrength, float sharpen,
                 float adaptiveSaturation, float saturationRadius, float saturation, float boostExponent, float hue,
                 float noiseSuppression, const NoiseProfile* noiseProfile, float noiseWeight, float jpegStrength,
                 int useDenoise) {
  if (!validImage(image)) return -3;
  if (!finiteArguments({adaptiveExposure, exposureRadius, contrast, brightness, highlight, shadow, detailThreshold,
                        detailRadius, detailExponent, detailStrength, sharpen, adaptiveSaturation, saturationRadius,
                        saturation, boostExponent, hue, noiseSuppression, noiseWeight, jpegStrength}))
    return -3;
  const ToneArgs args{processingMode,
                      adaptiveExposure,
                      exposureRadius,
                      contrast,
                      brightness,
                      highlight,
                      shadow,
                      detailThreshold,
                      detailRadius,
                      detailExponent,
                      detailStrength,
                      sharpen,
                      adaptiveSaturation,
                      saturationRadius,
                      saturation,
                      boostExponent,
                      hue};
  const NoiseArgs noise{noiseSuppression, noiseProfile, noiseWeight, jpegStrength, useDenoise};
  const bool noiseStages = stageOneRuns(noiseSuppression, jpegStrength);
  if (noiseStages && noiseSuppression > 0.001f && !noiseProfile) return -3;
  return exportResult([&] {
    Progress progress{image->progress, image->user, kToneProgress, 0};
    StageOneBuffer stageOne;
    ToneSource in{image->src, image->srcStride};
    if (noiseStages) {
      if (const int r = stageOnePass(*image, noise, stageOne, progress); r != 1) return r;
      in = {stageOne.memory.data, stageOne.stride};
      // The tone stage's blocks have other sizes: the noise stage's kept blocks would only
      // add to its peak.
      imaging::releaseKeptBlocks();
    }
    if (const int r =
            toneStage(*image, settingsFor(args, image->scale, std::max(image->width, image->height)), in, progress);
        r != 1)
      return r;
    if (noiseStages) {
      addNoiseBack(*image, stageOne, noiseWeight);
      stageOne.release();
    }
    progress.finish();
    return 1;
  });
}

namespace {

int estimateNoise(const void* pixels, int format, int rowBytes, int width, int height, float* profileOut) {
  if (!pixels || !profileOut || channelCount(format) != 3 || width <= 0 || height <= 0 ||
      !stepCoversRow(rowBytes, static_cast<long long>(width) * bytesPerPixel(format)) ||
      !samplesAligned(pixels, rowBytes, bytesPerChannel(format)))
    return -2;
  int x0, y0, w, h;
  noiseWindow(width, &x0, &w);
  noiseWindow(height, &y0, &h);
  if (w < NoiseEstbyMedf::kMinSide || h < NoiseEstbyMedf::kMinSide) return -2;

  WindowPlanes window;
  // The reader only reads through its pointer.
  unsigned char* base = static_cast<unsigned char*>(const_cast<void*>(pixels));
  if (hostRectToPlanes(format, base, rowBytes, width, height, x0, y0, w, h, window.planes) != 3) return -2;
  rgbToLumaChroma(window.planes, false);
  NoiseEstbyMedf estimator;
  const float s = estimator.estNoise(window.planes[0]);
  const float level = estimator.meanLevel;
  const float fine = 1.4f * s;
  const float profile[6] = {level, fine, 0, level, 0.35f * fine, 0};
  std::copy(profile, profile + 6, profileOut);
  return 1;
}

}  // namespace

// No exception may leave a C export: a failure inside (memory, a damaged guard row) is the
// refusal result, with the profile untouched.
int ovDenoiseEstNoise(const void* pixels, int format, int rowBytes, int width, int height, float* profileOut) {
  try {
    return estimateNoise(pixels, format, rowBytes, width, height, profileOut);
  } catch (...) {
    return -2;
  }
}
