// HLS in double precision by the textbook formulas, hue in turns in [0, 1): the reference
// the tone tests compare with.
#pragma once

#include <algorithm>
#include <cmath>

inline void refRgbToHls(double r, double g, double b, double hls[3]) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  if (d > 0) {
    s = l <= 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    h = r == mx ? (g - b) / d : g == mx ? 2 + (b - r) / d : 4 + (r - g) / d;
    h /= 6;
    if (h < 0) h += 1;
  }
  hls[0] = h;
  hls[1] = l;
  hls[2] = s;
}

inline void refHlsToRgb(double h, double l, double s, double rgb[3]) {
  const double q = l <= 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  auto channel = [&](double t) {
    t -= std::floor(t);
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  rgb[0] = channel(h + 1.0 / 3);
  rgb[1] = channel(h);
  rgb[2] = channel(h - 1.0 / 3);
}
