// Guided 2x upsampling shared by the float, 8-bit and 16-bit forms: every new sample is the
// weighted mean of its four nearest known samples, the weights falling with the summed
// absolute guide difference between the new sample's position and each neighbour's.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/core.h"
#include "ovutils/containers/ovimg.h"

namespace upsample2x {

template <class T>
using Img = IMG<T, 1>;

template <class T>
T* rowOf(const Img<T>& img, int y) {
  return img.roiRow(y);
}

// out(2x + ox, 2y + oy) = src(x, y) for x < nx, y < ny, where nx = min(outW / 2, srcW) less
// one when 2 (nx - 1) + ox reaches outW / 2 (and likewise for rows); `computedW` and
// `computedH` further bound the source area that holds results.
template <class T>
void place(const Img<T>& src, int srcW, int srcH, int computedW, int computedH, Img<T>& out, int ox, int oy) {
  const int halfW = out.roiWidth / 2, halfH = out.roiHeight / 2;
  int nx = std::min(halfW, srcW), ny = std::min(halfH, srcH);
  if (2 * (nx - 1) + ox >= halfW) --nx;
  if (2 * (ny - 1) + oy >= halfH) --ny;
  nx = std::min(nx, computedW);
  ny = std::min(ny, computedH);
  if (nx <= 0 || ny <= 0) return;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ny; ++y) {
    const T* s = rowOf(src, y);
    T* d = rowOf(out, 2 * y + oy) + ox;
    for (int x = 0; x < nx; ++x) d[2 * x] = s[x];
  }
}

struct Neighbour {
  int px, py, gx, gy;  // guide phase and its offset from the grid position
  int kind, vx, vy;    // value source (0 low, 1 diagonal result) and its offset
};

// The three passes: new-sample guide phase and offset, then four neighbours in order.
struct Pass {
  int px, py, gx, gy;
  Neighbour n[4];
  int ox, oy;  // placement offset
};

inline constexpr Pass kPasses[3] = {
    {1, 1, 0, 0, {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 1, 1}}, 1, 1},
    {1, 0, 0, 1, {{0, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 1, 0, 1, 1}, {1, 1, 0, 0, 1, 0, 0}, {1, 1, 0, 1, 1, 0, 1}}, 1, 2},
    {0, 1, 1, 0, {{0, 0, 1, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 1, 1}, {1, 1, 0, 0, 1, 0, 0}, {1, 1, 1, 0, 1, 1, 0}}, 2, 1},
};

// Policy: Diff is the summed-difference type, weigh(row of differences, row of float
// weights, n) fills the weights, store converts a normalised mean to T.
template <class T, class Policy>
int run(Img<T>* const* low, Img<T>* const* out, int n, Img<T>* const* guide, int nGuide, const Policy& policy) {
  if (nGuide > 4) return 0;
  nGuide = std::max(nGuide, 0);
  const int w = std::min(out[0]->roiWidth / 2, low[0]->roiWidth);
  const int h = std::min(out[0]->roiHeight / 2, low[0]->roiHeight);
  if (w < 1 || h < 1) return 1;
  using Work = std::unique_ptr<GIMG<float>>;
  using WorkT = std::unique_ptr<GIMG<T>>;
  // Released in reverse order of creation on every way out.
  Work sum(new GIMG<float>(w, h)), scratch(new GIMG<float>(w, h));
  std::vector<Work> acc;
  std::vector<WorkT> diag;
  for (int i = 0; i < n; ++i) {
    acc.emplace_back(new GIMG<float>(w, h));
    diag.emplace_back(new GIMG<T>(w, h));
  }
  std::vector<WorkT> phases;  // index (py * 2 + px) * nGuide + b
  for (int py = 0; py < 2; ++py)
    for (int px = 0; px < 2; ++px)
      for (int b = 0; b < nGuide; ++b) {
        phases.emplace_back(new GIMG<T>(w, h));
        Img<T>& g = *phases.back();
        const int gw = std::min(guide[b]->roiWidth / 2, w), gh = std::min(guide[b]->roiHeight / 2, h);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < h; ++y) {
          T* d = rowOf(g, y);
          std::fill(d, d + w, T(0));
          if (y >= gh) continue;
          const T* s = rowOf(*guide[b], 2 * y + py) + px;
          for (int x = 0; x < gw; ++x) d[x] = s[2 * x];
        }
      }
  policy.makeTable();
  std::unique_ptr<GIMG<typename Policy::Diff>> diff(new GIMG<typename Policy::Diff>(w, h));
  WorkT edge(new GIMG<T>(w, h));
  for (int i = 0; i < n; ++i) place(*low[i], low[i]->roiWidth, low[i]->roiHeight, w, h, *out[i], 0, 0);

  const int gw = w - 1, gh = h - 1;
  for (int p = 0; p < 3; ++p) {
    const Pass& pass = kPasses[p];
    // The edge passes read the diagonal results one row (column) further, which exist only
    // on the grid: they compute the positions whose neighbours are all there.
    const int cw = p == 2 ? gw - 1 : gw, ch = p == 1 ? gh - 1 : gh;
    for (int y = 0; y < ch; ++y) {
      float* s = rowOf(*sum, y);
      std::fill(s, s + cw, 0.f);
      for (int i = 0; i < n; ++i) std::fill(rowOf(*acc[i], y), rowOf(*acc[i], y) + cw, 0.f);
      for (const Neighbour& nb : pass.n) {
        typename Policy::Diff* d = rowOf(*diff, y);
        std::fill(d, d + cw, typename Policy::Diff(0));
        for (int b = 0; b < nGuide; ++b) {
          const T* a = rowOf(*phases[(pass.py * 2 + pass.px) * nGuide + b], y + pass.gy) + pass.gx;
          const T* c = rowOf(*phases[(nb.py * 2 + nb.px) * nGuide + b], y + nb.gy) + nb.gx;
          for (int x = 0; x < cw; ++x) d[x] = policy.addDiff(d[x], a[x], c[x]);
        }
        float* wt = rowOf(*scratch, y);
        policy.weigh(d, wt, cw);
        for (int x = 0; x < cw; ++x) s[x] += wt[x];
        for (int i = 0; i < n; ++i) {
          const T* v = nb.kind == 0 ? rowOf(*low[i], y + nb.vy) + nb.vx : rowOf(*diag[i], y + nb.vy) + nb.vx;
          float* a = rowOf(*acc[i], y);
          for (int x = 0; x < cw; ++x) a[x] += wt[x] * static_cast<float>(v[x]);
        }
      }
      float* q = rowOf(*scratch, y);
      for (int x = 0; x < cw; ++x) q[x] = 1.0f / s[x];
      for (int i = 0; i < n; ++i) {
        float* a = rowOf(*acc[i], y);
        for (int x = 0; x < cw; ++x) a[x] *= q[x];
      }
    }
    // The diagonal results stay for the edge passes; an edge result is placed at once.
    for (int i = 0; i < n; ++i) {
      Img<T>& res = p == 0 ? *diag[i] : *edge;
      for (int y = 0; y < ch; ++y) {
        const float* a = rowOf(*acc[i], y);
        T* r = rowOf(res, y);
        for (int x = 0; x < cw; ++x) r[x] = policy.store(a[x]);
      }
      place(res, gw, gh, cw, ch, *out[i], pass.ox, pass.oy);
    }
  }
  return 1;
}

// The 8- and 16-bit forms' weights: a table over the summed guide difference d (saturated
// at the type's maximum M) of M * exp(-d / (2 sigma)), truncated, with values under 1.4 raised
// to 1; the 16-bit table also ends in 1.
template <class T>
struct TablePolicy {
  using Diff = T;
  static constexpr int kMax = std::numeric_limits<T>::max();
  float sigma;
  GIMG<T>* table;

  void makeTable() const {
    T* t = table->roiRow(0);
#pragma omp parallel for schedule(static)
    for (int d = 0; d <= kMax; ++d) {
      double v = static_cast<double>(kMax) * std::exp((d / static_cast<double>(sigma)) * -0.5);
      if (v < 1.4) v = 1.0;
      t[d] = static_cast<T>(v);
    }
    if constexpr (kMax == 65535) t[kMax] = 1;
  }
  T addDiff(T acc, T a, T b) const { return static_cast<T>(std::min(kMax, acc + std::abs(a - b))); }
  void weigh(const T* d, float* w, int n) const {
    const T* t = table->roiRow(0);
    for (int x = 0; x < n; ++x) w[x] = t[d[x]];
  }
  T store(float v) const { return imaging::SatRound<T>()(v); }
};

}  // namespace upsample2x
