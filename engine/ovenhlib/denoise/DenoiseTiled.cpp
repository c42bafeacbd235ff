/*
 * Runs the denoise engine over three float planes, or over a host image cut into overlapping
 * blocks, and prepares 8-bit diagnostic views. denoiseTiledCtx makes the context ready and then
 * passes each block to denoisePlanesCtx, which rewrites it in place before setBlock hands it on.
 * The context behind the caller's handle carries the engine from call to call;
 * createDenoiseContext compares it with the request whenever the engine is needed and rebuilds it
 * on a mismatch. The view functions stand apart from that path: levelYCbCr8u splits the image into
 * planes and applies the brighten and stretch functions to them.
 */
#include "ovenhlib/denoise/DenoiseTiled.h"

#include <algorithm>
#include <cstdint>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/yuv.h"
#include "ovutils/blockproc/BlockProcC3P3.h"
#include "ovutils/containers/noiseprofile.h"
#include "ovutils/filters/colourtwist.h"
#include "ovutils/filters/medianfilter.h"

namespace {

constexpr float kEngineOn = 0.0001f;  // nlStrength above it runs the engine
constexpr float kGrainOn = 0.01f;
constexpr int kBlock = 512;
constexpr float kOverlap = 0.08203125f;
constexpr int kProgressTotal = 10000;
// Used for the early context check and again for each block, so that the blocks find a matching
// context. If the two differed, the first block would free the engine and build another.
constexpr int kTiledSettingCode = 1;

// Codes outside 0..2 share the last set-up, but createDenoiseContext compares the raw codes, so
// going from 3 to 7 still rebuilds an identical engine.
void setUpEngine(CDenoiseEngine& engine, const NoiseProfile& profile, int settingCode) {
  switch (settingCode) {
    case 0:
      engine.setup(profile, true, false);
      break;
    case 1:
      engine.setup(profile, false, false);
      break;
    case 2:
      engine.setup(profile, true, true);
      break;
    default:
      engine.setup(profile, false, true);
  }
}

// Frees the record even when its engine raises a guard code, which is then passed on.
void releaseContext(DenoiseContext* c) {
  CDenoiseEngine* engine = c->engine;
  c->engine = nullptr;
  c->magic = 0;  // a dangling handle to the freed record is refused rather than trusted
  try {
    delete engine;
  } catch (...) {
    delete c;
    throw;
  }
  delete c;
}

bool validImage8u(const unsigned char* p, int rowStep, int width, int height, int channels) {
  // The product is taken in 64 bits because width * 3 can exceed an int. A single row needs no
  // valid step; with more rows a negative step is refused.
  return p && width > 0 && height > 0 && (height == 1 || static_cast<long long>(rowStep) >= 1LL * width * channels);
}

// Mean of max(v - 128, 0) and of max(128 - v, 0) over a plane.
void excursions(const unsigned char* p, int rowStep, int width, int height, double& above, double& below) {
  // A sample adds up to 128, so a 32-bit sum could overflow from 2^25 samples on.
  std::uint64_t up = 0, down = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned char* r = imaging::rowAt(p, rowStep, y);
    for (int x = 0; x < width; ++x) {
      const int d = r[x] - 128;
      up += d > 0 ? d : 0;
      down += d < 0 ? -d : 0;
    }
  }
  const double n = static_cast<double>(width) * height;
  above = static_cast<double>(up) / n;
  below = static_cast<double>(down) / n;
}

void stretch(unsigned char* p, int rowStep, int width, int height, double g) {
  // Also returns for NaN. Passing this test means k is at least 8, which keeps 1024 / k at 128 or
  // less and the shift from going negative.
  if (!(g > 1.12)) return;
  const int k = static_cast<int>(std::min(8.0 * g, 120.0));
  // The value that must become 0 so that 128 stays about where it is. For g = 2, k is 16 and the
  // shift 64: 128 gives 64 * 16 / 8 = 128, 138 gives 148, and 64 or less gives 0. The integer
  // division makes 128 exact only when k divides 1024; k = 24 takes it to 126.
  const auto shift = static_cast<unsigned char>(128 - 1024 / k);
  const imaging::Size roi{width, height};
  imaging::subCScaled(p, rowStep, shift, p, rowStep, roi, 0);
  imaging::mulCScaled(p, rowStep, static_cast<unsigned char>(k), p, rowStep, roi, 3);
}

// One plane's samples into all three channels of the image.
void greyFromPlane(const GIMG<unsigned char>& plane, unsigned char* rgb, int rowStep) {
  const imaging::Size roi{plane.width, plane.height};
  for (int c = 0; c < 3; ++c) imaging::copyChannel(plane.data, plane.step, 1, 0, rgb, rowStep, 3, c, roi);
}

}  // namespace

// The caller must start with a null *handle, since any other value is dereferenced to read its
// magic.
int createDenoiseContext(int settingCode, const NoiseProfile* profile, unsigned char kind, DenoiseContext** handle) {
  if (!handle || !profile) return -3;
  if (DenoiseContext* c = *handle) {
    if (c->magic != kDenoiseContextMagic) return -3;
    if (c->settingCode == settingCode && c->kind == kind && sameNoiseProfile(*profile, c->profile))
      return kind == 1 ? 1 : -3;
    *handle = nullptr;
    // The handle is cleared first because this call can throw after freeing the record, and the
    // caller would be left holding a dangling pointer.
    releaseContext(c);
  }
  CDenoiseEngine* engine = nullptr;
  if (kind == 1) {
    engine = new CDenoiseEngine();
    try {
      setUpEngine(*engine, *profile, settingCode);
    } catch (...) {
      delete engine;
      throw;
    }
  }
  auto* c = new DenoiseContext{kDenoiseContextMagic, settingCode, kind, NoiseProfile{}, engine};
  // Kept beside the engine so that the next call can tell whether the engine still fits the
  // requested profile.
  copyNoiseProfile(*profile, c->profile);
  *handle = c;
  return kind == 1 ? 1 : -3;
}

int freeDenoiseContext(DenoiseContext* context) {
  if (!context) return 1;
  if (context->magic != kDenoiseContextMagic) return -3;
  // The record is gone even when this throws, so the caller has to clear its handle in that case
  // too.
  releaseContext(context);
  return 1;
}

int denoisePlanesCtx(GIMG<float>* const planes[3], const NoiseProfile* profile, float nlStrength, float lumaSmoothing,
                     float sharpness, float deblurAmount, int chromaMedianSize, float lumaThresholdAmount,
                     float chromaSmoothing, float chroma1ThresholdAmount, float chroma2ThresholdAmount,
                     float grainAmount, float gainFloor, DenoiseContext** handle, int settingCode) {
  if (!planes || !planes[0] || !planes[1] || !planes[2]) return -3;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  for (int i = 1; i < 3; ++i)
    if (planes[i]->roiWidth != w || planes[i]->roiHeight != h) return -3;
  // When this is false, as for a NaN strength, handle and profile are not read and may be null.
  const bool runEngine = nlStrength > kEngineOn;
  // The context is checked before the planes are touched, so a refused call loses nothing.
  if (runEngine && createDenoiseContext(settingCode, profile, 1, handle) != 1) return -3;

  // From here until the twist back, planes[0] is luma and the other two are colour differences. A
  // new early return in between would have to twist back first.
  if (rgbToLumaChroma(planes, true) != 1) return -3;
  if (chromaMedianSize > 0) {
    GIMG<float>* chroma[2] = {planes[1], planes[2]};
    const int codes[2] = {chromaMedianSize, chromaMedianSize};
    medianFilter(chroma, 2, -1.0f, 1.0f, codes);
  }
  if (runEngine)
    (*handle)->engine->run(planes, gainFloor, nlStrength, sharpness, 3.0f, 1.5f, deblurAmount, lumaSmoothing,
                           lumaThresholdAmount, chroma1ThresholdAmount, chroma2ThresholdAmount, sharpness,
                           chromaSmoothing);
  // Grain follows the engine, which could otherwise smooth it away again, and goes into luma
  // alone. A grainAmount of 0.4 gives a standard deviation of 0.01.
  if (grainAmount > kGrainOn) {
    GIMG<float>& y = *planes[0];
    auto seed = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(y.roi));
    y.status = imaging::addRandGaussI(y.roi, y.step, {w, h}, 0.0f, 0.025f * grainAmount, &seed);
  }
  lumaChromaToRgb(planes, true);
  return 1;
}

int denoiseTiledCtx(const HostImageIO* io, const NoiseProfile* profile, float nlStrength, float lumaSmoothing,
                    float sharpness, float deblurAmount, int chromaMedianSize, float lumaThresholdAmount,
                    float chromaSmoothing, float chroma1ThresholdAmount, float chroma2ThresholdAmount,
                    float grainAmount, float gainFloor, DenoiseContext** handle) {
  if (!io) return -1;
  // Done before the blocks are set up, so a refusal comes before output is written. The check
  // repeated for each block then finds a match and keeps the engine.
  if (nlStrength > kEngineOn && createDenoiseContext(kTiledSettingCode, profile, 1, handle) != 1) return -3;
  BlockProcC3P3 blocks(true);
  if (!blocks.init(io->format, io->src, io->srcStride, io->dst, io->dstStride, io->width, io->height, kBlock, kBlock,
                   kOverlap, io->alloc, io->free, io->user))
    return -1;
  // Six blocks give a step of 1666, so the last report is 9996 rather than 10000. The lower bound
  // of 1 prevents a division by zero.
  const int step = kProgressTotal / std::max(1, blocks.countX * blocks.countY);
  int done = 0;
  while (GIMG<float>** b = blocks.nextBlockPlanar()) {
    // A walk that had to shorten its step delivers a block more than it counted.
    done = std::min(done + step, kProgressTotal);
    // The count already includes the block about to be processed, and cancelling here leaves that
    // block unwritten.
    if (io->progress && io->progress(done, kProgressTotal, io->user) == 0) return 0;
    const int r = denoisePlanesCtx(b, profile, nlStrength, lumaSmoothing, sharpness, deblurAmount, chromaMedianSize,
                                   lumaThresholdAmount, chromaSmoothing, chroma1ThresholdAmount, chroma2ThresholdAmount,
                                   grainAmount, gainFloor, handle, kTiledSettingCode);
    if (r != 1) return r;
    // Must follow each processed block before the next one is fetched; the returns above skip it.
    blocks.setBlock();
  }
  return 1;
}

int brightenRgb8u(unsigned char* rgb, int rowStep, int width, int height, float level) {
  if (!validImage8u(rgb, rowStep, width, height, 3)) return 0;
  std::uint64_t sums[3] = {};
  for (int y = 0; y < height; ++y) {
    const unsigned char* r = imaging::rowAt(rgb, rowStep, y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) sums[c] += r[3 * x + c];
  }
  const double n = static_cast<double>(width) * height;
  // Measuring by the strongest channel and scaling all three alike keeps the colour balance until
  // samples saturate.
  const double largest = static_cast<double>(*std::max_element(sums, sums + 3)) / n;
  const double gain = level / (largest + 0.0001);
  if (gain > 1.0) {
    // Truncation keeps the result from overshooting the level. With a largest mean of 40 and level
    // 100 the gain is just under 2.5, k is 19 and the mean rises to about 95. The cap lets k fit
    // in a byte.
    const int k = static_cast<int>(std::min(8.0 * gain, 250.0));
    imaging::mulCScaled(rgb, rowStep, static_cast<unsigned char>(k), rgb, rowStep, {width, height}, 3, 3);
  }
  return 1;
}

int levelYCbCr8u(unsigned char* rgb, int rowStep, int width, int height, int viewType, int level) {
  if (viewType < 0 || viewType > 4 || !validImage8u(rgb, rowStep, width, height, 3)) return 0;
  const bool levelled = level >= 2;
  if (viewType == 0) {
    if (levelled) brightenRgb8u(rgb, rowStep, width, height, static_cast<float>(level));
    return 1;
  }
  const imaging::Size roi{width, height};
  GIMG<unsigned char> ycc(3 * width, height);
  ycc.status = imaging::rgbToYcbcr8u(rgb, rowStep, ycc.data, ycc.step, roi, 3, 0);
  GIMG<unsigned char> yPlane(width, height), cb(width, height), cr(width, height);
  GIMG<unsigned char>* split[3] = {&yPlane, &cb, &cr};
  for (int c = 0; c < 3; ++c)
    split[c]->status = imaging::copyChannel(ycc.data, ycc.step, 3, c, split[c]->data, split[c]->step, 1, 0, roi);
  switch (viewType) {
    case 1:
      greyFromPlane(yPlane, rgb, rowStep);
      if (levelled) brightenRgb8u(rgb, rowStep, width, height, static_cast<float>(level));
      break;
    case 2:
      imaging::set<unsigned char>(128, yPlane.data, yPlane.step, roi);
      // One shared factor keeps the proportion of Cb to Cr, and so the hue, which separate
      // stretches would shift.
      if (levelled) stretchChromaPair8u(cb.data, cr.data, cb.step, width, height, level);
      for (int c = 0; c < 3; ++c)
        imaging::copyChannel(split[c]->data, split[c]->step, 1, 0, ycc.data, ycc.step, 3, c, roi);
      ycc.status = imaging::ycbcrToRgb8u(ycc.data, ycc.step, rgb, rowStep, roi, 3, 0);
      break;
    default: {
      // The range check at the top leaves only 3 and 4 for this case.
      GIMG<unsigned char>& plane = viewType == 3 ? cb : cr;
      if (levelled) stretchChroma8u(plane.data, plane.step, width, height, level);
      greyFromPlane(plane, rgb, rowStep);
    }
  }
  return 1;
}

int stretchChroma8u(unsigned char* plane, int rowStep, int width, int height, int level) {
  if (level < 1 || !validImage8u(plane, rowStep, width, height, 1)) return 0;
  double above, below;
  excursions(plane, rowStep, width, height, above, below);
  // The added 1 keeps the divisor from reaching 0 on a neutral plane, where g equals level. Level
  // 8 with means 3 and 1 gives g = 8 / 4 = 2.
  stretch(plane, rowStep, width, height, level / (1.0 + std::max(above, below)));
  return 1;
}

int stretchChromaPair8u(unsigned char* planeA, unsigned char* planeB, int rowStep, int width, int height, int level) {
  if (level < 1 || !validImage8u(planeA, rowStep, width, height, 1) || !validImage8u(planeB, rowStep, width, height, 1))
    return 0;
  double aboveA, aboveB, below;
  excursions(planeA, rowStep, width, height, aboveA, below);
  excursions(planeB, rowStep, width, height, aboveB, below);
  // Only the upward means count here; below is just a place for excursions to write.
  const double g = level / (1.0 + std::max(aboveA, aboveB));
  stretch(planeA, rowStep, width, height, g);
  stretch(planeB, rowStep, width, height, g);
  return 1;
}
