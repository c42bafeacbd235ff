// Planes for the non-local-means tests: synthetic scenes, Gaussian noise and comparisons.
#pragma once

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ovutils/containers/ovimg.h"

namespace nltest {

using Plane = std::unique_ptr<GIMG<float>>;

template <class F>
Plane makePlane(int w, int h, F&& value) {
  Plane p = std::make_unique<GIMG<float>>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p->row(y)[x] = static_cast<float>(value(x, y));
  return p;
}

inline Plane randomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0, 1);
  return makePlane(w, h, [&](int, int) { return d(rng); });
}

// Smooth shading, flat patches with sharp edges, a disc and a fine stripe texture in [0.1, 0.9].
inline Plane cleanScene(int w, int h) {
  return makePlane(w, h, [&](int x, int y) {
    double v = 0.3 + 0.25 * x / w + 0.15 * y / h;
    if (x > w / 8 && x < w / 2 && y > h / 6 && y < h / 3) v += 0.35;
    const double dx = x - 0.7 * w, dy = y - 0.65 * h;
    if (dx * dx + dy * dy < 0.04 * w * h) v -= 0.25;
    if (y > 0.75 * h) v += 0.1 * std::sin(0.9 * x);
    return v;
  });
}

inline Plane noisyCopy(const GIMG<float>& clean, float sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0, sigma);
  return makePlane(clean.width, clean.height, [&](int x, int y) { return clean.row(y)[x] + d(rng); });
}

inline double rmsDiff(const GIMG<float>& a, const GIMG<float>& b) {
  double s = 0;
  for (int y = 0; y < a.roiHeight; ++y)
    for (int x = 0; x < a.roiWidth; ++x) {
      const double d = static_cast<double>(a.roiRow(y)[x]) - b.roiRow(y)[x];
      s += d * d;
    }
  return std::sqrt(s / (static_cast<double>(a.roiWidth) * a.roiHeight));
}

// Every sample of the full image, padding excluded, for untouched-checks.
inline std::vector<float> samples(const GIMG<float>& p) {
  std::vector<float> v;
  for (int y = 0; y < p.height; ++y) v.insert(v.end(), p.row(y), p.row(y) + p.width);
  return v;
}

}  // namespace nltest
