// Field-order detection and noise levels of the input window.
#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/gauss.h"
#include "imaging/histogram.h"
#include "imaging/stats.h"
#include "imaging/yuv.h"
#include "vxvideo/drivers/srdizoom.h"
#include "vxvideo/drivers/srdizoom_internal.h"

namespace {

using imaging::Size;
using srdizoom::Bytes;

// Norm of |p - q| over the interior of the difference of `lines` field rows: rows 4 to the
// last (the rows of a field of half = lines + 4 rows from 4 to half - 5) and columns
// 8 .. width - 9. An empty interior gives 0.
double interiorNorm(const unsigned char* p, int pStep, const unsigned char* q, int qStep, unsigned char* diff,
                    int width, int lines) {
  imaging::absDiff(p, pStep, q, qStep, diff, width, {width, lines});
  double n = 0;
  if (lines > 4 && width > 16) imaging::normL2(diff + 4 * width + 8, width, {width - 16, lines - 4}, &n);
  return n;
}

}  // namespace

int fieldDiffStats(const unsigned char* a, const unsigned char* b, int step, int width, int height,
                   FieldPairStats* stats) {
  const int half = height / 2, lines = half - 4;
  *stats = FieldPairStats{};
  if (lines < 1 || width < 1) return 1;
  Bytes scratch = srdizoom::allocBytes(2 * srdizoom::planeBytes(width, half));
  if (!scratch) return 0;
  unsigned char* q = scratch.get();
  unsigned char* diff = q + srdizoom::planeBytes(width, half);
  const int step2 = 2 * step;
  auto line = [step](const unsigned char* f, int k) { return f + static_cast<std::ptrdiff_t>(step) * k; };

  // Lines of one parity of A and B, starting at `first`, against the mean of A's lines of
  // the other parity around them (halves to even).
  auto pass = [&](int first, double& self, double& cross, double& pair) {
    imaging::addScaled(line(a, first - 1), step2, line(a, first + 1), step2, q, width, {width, lines}, 1);
    self = interiorNorm(line(a, first), step2, q, width, diff, width, lines);
    cross = interiorNorm(line(b, first), step2, q, width, diff, width, lines);
    pair = interiorNorm(line(b, first), step2, line(a, first), step2, diff, width, lines);
  };
  pass(2, stats->evenSelf, stats->evenCross, stats->evenPair);
  pass(1, stats->oddSelf, stats->oddCross, stats->oddPair);
  return 1;
}

int detectFieldOrder_8uC4(unsigned char* const* frames, int frameCount, int srcStep, int width, int height,
                          double threshold) {
  if (width < 500 || height < 400) return 1;
  if (frameCount < 4) return -1;
  const std::size_t plane = srdizoom::planeBytes(width, height);
  const Size field{width - 4, height / 2 - 6};
  Bytes buffer = srdizoom::allocBytes(5 * plane);
  if (!buffer) return -1;
  unsigned char* grey[4];
  for (int k = 0; k < 4; ++k) grey[k] = buffer.get() + k * plane;
  unsigned char* smooth = buffer.get() + 4 * plane;

  // Grey planes smoothed field by field; what the field regions do not reach stays 0.
  std::fill_n(smooth, plane, 0);
  for (int k = 0; k < 4; ++k) {
    imaging::rgbToGray8uC4C1(frames[k], srcStep, grey[k], width, {width, height});
    for (int f = 0; f < 2; ++f) {
      const std::size_t first = static_cast<std::size_t>(4 + f) * width + 2;
      if (imaging::filterGauss(grey[k] + first, 2 * width, smooth + first, 2 * width, field, 5) == imaging::errMemAlloc)
        return -1;
    }
    std::copy_n(smooth, plane, grey[k]);
  }

  double e = 0, o = 0, n = 1e-15;
  for (int k = 0; k < 3; ++k) {
    FieldPairStats s;
    if (!fieldDiffStats(grey[k], grey[k + 1], width, width, height, &s)) return -1;
    e += s.evenCross - s.evenSelf;
    o += s.oddCross - s.oddSelf;
    n += s.evenPair + s.oddPair;
  }
  const double score = 2.0 * (std::abs(e) - std::abs(o)) / n;
  if (score > threshold) return 2;
  if (score < -threshold) return 3;
  return 1;
}

int noiseEstYCbCr(unsigned char* const* frames, int frameCount, int srcStep, int width, int height,
                  NoiseLevels* noise) {
  if (width <= 4 || height <= 4) return 0;
  const std::size_t bytes = srdizoom::planeBytes(srcStep, height);
  Bytes ycc = srdizoom::allocBytes(bytes), diff = srdizoom::allocBytes(bytes);
  if (!ycc || !diff) return 0;
  // Byte 3 of the scratch images is never converted; zeroed so no undefined byte is read.
  std::fill_n(ycc.get(), bytes, 0);
  imaging::rgbToYcbcr8u(frames[frameCount / 2], srcStep, ycc.get(), srcStep, {width, height}, 4, 0);
  imaging::absDiff(ycc.get() + 8, srcStep, ycc.get(), srcStep, diff.get(), srcStep, {width - 4, height - 4}, 4);

  const srdizoom::Span sx = srdizoom::histogramSpan(width, width - 4), sy = srdizoom::histogramSpan(height, height - 4);
  int levels[257];
  for (int k = 0; k <= 256; ++k) levels[k] = k;
  int hist[3][256];
  int* const h[3] = {hist[0], hist[1], hist[2]};
  imaging::histogramRangeAC4(diff.get() + static_cast<std::ptrdiff_t>(sy.start) * srcStep + 4 * sx.start, srcStep,
                             {sx.length, sy.length}, h, levels, 257);

  // The median of bins 1..254: bin 0 (flat) and 255 (clipped) say nothing of the noise.
  float level[3];
#pragma omp parallel for schedule(static)
  for (int c = 0; c < 3; ++c) {
    long long total = 0;
    for (int b = 1; b <= 254; ++b) total += hist[c][b];
    const double halfCount = 0.5 * static_cast<double>(total);
    int found = 254;
    long long run = 0;
    for (int b = 1; b <= 254; ++b) {
      run += hist[c][b];
      if (static_cast<double>(run) > halfCount) {
        found = b;
        break;
      }
    }
    level[c] = static_cast<float>(found);
  }
  *noise = NoiseLevels{level[0], level[1], level[2]};
  return 1;
}
