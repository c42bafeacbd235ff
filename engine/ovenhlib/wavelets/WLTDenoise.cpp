#include "ovenhlib/wavelets/WLTDenoise.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/filter2d.h"
#include "ovenhlib/denoise/rangesmooth.h"
#include "ovutils/blockproc/rowbands.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/filters/borders.h"
#include "ovutils/filters/colourtwist.h"
#include "ovutils/filters/gaussfilter.h"
#include "vxlib/waveletedge/tdwl_1s.h"

namespace {

constexpr int kFrame = 4;  // half the 9 x 9 kernels
constexpr float kSplitSigma = 2.0f;
constexpr float kMinGain = 0.1f;

bool sameRegion(const GIMG<float>& a, const GIMG<float>& b) {
  return a.roiWidth == b.roiWidth && a.roiHeight == b.roiHeight;
}

// The interior response of one kernel: 0 in the frame, the convolution inside it. Every
// output row is its own sum over the rows around it, so the rows go in bands to the worker
// threads and come out as one pass would make them.
void respond(const GIMG<float>& src, const float* kernel, GIMG<float>& resp) {
  const int w = src.roiWidth, h = src.roiHeight;
  imaging::set(0.0f, resp.roi, resp.step, roiSize(resp));
  std::atomic<imaging::Status> status{imaging::ok};
  forRowBands(h - 2 * kFrame, w, [&](int y0, int rows) {
    const imaging::Status s =
        imaging::filter2D(roiPixel(src, kFrame, kFrame + y0), src.step, roiPixel(resp, kFrame, kFrame + y0), resp.step,
                          {w - 2 * kFrame, rows}, kernel, {9, 9}, kFrame, kFrame);
    if (s != imaging::ok) status = s;
  });
  resp.status = status;
}

// low = G(x), x = x - low.
void split(GIMG<float>& x, GIMG<float>& low) {
  imaging::copy(x.roi, x.step, low.roi, low.step, roiSize(x));
  guassFilter(low, kSplitSigma, kSplitSigma);
  x.status = imaging::sub(x.roi, x.step, low.roi, low.step, x.roi, x.step, roiSize(x));
}

// o = max(((|e| + |o|) - t) / (|e| + |o| + 1e-10), 0.1), in place on o.
void gainInPlace(const GIMG<float>& e, GIMG<float>& o, float t) {
  const int w = e.roiWidth;
  for (int y = 0; y < e.roiHeight; ++y) {
    const float* er = e.roiRow(y);
    float* orow = o.roiRow(y);
    for (int x = 0; x < w; ++x) {
      const float energy = std::abs(er[x]) + std::abs(orow[x]);
      orow[x] = std::max((energy - t) / (energy + 1e-10f), kMinGain);
    }
  }
}

// acc += gHigh * high + gLow * low over the interior; acc is interior-sized.
void accumulate(GIMG<float>& acc, const GIMG<float>& gHigh, const GIMG<float>& high, const GIMG<float>& gLow,
                const GIMG<float>& low) {
  const imaging::Size inner = roiSize(acc);
  imaging::addProduct(roiPixel(gHigh, kFrame, kFrame), gHigh.step, roiPixel(high, kFrame, kFrame), high.step, acc.roi,
                      acc.step, inner);
  acc.status = imaging::addProduct(roiPixel(gLow, kFrame, kFrame), gLow.step, roiPixel(low, kFrame, kFrame), low.step,
                                   acc.roi, acc.step, inner);
}

}  // namespace

int splitBands(GIMG<float>& a, GIMG<float>& b) {
  if (!sameRegion(a, b)) return 0;
  imaging::copy(a.roi, a.step, b.roi, b.step, roiSize(a));
  guassFilter(a, kSplitSigma, kSplitSigma);
  b.status = imaging::sub(b.roi, b.step, a.roi, a.step, b.roi, b.step, roiSize(b));
  return 1;
}

int WLTDenoise::tdwltDn(GIMG<float>* const planes[3], const float* strengths) {
  if (!planes || !strengths || !planes[0] || !planes[1] || !planes[2]) return 0;
  GIMG<float>& luma = *planes[0];
  if (!sameRegion(luma, *planes[1]) || !sameRegion(luma, *planes[2])) return 0;
  const int w = luma.roiWidth, h = luma.roiHeight, k = orientations;
  const TdwlBank* bank = tdwlBank(8);
  if (w <= 24 || h <= 24 || k < 1 || k > bank->pairs) return 0;

  GIMG<float> highE(w, h), lowE(w, h), highO(w, h), lowO(w, h), chroma(w, h), chromaLow(w, h);
  GIMG<float> acc0(w - 2 * kFrame, h - 2 * kFrame), acc1(w - 2 * kFrame, h - 2 * kFrame),
      acc2(w - 2 * kFrame, h - 2 * kFrame);
  GIMG<float>* acc[3] = {&acc0, &acc1, &acc2};
  for (GIMG<float>* a : acc) imaging::set(0.0f, a->roi, a->step, roiSize(*a));
  const float tHigh = strengths[0] / static_cast<float>(k) * 2.0f + 0.00005f;
  const float tLow = strengths[1] / static_cast<float>(k) * 2.0f;

  for (int o = 0; o < k; ++o) {
    respond(luma, bank->even(o), highE);
    respond(luma, bank->odd(o), highO);
    OmpErrors errors;
    // Two iterations each: a larger team would only wait at the barrier.
#pragma omp parallel for schedule(static) num_threads(2)
    for (int j = 0; j < 2; ++j) errors.run([&] { j == 0 ? split(highE, lowE) : split(highO, lowO); });
    errors.rethrow();
    // The odd images become the gains: highO the high-part gain, lowO the low-part gain.
#pragma omp parallel for schedule(static) num_threads(2)
    for (int j = 0; j < 2; ++j) {
      if (j == 0)
        gainInPlace(highE, highO, tHigh);
      else
        gainInPlace(lowE, lowO, tLow);
    }
    accumulate(acc0, highO, highE, lowO, lowE);
    for (int c = 1; c <= 2; ++c) {
      respond(*planes[c], bank->even(o), chroma);
      borderCopy_32f(*planes[c], chroma, kFrame, kFrame, kFrame, kFrame);
      split(chroma, chromaLow);
      accumulate(*acc[c], highO, chroma, lowO, chromaLow);
    }
  }
  for (int c = 0; c < 3; ++c) {
    GIMG<float>& p = *planes[c];
    p.status = imaging::copy(acc[c]->roi, acc[c]->step, roiPixel(p, kFrame, kFrame), p.step, roiSize(*acc[c]));
  }
  return 1;
}

int WLTDenoise::wltDenoise(GIMG<float>* const planes[3], const float* strengths) {
  if (!planes || !strengths || !planes[0] || !planes[1] || !planes[2]) return 4;
  GIMG<float>& first = *planes[0];
  if (!sameRegion(first, *planes[1]) || !sameRegion(first, *planes[2])) return 2;
  const int w = first.roiWidth, h = first.roiHeight;
  const RangeSmoothParams params;
  GIMG<float> r0(w, h), r1(w, h), r2(w, h);
  GIMG<float>* residuals[3] = {&r0, &r1, &r2};
  for (int i = 0; i < 3; ++i) {
    if (const int r = rangeSmooth16u(params, *planes[i], 1.5f * strengths[0], *residuals[i]); r != 0) {
      // The smoothing refused this plane and left it alone; the ones before get their
      // residuals back.
      for (int j = 0; j < i; ++j)
        imaging::addInPlace(residuals[j]->roi, residuals[j]->step, planes[j]->roi, planes[j]->step, {w, h});
      return r;
    }
  }
  rgbToLumaChroma(residuals, true);
  tdwltDn(residuals, strengths);
  lumaChromaToRgb(residuals, true);
  for (int i = 0; i < 3; ++i)
    planes[i]->status =
        imaging::addInPlace(residuals[i]->roi, residuals[i]->step, planes[i]->roi, planes[i]->step, {w, h});
  return 0;
}
