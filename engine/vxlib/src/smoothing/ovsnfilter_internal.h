// What the SUSAN sources share: owned work buffers that raise the unit's allocation code,
// the brightness table and spatial mask builders, and the 37-pixel circular USAN mask.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "ovutils/containers/overrors.h"

namespace ovsn {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Buffer = std::unique_ptr<T[], FreeDeleter>;

// count elements of T from the heap, or the int errSusanAlloc; a count whose byte size
// overflows is a failed allocation too.
template <class T>
Buffer<T> allocBuffer(std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw static_cast<int>(errSusanAlloc);
  T* p = static_cast<T*>(std::malloc(count ? count * sizeof(T) : 1));
  if (!p) throw static_cast<int>(errSusanAlloc);
  return Buffer<T>(p);
}

// width * height * channels, or the int errSusanAlloc when it does not fit a size_t.
std::size_t imageBytes(int width, int height, int channels);

inline constexpr int kTableBytes = 516;
inline constexpr int kTableCentre = 258;

// A brightness table owned for one call; `handle` points at the entry of difference 0.
class BrightnessTable {
 public:
  // Builds the 513 entries serially, or in a parallel loop with a static schedule.
  BrightnessTable(int threshold, int form, bool parallel);
  const unsigned char* handle() const { return buffer_.get() + kTableCentre; }

 private:
  Buffer<unsigned char> buffer_;
};

// The entry of difference k for the threshold; form 6 or any other (form 2).
unsigned char brightnessEntry(int k, int threshold, int form);
// Writes the 513 entries around handle.
void fillBrightnessTable(unsigned char* handle, int threshold, int form, bool parallel);

// The spatial weight of offset (i, j): trunc(100 * double(expf(float(i*i + j*j) / -(s*s)))).
unsigned char spatialWeight(int i, int j, float sigma);
// (2r + 1)^2 weights, row-major, every `stride`-th byte from `dst` (for interleaved masks).
void fillSpatialMask(unsigned char* dst, int r, float sigma, int stride);

// Largest radius over sigmas by the parallel maximum; raised to at least 0.
int parallelMaxRadius(const float* sigmas, int count);

// The 37-pixel circular mask: rows -3..3 spanning columns -kUsanHalf[row + 3]..kUsanHalf[row + 3].
inline constexpr int kUsanHalf[7] = {1, 2, 3, 3, 3, 2, 1};

// The USAN value n = 100 + the table entries of the 36 non-centre mask pixels around p, in a
// packed image with the given row step.
inline int usan37(const unsigned char* p, std::ptrdiff_t step, const unsigned char* table) {
  const int ctr = *p;
  int n = 100;
  for (int dy = -3; dy <= 3; ++dy) {
    const unsigned char* row = p + dy * step;
    const int h = kUsanHalf[dy + 3];
    for (int dx = -h; dx <= h; ++dx) n += table[ctr - row[dx]];
  }
  return n - table[0];  // the centre was summed as table[0]; it stands in as the constant 100
}

// The USAN value of the eight neighbours: 100 + their entries.
inline int usan3x3(const unsigned char* p, std::ptrdiff_t step, const unsigned char* table) {
  const int ctr = *p;
  int n = 100;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dy || dx) n += table[ctr - p[dy * step + dx]];
  return n;
}

// First and second moments of the USAN (centre excluded).
struct UsanMoments {
  int x = 0, y = 0, xx = 0, yy = 0, xy = 0;
  void add(int dx, int dy, int w) {
    x += dx * w;
    y += dy * w;
    xx += dx * dx * w;
    yy += dy * dy * w;
    xy += dx * dy * w;
  }
};

inline UsanMoments moments3x3(const unsigned char* p, std::ptrdiff_t step, const unsigned char* table) {
  UsanMoments m;
  const int ctr = *p;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dy || dx) m.add(dx, dy, table[ctr - p[dy * step + dx]]);
  return m;
}

inline UsanMoments moments37(const unsigned char* p, std::ptrdiff_t step, const unsigned char* table) {
  UsanMoments m;
  const int ctr = *p;
  for (int dy = -3; dy <= 3; ++dy) {
    const int h = kUsanHalf[dy + 3];
    for (int dx = -h; dx <= h; ++dx)
      if (dy || dx) m.add(dx, dy, table[ctr - p[dy * step + dx]]);
  }
  return m;
}

}  // namespace ovsn
