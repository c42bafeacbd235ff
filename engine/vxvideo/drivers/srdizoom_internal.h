// Helpers shared by the units of the eight-frame pipeline.
#pragma once

#include <cstddef>
#include <memory>

#include "imaging/alloc.h"

namespace srdizoom {

struct BytesDeleter {
  void operator()(unsigned char* p) const { imaging::freeBytes(p); }
};
// A heap block released on every way out; null when the memory cannot be had.
using Bytes = std::unique_ptr<unsigned char[], BytesDeleter>;

inline Bytes allocBytes(std::size_t n) { return Bytes(imaging::allocBytes(n)); }

inline std::size_t planeBytes(int step, int height) {
  return static_cast<std::size_t>(step) * static_cast<std::size_t>(height);
}

// Per axis of a histogram region: sides of 33 or more skip 8 pixels at each end, shorter
// ones keep `shortLength` pixels from the start.
struct Span {
  int start;
  int length;
};
inline Span histogramSpan(int side, int shortLength) { return side >= 33 ? Span{8, side - 16} : Span{0, shortLength}; }

}  // namespace srdizoom
