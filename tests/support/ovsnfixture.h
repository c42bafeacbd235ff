// Inputs for the tests of the classic SUSAN filter: seeded random bytes and a brightness table
// of the filter's own that the test owns.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include "vxlib/smoothing/ovsnfilter.h"

using Bytes = std::vector<unsigned char>;

inline Bytes randomBytes(std::size_t n, unsigned seed, int lo = 0, int hi = 255) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  Bytes b(n);
  for (auto& v : b) v = static_cast<unsigned char>(d(rng));
  return b;
}

// A form-2 or form-6 table owned by the test.
struct Table {
  unsigned char* handle = nullptr;
  Table(int threshold, int form) { susan_brightnessLut(handle, threshold, form); }
  ~Table() { std::free(handle - 258); }
  int operator[](int k) const { return handle[k]; }
};
