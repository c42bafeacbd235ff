// Scene images as the frame layouts of the video drivers (four-byte pixels with the colour at a
// chosen byte, packed three-byte RGB, single planes), and the luma of such frames measured
// against a known truth.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "videoscene.h"

namespace frames {

inline unsigned char saturate(double v) {
  return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Studio-range BT.601 YCbCr of a scene pixel as R, G, B.
inline void toRgb(const scene::Image& im, int x, int y, unsigned char rgb[3]) {
  const double Y = 1.164 * (im.p[0].at(x, y) - 16), cb = im.p[1].at(x, y) - 128, cr = im.p[2].at(x, y) - 128;
  rgb[0] = saturate(Y + 1.596 * cr);
  rgb[1] = saturate(Y - 0.813 * cr - 0.392 * cb);
  rgb[2] = saturate(Y + 2.017 * cb);
}

// Pixels of `bytes` bytes (3: packed RGB rows; 4: four-byte pixels with R, G, B from byte
// `colourByte` and `filler` in the other byte).
inline std::vector<unsigned char> pixels(const scene::Image& im, int bytes, int colourByte = 0,
                                         unsigned char filler = 200) {
  std::vector<unsigned char> out(static_cast<size_t>(bytes) * im.width() * im.height(), filler);
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x)
      toRgb(im, x, y, &out[(static_cast<size_t>(y) * im.width() + x) * bytes + colourByte]);
  return out;
}

// A window of frames in one layout, with the pointer and step arrays the drivers take.
struct Window {
  std::vector<std::vector<unsigned char>> data;
  std::vector<unsigned char*> ptrs;
  std::vector<int> steps;
  Window(const std::vector<scene::Image>& images, int bytes, int colourByte = 0) {
    for (const auto& im : images) {
      data.push_back(pixels(im, bytes, colourByte));
      steps.push_back(bytes * im.width());
    }
    for (auto& d : data) ptrs.push_back(d.data());
  }
};

// Studio-range luma (unrounded) of the pixel of `bytes` bytes at `p`, colour from byte
// `colourByte`.
inline double luma(const unsigned char* p) { return 16 + 0.257 * p[0] + 0.504 * p[1] + 0.098 * p[2]; }

// PSNR in dB of the luma of a frame of w x h pixels (`bytes` bytes each, row step `step`, colour
// at `colourByte`) against the scene image `truth` (of at least that size) passed through the
// same RGB conversion, over the frame inset by `margin` and without its last `skipLast` rows
// and columns.
inline double lumaPsnr(const unsigned char* frame, int step, int bytes, int colourByte, const scene::Image& truth,
                       int w, int h, int margin, int skipLast = 0) {
  double se = 0;
  long long n = 0;
  for (int y = margin; y < h - margin - skipLast; ++y)
    for (int x = margin; x < w - margin - skipLast; ++x) {
      unsigned char t[3];
      toRgb(truth, x, y, t);
      const double d =
          luma(frame + static_cast<size_t>(y) * step + static_cast<size_t>(x) * bytes + colourByte) - luma(t);
      se += d * d;
      ++n;
    }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / se);
}

// Mean absolute luma difference between the on-grid samples of a frame enlarged `scale` times
// (pixel (scale x, scale y), `bytes` bytes each, colour at `colourByte`) and the source pixels
// (x, y), over the source inset by `margin`.
inline double onGridLumaError(const unsigned char* frame, int step, int bytes, int colourByte,
                              const scene::Image& source, int scale, int margin) {
  double sum = 0;
  long long n = 0;
  for (int y = margin; y < source.height() - margin; ++y)
    for (int x = margin; x < source.width() - margin; ++x) {
      unsigned char t[3];
      toRgb(source, x, y, t);
      const unsigned char* p =
          frame + static_cast<size_t>(scale * y) * step + static_cast<size_t>(scale * x) * bytes + colourByte;
      sum += std::abs(luma(p) - luma(t));
      ++n;
    }
  return n ? sum / n : 0;
}

}  // namespace frames
