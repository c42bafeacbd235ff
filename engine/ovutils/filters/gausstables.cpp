/*
 * Builds square tables from a sampled two-dimensional Gaussian. Each builder allocates first, then
 * has fill call a per-element function over the columns in parallel; those functions hold copies
 * of the parameters and change no shared state, which the parallel loop needs. The finished table
 * belongs to the caller.
 */
#include "ovutils/filters/gausstables.h"

#include <cmath>
#include <cstddef>

#include "imaging/alloc.h"
#include "imaging/core.h"
#include "ovutils/containers/overrors.h"

namespace {

template <class T>
T* allocTable(int n) {
  if (n < 1) throw static_cast<int>(errSignalAlloc);
  // Widened before multiplying: n = 50000 already gives 2.5e9 elements, more than an int holds.
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  unsigned char* p = imaging::allocBytes(count * sizeof(T));
  if (!p) throw static_cast<int>(errSignalAlloc);
  return reinterpret_cast<T*>(p);
}

// expf(-0.5 d2 / s); the centre takes the limit 1 also when s is 0.
float gaussian(int i, int j, int n, float s) {
  const float m = 0.5f * static_cast<float>(n) - 0.5f;
  const float di = static_cast<float>(i) - m, dj = static_cast<float>(j) - m;
  const float d2 = di * di + dj * dj;
  return d2 == 0.0f ? 1.0f : std::exp(-0.5f * d2 / s);
}

// Fills the table column by column, one column per loop iteration.
template <class T, class Value>
void fill(T* table, int n, Value value) {
#pragma omp parallel for schedule(static)
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) table[static_cast<std::size_t>(i) * n + j] = value(i, j);
}

}  // namespace

int* creatGaussianMorph_32s(float s, int n, float scale) {
  int* table = allocTable<int>(n);
  // For n = 3, s = 1 and scale 10 a corner has d2 = 2, so (0.3679 - 1) * 10 = -6.3 is stored as
  // -6.
  fill(table, n,
       [=](int i, int j) { return imaging::saturate<int>(std::trunc((gaussian(i, j, n, s) - 1.0f) * scale)); });
  return table;
}

unsigned char* creatGaussian2D_8u(float s, int n) {
  unsigned char* table = allocTable<unsigned char>(n);
  fill(table, n, [=](int i, int j) {
    const float v = static_cast<float>(255.0 * static_cast<double>(gaussian(i, j, n, s)));
    return imaging::saturate<unsigned char>(std::trunc(v));
  });
  return table;
}
