#include "vxlib/enlarge/enhedge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/filter.h"
#include "imaging/morphology.h"
#include "imaging/resize.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"

namespace {

constexpr int kFrame = 3;  // half length of the 7-tap kernels

void copyRows(const ImPlane<float>& src, ImPlane<float>& dst, int y0, int y1, int x0, int x1) {
  for (int y = y0; y < y1; ++y) std::memcpy(dst.row(y) + x0, src.row(y) + x0, sizeof(float) * (x1 - x0));
}

// The band of `band` samples along every edge of src into dst (both of one size).
void copyFrame(const ImPlane<float>& src, ImPlane<float>& dst, int band) {
  const int w = src.size.width, h = src.size.height;
  if (w <= 2 * band || h <= 2 * band) {
    copyRows(src, dst, 0, h, 0, w);
    return;
  }
  copyRows(src, dst, 0, band, 0, w);
  copyRows(src, dst, h - band, h, 0, w);
  copyRows(src, dst, band, h - band, 0, band);
  copyRows(src, dst, band, h - band, w - band, w);
}

// The interior (frame of 3 excluded) of dst: src smoothed vertically with ky and then
// horizontally with kx, a null kernel skipping its pass; `scratch` holds the vertical result.
void smoothInterior(const ImPlane<float>& src, ImPlane<float>& scratch, ImPlane<float>& dst, const float* kx,
                    const float* ky) {
  const int w = src.size.width, h = src.size.height;
  if (w <= 2 * kFrame || h <= 2 * kFrame) return;
  const ImPlane<float>* rows = &src;
  if (ky) {
    imaging::filterColumn(src.row(kFrame), src.step, scratch.row(kFrame), scratch.step, {w, h - 2 * kFrame}, ky, 7,
                          kFrame);
    rows = &scratch;
  }
  if (kx)
    imaging::filterRow(rows->row(kFrame) + kFrame, rows->step, dst.row(kFrame) + kFrame, dst.step,
                       {w - 2 * kFrame, h - 2 * kFrame}, kx, 7, kFrame);
  else
    copyRows(*rows, dst, kFrame, h - kFrame, kFrame, w - kFrame);
}

// reallocPlane that also repairs a record left with a size but no block by an earlier failed
// allocation (reallocPlane alone would keep it, as its size already matches).
void ensurePlane(ImPlane<float>& p, int w, int h) {
  if (!p.data) p.size = ImSize();
  reallocPlane(p, w, h);
}

}  // namespace

EnhEdge::EnhEdge(float sx, float sy, float e, double scx, double scy)
    : sigmaX(sx), sigmaY(sy), eps(e < 1e-5f ? 1e-5f : e), scaleX(scx), scaleY(scy) {}

EnhEdge::~EnhEdge() {
  freePlane(&ratioPlane);
  freePlane(&detailPlane);
  freePlane(&basePlane);
}

int EnhEdge::combine(ImPlane<float>& out) {
  ensurePlane(out, width, height);
  const bool clampGain = limit < 99.f;
  for (int y = 0; y < height; ++y) {
    const float* r = ratioPlane.row(y);
    const float* d = detailPlane.row(y);
    const float* b = basePlane.row(y);
    float* o = out.row(y);
    for (int x = 0; x < width; ++x) {
      float t = gain * r[x];
      if (clampGain) t = std::min(t, limit);
      o[x] = (t + offset) * d[x] + b[x];
    }
  }
  return 1;
}

int EnhEdge::enhance(const ImPlane<float>& in, ImPlane<float>& out) {
  const bool resize = std::abs(scaleX - 1.0) > 1e-4 || std::abs(scaleY - 1.0) > 1e-4;
  int w = in.size.width, h = in.size.height;
  if (resize) {
    const double fw = std::trunc(in.size.width * scaleX), fh = std::trunc(in.size.height * scaleY);
    if (!(fw >= 0 && fw <= INT_MAX && fh >= 0 && fh <= INT_MAX)) return 0;
    w = static_cast<int>(fw);
    h = static_cast<int>(fh);
  }
  ImPlane<float> t, dil, ero, grad;
  PlaneRelease<ImPlane<float>> relT(t), relD(dil), relE(ero), relG(grad);
  allocPlane(t, w, h);
  if (w > 0 && h > 0) {
    if (resize)
      imaging::resizeCubic32fC1(in.data, in.step, toSize(in.size), t.data, t.step, {w, h}, scaleX, scaleY);
    else
      copyRows(in, t, 0, h, 0, w);
  }
  allocPlane(dil, w, h);
  allocPlane(ero, w, h);
  allocPlane(grad, w, h);
  ensurePlane(out, w, h);
  ensurePlane(basePlane, w, h);
  ensurePlane(detailPlane, w, h);
  ensurePlane(ratioPlane, w, h);
  width = w;
  height = h;
  if (w == 0 || h == 0) return 1;

  // Base and detail.
  const float* ky = static_cast<double>(sigmaY) > 0.4 ? gauss7KernelForSigma(sigmaY) : nullptr;
  const float* kx = static_cast<double>(sigmaX) > 0.4 ? gauss7KernelForSigma(sigmaX) : nullptr;
  smoothInterior(t, out, basePlane, kx, ky);
  copyFrame(t, basePlane, kFrame);
  for (int y = 0; y < h; ++y) {
    const float* s = t.row(y);
    const float* b = basePlane.row(y);
    float* d = detailPlane.row(y);
    for (int x = 0; x < w; ++x) d[x] = s[x] - b[x];
  }

  // Morphological gradient, smoothed at twice the sigmas; its frame stays unsmoothed.
  if (w > 2 && h > 2) {
    imaging::dilate3x3(t.row(1) + 1, t.step, dil.row(1) + 1, dil.step, {w - 2, h - 2});
    imaging::erode3x3(t.row(1) + 1, t.step, ero.row(1) + 1, ero.step, {w - 2, h - 2});
  }
  copyFrame(t, dil, 1);
  copyFrame(t, ero, 1);
  for (int y = 0; y < h; ++y) {
    const float* a = dil.row(y);
    const float* b = ero.row(y);
    float* g = grad.row(y);
    for (int x = 0; x < w; ++x) g[x] = a[x] - b[x];
  }
  smoothInterior(grad, out, grad, gauss7KernelForSigma(2 * sigmaX), gauss7KernelForSigma(2 * sigmaY));

  // Position inside the transition. A zero denominator (flat area with eps set to 0) gives
  // ratio 0 instead of 0 / 0.
  for (int y = 0; y < h; ++y) {
    const float* s = t.row(y);
    const float* a = dil.row(y);
    const float* b = ero.row(y);
    const float* g = grad.row(y);
    float* r = ratioPlane.row(y);
    for (int x = 0; x < w; ++x) {
      const float up = a[x] - s[x], down = s[x] - b[x];
      const float den = g[x] + eps;
      r[x] = den != 0.f ? std::min(up, down) / den : 0.f;
    }
  }
  return combine(out);
}
