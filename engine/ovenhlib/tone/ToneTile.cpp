#include "ovenhlib/tone/ToneTile.h"

#include <cmath>

#include "imaging/colour.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "ovenhlib/tone/Unsharpen.h"
#include "ovutils/blockproc/rowbands.h"

namespace {

// Rotates the hue samples (the first of every three) by `shift` turns. The wrap is done once,
// on the side the shift moves toward: a positive shift brings values above 1 back by a turn, a
// negative one values below 0; a hue landing exactly on 1 stays there (1 and 0 are one hue).
void rotateHue(float* row, int width, float shift) {
  if (shift > 0) {
    for (int x = 0; x < width; ++x) {
      const float h = row[3 * x] + shift;
      row[3 * x] = h > 1.0f ? h - 1 : h;
    }
  } else {
    for (int x = 0; x < width; ++x) {
      const float h = row[3 * x] + shift;
      row[3 * x] = h < 0.0f ? h + 1 : h;
    }
  }
}

// Every sample of `rows` rows of `samples` samples to 0..1; interleaved pixels are clamped as
// one long row of samples, which the compiler vectorises.
void clamp01(float* p, int step, int samples, int rows) {
  imaging::thresholdLT(p, step, {samples, rows}, 0.0f);
  imaging::thresholdGT(p, step, {samples, rows}, 1.0f);
}

}  // namespace

int processToneTile(ToneTileParams& params, IMG3<float>& block) {
  const int w = block.width, h = block.height;
  const bool sharpens =
      std::fabs(static_cast<double>(params.sharpenAmount - 1.0f)) > 0.001 && params.sharpenSigma > 0.5f;
  params.lumParams.detailFirst = params.mode != 0;
  // A stage that would leave its channel as it is is skipped with the copies to and from the
  // plane around it; with neither, the block goes to HLS and back in one pass.
  const bool lightness = sharpens || params.lumParams.changesPlane();
  const bool saturation = params.satParams.changesPlane();
  const float shift = params.hueShift;
  const bool rotate = std::fabs(shift) > 1e-7f;
  // Hue turned, every channel clamped and back to RGB.
  auto finish = [&](int y0, int rows) {
    if (rotate)
      for (int y = y0; y < y0 + rows; ++y) rotateHue(block.row(y), w, shift);
    clamp01(block.row(y0), block.step, 3 * w, rows);
    imaging::hlsToRgb(block.row(y0), block.step, block.row(y0), block.step, {w, rows});
  };
  if (!lightness && !saturation) {
    forRowBands(h, 3 * w, [&](int y0, int rows) {
      imaging::rgbToHls(block.row(y0), block.step, block.row(y0), block.step, {w, rows});
      finish(y0, rows);
    });
    return 0;
  }

  GIMG<float> plane(w, h);
  // Channel c of the block's rows y0 .. y0+rows-1 to or from the plane.
  auto toPlane = [&](int c, int y0, int rows) {
    imaging::copyChannel(block.row(y0), block.step, 3, c, plane.row(y0), plane.step, 1, 0, {w, rows});
  };
  auto fromPlane = [&](int c, int y0, int rows) {
    imaging::copyChannel(plane.row(y0), plane.step, 1, 0, block.row(y0), block.step, 3, c, {w, rows});
  };
  // To hue, lightness and saturation in place, and the channel of the first stage that runs
  // into the plane, a band at a time while it is in the cache.
  forRowBands(h, 3 * w, [&](int y0, int rows) {
    imaging::rgbToHls(block.row(y0), block.step, block.row(y0), block.step, {w, rows});
    toPlane(lightness ? 1 : 2, y0, rows);
  });

  if (lightness) {
    if (sharpens) {
      Unsharpen sharpen;
      sharpen.amount = params.sharpenAmount;
      sharpen.sigma = params.sharpenSigma;
      sharpen.proc(plane);
      // The mask overshoots at edges; the luminance stage works on 0..1.
      forRowBands(h, w, [&](int y0, int rows) { clamp01(plane.row(y0), plane.step, w, rows); });
    }
    params.lumParams.procNow(plane);
  }
  if (lightness && saturation) {
    forRowBands(h, 3 * w, [&](int y0, int rows) {
      fromPlane(1, y0, rows);
      toPlane(2, y0, rows);
    });
  }
  if (saturation) params.satParams.procNow(plane);

  forRowBands(h, 3 * w, [&](int y0, int rows) {
    fromPlane(saturation ? 2 : 1, y0, rows);
    finish(y0, rows);
  });
  return 0;
}
