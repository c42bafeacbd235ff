#include "ovenhlib/nonlocal/PyrNLDenoise.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/core.h"
#include "imaging/histogram.h"
#include "ovenhlib/nonlocal/NLImDenoise.h"

namespace {

constexpr int kDiagonalOffset[PyrNLContext::kMaxEstimatedLevel + 1] = {4, 2, 1, 1, 1, 1};

// The diagonal offsets of the estimate are defined for levels 0..5, and every level denoised
// needs a filled table entry: a block size 0 would make a denoiser of no blocks.
bool validLevels(const PyrNLContext& c) {
  if (c.levels < 1 || c.levels > PyrNLContext::kMaxEstimatedLevel) return false;
  for (int i = 0; i < c.levels; ++i)
    if (c.nlBlock[i] < 1 || c.nlSearch[i] < 1 || c.nlStep[i] < 1) return false;
  return true;
}

// Channel pyramids with detail bands from each channel, the guide's Gaussian pyramid from
// the grey image, all through one buffer of the image's size.
void buildPyramids(PyrNLContext& c, const IMG3<float>& image) {
  const int w = image.roiWidth, h = image.roiHeight;
  GIMG<float> buffer(w, h);
  for (int ch = 0; ch < 3; ++ch) {
    buffer.status = imaging::copyChannel(image.roi, image.step, 3, ch, buffer.data, buffer.step, 1, 0, {w, h});
    c.channelPyramids[ch]->build(buffer, c.levels, true);
  }
  for (int y = 0; y < h; ++y) {
    const float* p = imaging::rowAt(static_cast<const float*>(image.roi), image.step, y);
    float* g = buffer.row(y);
    for (int x = 0; x < w; ++x) g[x] = 0.299f * p[3 * x] + 0.587f * p[3 * x + 1] + 0.114f * p[3 * x + 2];
  }
  c.guidePyramid->build(buffer, c.levels, false);
}

// One band's noise: the median of 2550 |v(x, y) - v(x + s, y + s)| (8-bit, plus 2) over the
// band less its margin m; false when that leaves under 16 pixels either way.
bool bandNoise(const GIMG<float>& band, int m, int s, float& out) {
  const int w = band.width - m, h = band.height - m;
  if (w < 16 || h < 16) return false;
  GIMG<float> d(w, h);
  d.status = imaging::absDiff(band.data, band.step, band.row(s) + s, band.step, d.data, d.step, {w, h});
  imaging::mulC(2550.0f, d.data, d.step, {w, h});
  GIMG<unsigned char> d8(w, h);
  d8.status = imaging::convert(d.data, d.step, d8.data, d8.step, {w, h});
  d8.status = imaging::addCScaled<unsigned char>(2, d8.data, d8.step, {w, h}, 0);
  int levels[257];
  for (int k = 0; k <= 256; ++k) levels[k] = k;
  int hist[256];
  d8.status = imaging::histogramRange(d8.data, d8.step, {w, h}, hist, levels, 257);
  long long total = 0;
  for (int k = 1; k <= 255; ++k) total += hist[k];
  const long long target = total / 2;
  long long sum = 0;
  int k = 1;
  for (; k < 256; ++k) {
    sum += hist[k];
    if (sum >= target) break;
  }
  out = static_cast<float>((k - 2) * 1.048 / 10 / 255);
  return true;
}

}  // namespace

PyrNLContext::PyrNLContext() {
  std::unique_ptr<CImagePyramid> made[4];
  for (auto& p : made) p = std::make_unique<CImagePyramid>();
  for (int i = 0; i < 3; ++i) channelPyramids[i] = made[i].release();
  guidePyramid = made[3].release();
  for (auto& channel : bandNoise)
    for (float& v : channel) v = 0.002f;
}

PyrNLContext::~PyrNLContext() noexcept(false) {
  // Every pyramid is released even when one raises; the first raise is passed on.
  int failure = 0;
  for (CImagePyramid* p : {channelPyramids[0], channelPyramids[1], channelPyramids[2], guidePyramid}) {
    try {
      delete p;
    } catch (int code) {
      if (!failure) failure = code;
    }
  }
  if (failure && std::uncaught_exceptions() == 0) throw failure;
}

int estimateBandNoise(PyrNLContext& c) {
  const int n = c.levels;
  if (n < 1 || n > PyrNLContext::kMaxEstimatedLevel) return 0;
  for (int ch = 0; ch < 3; ++ch) {
    int m = static_cast<int>(std::pow(2.0, n) + 0.1) + 4;
    for (int i = 0; i <= n; ++i, m /= 2) {
      const GIMG<float>* band = c.channelPyramids[ch]->level(i);
      if (!band || !bandNoise(*band, m, kDiagonalOffset[i], c.bandNoise[ch][i])) return 0;
    }
  }
  return 1;
}

int estimateNoisePyrNL(PyrNLContext& c, IMG3<float>& image) {
  if (c.levels < 1 || c.levels > PyrNLContext::kMaxEstimatedLevel) return 4;
  buildPyramids(c, image);
  estimateBandNoise(c);
  return 0;
}

int denoisePyrNL(PyrNLContext& c, IMG3<float>& image, bool estimateFirst) {
  if (c.channelStrength[0] < 0.1f && c.channelStrength[1] < 0.1f && c.channelStrength[2] < 0.1f) return 0;
  if (!validLevels(c)) return 4;
  buildPyramids(c, image);
  if (estimateFirst && estimateBandNoise(c) == 0) return 7;
  for (int i = 0; i < c.levels; ++i) {
    CNLImDenoise denoiser(c.nlGroup[i], c.nlExclusion[i], c.nlBlock[i], c.nlSearch[i]);
    const int step = denoiser.blockWidth < c.nlStep[i] ? denoiser.blockWidth - 1 : c.nlStep[i];
    denoiser.stepX = denoiser.stepY = std::max(step, 1);
    GIMG<float>* guide = c.guidePyramid->level(i);
    GIMG<float>* in[3] = {c.channelPyramids[0]->level(i), c.channelPyramids[1]->level(i),
                          c.channelPyramids[2]->level(i)};
    GIMG<float> t0(in[0]->width, in[0]->height), t1(in[0]->width, in[0]->height), t2(in[0]->width, in[0]->height);
    GIMG<float>* out[3] = {&t0, &t1, &t2};
    if (denoiser.denoise(guide, 3, in, out) != 0) continue;  // a band under the search window stays as it is
    for (int ch = 0; ch < 3; ++ch) {
      if (std::fabs(c.levelFactor[i] - 1.0f) > 0.001f)
        imaging::mulC(c.levelFactor[i], out[ch]->data, out[ch]->step, {out[ch]->width, out[ch]->height});
      in[ch]->status =
          imaging::copy(out[ch]->data, out[ch]->step, in[ch]->data, in[ch]->step, {in[ch]->width, in[ch]->height});
    }
  }
  const int w = image.roiWidth, h = image.roiHeight;
  GIMG<float> buffer(w, h);
  for (int ch = 0; ch < 3; ++ch) {
    c.channelPyramids[ch]->collapse(buffer);
    image.status = imaging::copyChannel(buffer.data, buffer.step, 1, 0, image.roi, image.step, 3, ch, {w, h});
  }
  return 0;
}
