// The engine tests' toolkit for strided images: a buffer whose rows are padded and whose
// region is framed by a margin that must come back untouched, seeded random fills, the
// rounding and saturation rules the primitives promise, and a report of the first pixel at
// which two images differ.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace imagecheck {

// Samples of w x h pixels of `channels` samples, inside a margin of `margin` pixels on every
// side and rows padded to a step that is not a multiple of the vector width. The margin is
// filled with a pattern that `marginUntouched` checks, so that a unit writing outside its
// region is caught.
template <class T>
class PaddedBuffer {
 public:
  PaddedBuffer(int w, int h, int channels = 1, int margin = 4)
      : w_(w),
        h_(h),
        channels_(channels),
        margin_(margin),
        rowElems_((static_cast<std::size_t>(w) + 2 * margin) * channels + 3),
        samples_(rowElems_ * (static_cast<std::size_t>(h) + 2 * margin)) {
    for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = pattern(i);
  }

  T* data() { return row(0); }
  const T* data() const { return row(0); }
  int step() const { return static_cast<int>(rowElems_ * sizeof(T)); }  // bytes
  int width() const { return w_; }
  int height() const { return h_; }
  int channels() const { return channels_; }
  T* row(int y) { return samples_.data() + index(0, y); }
  const T* row(int y) const { return samples_.data() + index(0, y); }
  T& at(int x, int y, int c = 0) { return samples_[index(x, y) + c]; }
  T at(int x, int y, int c = 0) const { return samples_[index(x, y) + c]; }

  // True when no sample outside the region has changed since construction.
  bool marginUntouched() const {
    for (std::size_t i = 0; i < samples_.size(); ++i)
      if (!inRegion(i)) {
        const T expected = pattern(i);
        if (std::memcmp(&samples_[i], &expected, sizeof(T)) != 0) return false;
      }
    return true;
  }

 private:
  std::size_t index(int x, int y) const {
    return (static_cast<std::size_t>(y) + margin_) * rowElems_ + (static_cast<std::size_t>(x) + margin_) * channels_;
  }
  bool inRegion(std::size_t i) const {
    const std::size_t y = i / rowElems_, e = i % rowElems_;
    const std::size_t x0 = static_cast<std::size_t>(margin_) * channels_;
    return y >= static_cast<std::size_t>(margin_) && y < static_cast<std::size_t>(margin_) + h_ && e >= x0 &&
           e < x0 + static_cast<std::size_t>(w_) * channels_;
  }
  static T pattern(std::size_t i) { return static_cast<T>(0x5A + (i % 7)); }

  int w_, h_, channels_, margin_;
  std::size_t rowElems_;
  std::vector<T> samples_;
};

// Uniform samples in [lo, hi] from a seeded generator, the same on every machine.
template <class T>
void fillRandom(T* data, int step, int rowElems, int h, double lo, double hi, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    T* r = reinterpret_cast<T*>(reinterpret_cast<char*>(data) + static_cast<std::ptrdiff_t>(y) * step);
    for (int x = 0; x < rowElems; ++x) {
      const double u = lo + (hi - lo) * (static_cast<double>(rng()) / 4294967295.0);
      r[x] = std::is_integral_v<T> ? static_cast<T>(std::floor(u + 0.5)) : static_cast<T>(u);
    }
  }
}
template <class T>
void fillRandom(PaddedBuffer<T>& b, double lo, double hi, unsigned seed) {
  fillRandom(b.data(), b.step(), b.width() * b.channels(), b.height(), lo, hi, seed);
}

// Uniform integers in [lo, hi] over the samples of a plane record (size, row()), row by row
// from the caller's generator.
template <class Plane>
void fillRandom(const Plane& p, std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x)
      p.row(y)[x] = static_cast<std::remove_reference_t<decltype(p.row(y)[x])>>(d(rng));
}

// Standard deviation of an image's samples (width, height, row()) inside a frame of `inset`.
template <class Img>
double deviation(const Img& img, int inset) {
  double s = 0, s2 = 0;
  int n = 0;
  for (int y = inset; y < img.height - inset; ++y)
    for (int x = inset; x < img.width - inset; ++x, ++n) {
      s += img.row(y)[x];
      s2 += static_cast<double>(img.row(y)[x]) * img.row(y)[x];
    }
  return std::sqrt(s2 / n - (s / n) * (s / n));
}

// The primitives' rule: round to nearest, halves to even, then saturate to T.
template <class T>
T saturateRound(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    const double r = std::nearbyint(v);  // the default rounding mode: halves to even
    if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
  }
}
// saturate(roundHalfEven(v * 2^-sf)), the integer primitives with a scale factor.
template <class T>
T saturateRoundScaled(double v, int sf) {
  return saturateRound<T>(std::ldexp(v, -sf));
}

// Empty when the w x h regions of `channels` samples are the same to the bit, else where they
// first differ and the two samples, for a failure message.
template <class T>
std::string firstDifference(const T* a, int aStep, const T* b, int bStep, int w, int h, int channels = 1) {
  for (int y = 0; y < h; ++y) {
    const T* ra = reinterpret_cast<const T*>(reinterpret_cast<const char*>(a) + static_cast<std::ptrdiff_t>(y) * aStep);
    const T* rb = reinterpret_cast<const T*>(reinterpret_cast<const char*>(b) + static_cast<std::ptrdiff_t>(y) * bStep);
    for (int i = 0; i < w * channels; ++i)
      if (std::memcmp(&ra[i], &rb[i], sizeof(T)) != 0) {
        std::ostringstream s;
        s << "first difference at x " << i / channels << ", y " << y;
        if (channels > 1) s << ", channel " << i % channels;
        s << ": " << +ra[i] << " against " << +rb[i];
        return s.str();
      }
  }
  return {};
}

}  // namespace imagecheck
