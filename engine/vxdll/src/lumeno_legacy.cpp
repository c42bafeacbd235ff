/*
 * Filters an RGB image inside the caller's own buffer, in one piece when both sides are short and
 * otherwise in overlapping tiles blended by weight. filterRgbLegacy checks the arguments, picks
 * the path and turns failures into negative results. Both paths read host pixels into floats, hand
 * them to filterRgbTileLegacy, take off the readers' offset and write back. That function runs
 * artefact removal, noise reduction, the tone stage and the return of some removed noise, in this
 * order. The tiles of a call share one denoise engine, made on first need.
 */
#include "vxdll/lumeno_legacy.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/core.h"
#include "ovutils/blockproc/BlockProcC3P3.h"
#include "ovutils/containers/hostimage.h"
#include "ovutils/containers/overrors.h"
#include "ovutils/filters/colourtwist.h"
#include "vxdll/denoisetile.h"
#include "vxdll/tonerecord.h"

namespace {

constexpr int kWholeLimit = 2304;
constexpr int kTileWidth = 1536, kTileHeight = 1152;
constexpr float kTileOverlap = 0.4f;
constexpr float kNoiseOn = 0.001f;
constexpr float kAddBackOn = 0.01f;
constexpr float kReadOffset = 0.49f;  // what the host readers add, in host levels

ToneArgs toneArgs(int mode, const LegacyValues& v) {
  return {mode,
          v.adaptiveExposure,
          v.exposureRadius,
          v.contrast,
          v.brightness,
          v.highlight,
          v.shadow,
          v.detailThreshold,
          v.detailRadius,
          v.detailExponent,
          v.detailStrength,
          v.sharpen,
          v.adaptiveSaturation,
          v.saturationRadius,
          v.saturation,
          v.boostExponent,
          v.hue};
}

// The tone stage with the export's record fill; false when the record cannot be had.
bool toneTile(IMG3<float>& image, const ToneSettings& s) {
  // The non-throwing new turns a missing record into false, which runProcObject reports as 0 and
  // filterRgbTileLegacy as a bad_alloc.
  std::unique_ptr<ToneTileParams> record(new (std::nothrow) ToneTileParams);
  if (!record) return false;
  fillRecord(*record, s);
  processToneTile(*record, image);
  return true;
}

// A float plane of W x H: from the caller's allocator when both callbacks are given and it
// gives memory (row step 4 W), else from the library's allocator.
struct Accumulator {
  float* data = nullptr;
  int step = 0;
  bool hostAllocated = false;
  OvFreeFn free = nullptr;
  void* user = nullptr;
  Accumulator() = default;
  Accumulator(const Accumulator&) = delete;
  Accumulator& operator=(const Accumulator&) = delete;
  ~Accumulator() {
    // Memory must go back to the allocator that gave it; hostAllocated remembers which one that
    // was.
    if (hostAllocated)
      free(data, user);
    else
      imaging::freeImage(data);
  }
  bool allocate(int width, int height, OvAllocFn alloc, OvFreeFn freeFn, void* userData) {
    // Widening before the product keeps it from overflowing an int: 24000 x 24000 needs 2304000000
    // bytes, above INT_MAX, and is refused on either allocator.
    const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (bytes > INT_MAX) return false;  // more than the callback's int size can ask for
    if (alloc && freeFn) {
      data = static_cast<float*>(alloc(static_cast<int>(bytes), userData));
      if (data) {
        hostAllocated = true;
        free = freeFn;
        user = userData;
        step = 4 * width;
        return true;
      }
    }
    // Also reached when the caller's allocator returned null. The library sets its own row step
    // here, so rows must be found through step, not through 4 W.
    data = static_cast<float*>(imaging::allocImage(4 * width, height, &step));
    return data != nullptr;
  }
  float* row(int y) const { return imaging::rowAt(data, step, y); }
};

// 1 - |2 i / (n - 1) - 1|: 0 at both ends, 1 in the middle; 1 for a single sample.
float bartlett(int i, int n) {
  // For n = 5 the weights are 0, 0.5, 1, 0.5, 0. The test for n < 2 also avoids a division by
  // zero.
  return n < 2 ? 1.0f : 1.0f - std::fabs(2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1.0f);
}

// Host levels back from the readers' offset, before a write rounds them.
void dropReadOffset(float* p, int step, imaging::Size roi, int channels, int type) {
  // For 8-bit images the shift taken off is 0.49 / 256, about 0.0019.
  const float s = bytesPerChannel(type) == 2 ? 1.0f / 32768 : 1.0f / 256;
  imaging::addC(-kReadOffset * s, p, step, roi, channels);
}

int filterWhole(unsigned char* pixels, int type, int rowStep, int width, int height, int scale, const LegacyValues& v) {
  IMG3<float> image(width, height);
  if (!hostToImg3(type, pixels, rowStep, 0, 0, &image)) return -2;
  DenoiseEngineSlot engine;
  filterRgbTileLegacy(image, scale, v, &engine.engine, std::max(width, height));
  // The offset goes only after the filter has run, and the host buffer is written only in the step
  // after this one, so an earlier failure leaves the caller's pixels as they were.
  dropReadOffset(image.data, image.step, {width, height}, 3, type);
  return img3ToHost(&image, type, pixels, rowStep) ? 1 : -2;
}

int filterTiled(unsigned char* pixels, int type, int rowStep, int width, int height, int scale, OvAllocFn alloc,
                OvFreeFn free, OvProgressFn progress, void* user, const LegacyValues& v) {
  Accumulator acc[4];  // red, green and blue sums, weight sum
  for (Accumulator& a : acc)
    if (!a.allocate(width, height, alloc, free, user)) return -1;
  int tw = 0, th = 0, stepX = 0, stepY = 0;
  const int nx = blockGeometry(width, kTileWidth, kTileOverlap, &tw, &stepX);
  const int ny = blockGeometry(height, kTileHeight, kTileOverlap, &th, &stepY);
  if (nx <= 0 || ny <= 0) return -2;
  // Tiles stay inside the image: one rounded up past a short extent is cut to it.
  tw = std::min(tw, width);
  th = std::min(th, height);
  IMG3<float> tile(tw, th);
  GIMG<float> work(tw, th), window(tw, th);
  {
    // As a check that memory suffices for the tiles' own work.
    IMG3<float> a(tw, th), b(tw, th), c(tw, th);
  }
  for (int y = 0; y < height; ++y) {
    // The tiny starting weight keeps the final division defined without shifting the result
    // noticeably.
    std::fill(acc[3].row(y), acc[3].row(y) + width, 1e-24f);
    for (int c = 0; c < 3; ++c) std::fill(acc[c].row(y), acc[c].row(y) + width, 0.0f);
  }
  // The Bartlett product is 0 along a tile's border, and the image's corners lie on such borders.
  // The added 1e-6 gives those pixels a weight, so the division returns the tile's value there
  // instead of black.
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) window.row(y)[x] = bartlett(x, tw) * bartlett(y, th) + 1e-6f;

  // With 3 x 2 tiles the step is 90 / 3 / 2 = 15, so the reports run from 16 to 91 after the
  // opening 1. The lower bound keeps the count moving when there are more than 90 tiles.
  const int step = std::max(1, (90 / nx) / ny);
  int done = 1;
  DenoiseEngineSlot engine;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      // The last tile is set flush with the far edge, whatever the step: a 1536-pixel tile in a
      // 3000-pixel row starts at 1464. It may overlap its neighbour more than the others do, which
      // the weight sum evens out.
      const int x0 = std::max(0, i == nx - 1 ? width - tw : std::min(i * stepX, width - tw));
      const int y0 = std::max(0, j == ny - 1 ? height - th : std::min(j * stepY, height - th));
      // Tiles read the unfiltered image even where they overlap, because nothing is written to the
      // host buffer until all tiles are summed.
      if (!hostToImg3(type, pixels, rowStep, x0, y0, &tile)) return -2;
      // Passing the longer side of the whole image, not of the tile, gives every tile the same
      // tone settings.
      filterRgbTileLegacy(tile, scale, v, &engine.engine, std::max(width, height));
#pragma omp parallel for schedule(static)
      // Tiles follow one another and each thread adds to its own rows, so the sums need no lock.
      for (int y = 0; y < th; ++y) {
        const float* t = tile.row(y);
        const float* w = window.row(y);
        float* sums[3] = {acc[0].row(y0 + y) + x0, acc[1].row(y0 + y) + x0, acc[2].row(y0 + y) + x0};
        float* weights = acc[3].row(y0 + y) + x0;
        for (int x = 0; x < tw; ++x) {
          for (int c = 0; c < 3; ++c) sums[c][x] += t[3 * x + c] * w[x];
          weights[x] += w[x];
        }
      }
      done += step;
      // A stop here leaves the host image unchanged, since the sums are dropped unwritten.
      if (progress && progress(done, 100, user) == 0) return 0;
    }
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y)
    for (int c = 0; c < 3; ++c) {
      float* s = acc[c].row(y);
      const float* w = acc[3].row(y);
      // Two tiles giving 0.4 at weight 0.25 and 0.8 at weight 0.75 sum to 0.7 over 1.0, so the
      // pixel becomes 0.7.
      for (int x = 0; x < width; ++x) s[x] /= w[x];
    }
  float* planes[3] = {acc[0].data, acc[1].data, acc[2].data};
  int steps[3] = {acc[0].step, acc[1].step, acc[2].step};
  // A constant shift passes through a weighted average unchanged, so taking it off once here
  // equals taking it off each tile.
  for (int c = 0; c < 3; ++c) dropReadOffset(planes[c], steps[c], {width, height}, 1, type);
  return planesToHost(planes, steps, {width, height}, type, pixels, rowStep) ? 1 : -2;
}

}  // namespace

int runProcObject(IMG3<float>& image, int scale, int processingMode, float adaptiveExposure, float exposureRadius,
                  float contrast, float brightness, float highlight, float shadow, float detailThreshold,
                  float detailRadius, float detailExponent, float detailStrength, float sharpen,
                  float adaptiveSaturation, float saturationRadius, float saturation, float boostExponent, float hue) {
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
  // Runs the tone stage alone, in place, with the caller's processing mode; the filter path below
  // passes mode 0 instead.
  return toneTile(image, settingsFor(args, scale, std::max(image.width, image.height))) ? 1 : 0;
}

int filterRgbTileLegacy(IMG3<float>& tile, int scale, const LegacyValues& v, CDenoiseEngine** engine, int longestSide) {
  if (jpegPassRuns(v.jpegStrength, scale)) jpegArtefactPass(tile, v.jpegStrength);
  const int w = tile.width, h = tile.height;
  // Suppression without a profile is skipped here, not refused.
  const bool denoise = v.noiseSuppression > kNoiseOn && v.noiseProfile;
  std::unique_ptr<GIMG<float>> planes[3];
  GIMG<float>* p[3] = {};
  if (denoise) {
    for (int c = 0; c < 3; ++c) p[c] = (planes[c] = std::make_unique<GIMG<float>>(w, h)).get();
    splitChannels(tile, p);
    rgbToLumaChroma(p, true);
    // Only the first tile's profile reaches setup, so one engine must serve a single set of
    // values. The caller's slot owns it.
    if (!*engine) {
      *engine = new CDenoiseEngine();
      (*engine)->setup(*v.noiseProfile, true, true);
    }
    CDenoiseEngine& e = **engine;
    const float n = v.noiseSuppression;
    const NoiseProfile& profile = *v.noiseProfile;
    float strength = 1.2f * n;
    // The fast path switches the main strength off and steers the engine by overrides, which must
    // be set before the run. With sigmaFine 0.02, levelFine 0.5 and n 0.5, the luma spatial value
    // is 0.02 x 80 + 4 = 5.6 and the range value 0.025; chroma gets 7.6 and 0.01875. The 1e-10
    // guards against a zero level.
    if (!v.useDenoise) {
      strength = 0;
      e.lumaSpatialOverride = 0.5f * profile.sigmaFine / (1e-10f + profile.levelFine) * 160.0f * n + 4.0f;
      e.lumaRangeOverride = 2.5f * profile.sigmaFine * n;
      e.chromaSpatialOverride = 2.0f + e.lumaSpatialOverride;
      e.chromaRangeOverride = 0.75f * e.lumaRangeOverride;
    }
    e.runLegacy(p, 0.01f, strength, 1.0f, 3.0f, 1.5f, 1.0f, 0, 0, 0, 0);
    lumaChromaToRgb(p, true);
    // The tile takes the denoised planes, and the planes keep what was removed.
    for (int y = 0; y < h; ++y) {
      float* t = tile.row(y);
      for (int c = 0; c < 3; ++c) {
        float* d = p[c]->row(y);
        for (int x = 0; x < w; ++x) {
          // The denoised value is saved first because its plane is overwritten by the difference:
          // 0.50 in the tile and 0.47 denoised leave 0.03. The tile has already been through the
          // artefact pass, so what that pass removed is not part of the difference.
          const float denoised = d[x];
          d[x] = t[3 * x + c] - denoised;
          t[3 * x + c] = denoised;
        }
      }
    }
  }
  const int cap = longestSide > 0 ? longestSide : std::max(w, h);
  // Throwing bad_alloc makes a missing record come out of filterRgbLegacy as -1, the memory
  // result.
  if (!toneTile(tile, settingsFor(toneArgs(0, v), scale, cap))) throw std::bad_alloc();
  if (denoise && v.noiseWeight > kAddBackOn)
    for (int y = 0; y < h; ++y) {
      float* t = tile.row(y);
      for (int c = 0; c < 3; ++c) {
        const float* d = p[c]->row(y);
        // The removed noise is added untoned: a toned 0.6 with weight 0.5 and difference 0.03
        // gives 0.615. The clamp keeps the sum within 0 to 1.
        for (int x = 0; x < w; ++x) t[3 * x + c] = std::clamp(t[3 * x + c] + v.noiseWeight * d[x], 0.0f, 1.0f);
      }
    }
  return 1;
}

// Returns 1 when done, 0 when the callback stops it, -1 for lack of memory, -2 for other failures
// and -3 for refused arguments.
int filterRgbLegacy(unsigned char* pixels, int type, int rowStep, int width, int height, int scale, OvAllocFn alloc,
                    OvFreeFn free, OvProgressFn progress, void* user, const LegacyValues& v) {
  // Negative sizes and steps would address memory before the image; a row step must hold a row.
  if (!pixels || rowStep <= 0 || width <= 0 || height <= 0 || scale < 1) return -3;
  if (channelCount(type) != 3 || static_cast<long long>(width) * bytesPerPixel(type) > rowStep) return -3;
  if (progress && progress(1, 100, user) == 0) return 0;
  try {
    // Both sides must be below the limit, so 2304 x 100 is already tiled. The whole-image path
    // uses neither the caller's allocator nor further progress reports.
    if (width < kWholeLimit && height < kWholeLimit) return filterWhole(pixels, type, rowStep, width, height, scale, v);
    return filterTiled(pixels, type, rowStep, width, height, scale, alloc, free, progress, user, v);
  } catch (int code) {
    // Images and buffers that could not be allocated are the working memory; anything else
    // failed on the way.
    return code == errRawBuffer || code == errImageAlloc || code == errImageAllocWide || code == errImageAllocTall ? -1
                                                                                                                   : -2;
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const MemoryException&) {
    return -1;
  } catch (...) {
    return -2;
  }
}
