#include "ToneTile.h"

#include <cmath>

#include "Unsharpen.h"
#include "imaging/colour.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "rowbands.h"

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
  GIMG<float> plane(w, h);
  // Channel c of the block's rows y0 .. y0+rows-1 to or from the plane.
  auto toPlane = [&](int c, int y0, int rows) {
    imaging::copyChannel(block.row(y0), block.step, 3, c, plane.row(y0), plane.step, 1, 0, {w, rows});
  };
  auto fromPlane = [&](int c, int y0, int rows) {
    imaging::copyChannel(plane.row(y0), plane.step, 1, 0, block.row(y0), block.step, 3, c, {w, rows});
  };

  // To hue, lightness and saturation in place, and the lightness into the plane that the two
  // stages take in turn.
  forRowBands(h, 3 * w, [&](int y0, int rows) {
    imaging::rgbToHls(block.row(y0), block.step, block.row(y0), block.step, {w, rows});
    toPlane(1, y0, rows);
  });

  if (std::fabs(static_cast<double>(params.sharpenAmount - 1.0f)) > 0.001 && params.sharpenSigma > 0.5f) {
    Unsharpen sharpen;
    sharpen.amount = params.sharpenAmount;
    sharpen.sigma = params.sharpenSigma;
    sharpen.proc(plane);
    // The mask overshoots at edges; the luminance stage works on 0..1.
    forRowBands(h, w, [&](int y0, int rows) { clamp01(plane.row(y0), plane.step, w, rows); });
  }
  params.lumParams.detailFirst = params.mode != 0;
  params.lumParams.procNow(plane);

  forRowBands(h, 3 * w, [&](int y0, int rows) {
    fromPlane(1, y0, rows);
    toPlane(2, y0, rows);
  });
  params.satParams.procNow(plane);

  const float shift = params.hueShift;
  const bool rotate = std::fabs(shift) > 1e-7f;
  // Saturation back, hue turned, every channel clamped and back to RGB, a band at a time while
  // it is in the cache.
  forRowBands(h, 3 * w, [&](int y0, int rows) {
    fromPlane(2, y0, rows);
    if (rotate)
      for (int y = y0; y < y0 + rows; ++y) rotateHue(block.row(y), w, shift);
    clamp01(block.row(y0), block.step, 3 * w, rows);
    imaging::hlsToRgb(block.row(y0), block.step, block.row(y0), block.step, {w, rows});
  });
  return 0;
}
