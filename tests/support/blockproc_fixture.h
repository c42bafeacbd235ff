// Test images for the block processors: interleaved RGB host images and signed 16-bit planes
// with padded rows, filled with reproducible random samples.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "ovutils/containers/hostimage.h"

// A small fast generator: test images reach six million pixels.
inline std::uint64_t splitMix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct RgbImage {
  int type, w, h, stride;
  std::vector<unsigned char> bytes;
  RgbImage(int t, int w_, int h_) : type(t), w(w_), h(h_), stride(w_ * bytesPerPixel(t) + 10), bytes(stride * h_) {}
  unsigned char* data() { return bytes.data(); }
  unsigned at(int x, int y, int c) const {
    const unsigned char* p = &bytes[static_cast<std::size_t>(y) * stride];
    if (type == 1) return p[x * 3 + c];
    unsigned short v;
    std::memcpy(&v, p + (x * 3 + c) * 2, 2);
    return v;
  }
  void set(int x, int y, int c, unsigned v) {
    unsigned char* p = &bytes[static_cast<std::size_t>(y) * stride];
    if (type == 1) {
      p[x * 3 + c] = static_cast<unsigned char>(v);
    } else {
      const unsigned short u = static_cast<unsigned short>(v);
      std::memcpy(p + (x * 3 + c) * 2, &u, 2);
    }
  }
  // Samples over the whole host range: 0..255, or 0..32768 for 16-bit.
  void randomise(unsigned seed) {
    std::uint64_t state = seed;
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * 3; ++i) {
        const std::uint64_t r = splitMix(state);
        set(i / 3, y, i % 3, type == 1 ? static_cast<unsigned>(r & 255) : static_cast<unsigned>(r % 32769));
      }
  }
  // Compares the pixels only, not the row padding.
  bool samePixels(const RgbImage& o) const {
    const std::size_t row = static_cast<std::size_t>(w) * bytesPerPixel(type);
    for (int y = 0; y < h; ++y)
      if (std::memcmp(&bytes[y * static_cast<std::size_t>(stride)], &o.bytes[y * static_cast<std::size_t>(o.stride)],
                      row) != 0)
        return false;
    return true;
  }
};

struct Plane16s {
  int w, h, stride;  // stride in bytes
  std::vector<short> v;
  Plane16s(int w_, int h_, short fill = 0) : w(w_), h(h_), stride((w_ + 3) * 2), v((w_ + 3) * h_, fill) {}
  short* data() { return v.data(); }
  short& at(int x, int y) { return v[static_cast<std::size_t>(y) * (w + 3) + x]; }
  short at(int x, int y) const { return v[static_cast<std::size_t>(y) * (w + 3) + x]; }
  void randomise(unsigned seed, int lo, int hi) {
    std::uint64_t state = seed;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = static_cast<short>(lo + static_cast<int>(splitMix(state) % (hi - lo + 1)));
  }
};
