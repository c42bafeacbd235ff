/*
 * Forward and inverse wavelet steps that work strip by strip, so a small scratch buffer serves any
 * image width. An init call copies both filters into a heap block behind a spec, a size query
 * tells how large the scratch must be, and the matching free releases the block. wtFwd filters
 * horizontally into the scratch and then vertically into the bands; wtInv goes vertically first. A
 * transform only reads the spec but overwrites the scratch for each strip, so concurrent calls may
 * share a spec but not a buffer.
 */
#include "imaging/wavelet.h"

#include <cstring>
#include <new>

#include "imaging/alloc.h"

namespace imaging {
namespace {

// Output columns handled at once: the work buffer holds one strip of this width, so its
// size depends on the filters only.
constexpr int kStrip = 32;

// Halves rounding down, where plain division rounds toward zero: -3 gives -((1 + 3) / 2) = -2, not
// -1.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// Index 0 is the lowpass filter, 1 the highpass filter.
struct WTFilters {
  int len[2];
  int anchor[2];
  const float* taps[2];

  // The last tap reads at anchor - len + 1 and tap 0 at anchor. Lengths 4 and 2 with anchors 1 and
  // 0 give offMin() = min(-2, -1) = -2 and offMax() = 1.
  int offMin() const { return std::min(anchor[0] - len[0] + 1, anchor[1] - len[1] + 1); }
  int offMax() const { return std::max(anchor[0], anchor[1]); }
};

// The spec, the lowpass taps and the highpass taps share one allocation, so the caller's arrays
// may go away after the call and a single free releases everything.
template <class Spec>
Status initAlloc(Spec** spec, const float* tapsLow, int lenLow, int anchorLow, const float* tapsHigh, int lenHigh,
                 int anchorHigh) {
  if (!spec || !tapsLow || !tapsHigh) return errNullPtr;
  *spec = nullptr;
  // *spec is already null here, so each failure from this point on leaves the caller with a null
  // spec.
  if (lenLow < 1 || lenHigh < 1 || anchorLow < 0 || anchorLow >= lenLow || anchorHigh < 0 || anchorHigh >= lenHigh)
    return errBadArg;
  unsigned char* block =
      allocBytes(sizeof(Spec) + sizeof(float) * (static_cast<std::size_t>(lenLow) + static_cast<std::size_t>(lenHigh)));
  if (!block) return errMemAlloc;
  // The taps start right behind the struct, whose pointer members keep its size a multiple of the
  // alignment of float.
  float* lo = reinterpret_cast<float*>(block + sizeof(Spec));
  float* hi = lo + lenLow;
  std::memcpy(lo, tapsLow, sizeof(float) * static_cast<std::size_t>(lenLow));
  std::memcpy(hi, tapsHigh, sizeof(float) * static_cast<std::size_t>(lenHigh));
  *spec = new (block) Spec{WTFilters{{lenLow, lenHigh}, {anchorLow, anchorHigh}, {lo, hi}}};
  return ok;
}

template <class Spec>
void freeSpec(Spec* spec) {
  if (!spec) return;
  // The object was built by placement new in a raw block, so it is destroyed by hand before the
  // bytes are released.
  spec->~Spec();
  freeBytes(reinterpret_cast<unsigned char*>(spec));
}

}  // namespace

struct WTFwdSpec {
  WTFilters f;
  // Horizontally filtered source rows of one strip, lowpass then highpass.
  int rows() const { return f.offMax() - f.offMin() + 1; }
  // Two stacks, one for each horizontal filter. With offsets -2..1 there are 4 rows, so 2 * 4 * 32
  // = 256 floats.
  int bufferFloats() const { return 2 * rows() * kStrip; }
};

struct WTInvSpec {
  WTFilters f;
  // Vertically synthesised band columns of one strip, for the horizontal lowpass and highpass.
  int columns() const { return (kStrip + f.offMax() - f.offMin()) / 2 + 2; }
  // columns() is an upper bound for the cCount of wtInv: offsets -2..1 give 35 / 2 + 2 = 19, while
  // the strip at x0 = 0 uses 18.
  int bufferFloats() const { return 2 * columns(); }
};

Status wtFwdInitAlloc(WTFwdSpec** spec, const float* tapsLow, int lenLow, int anchorLow, const float* tapsHigh,
                      int lenHigh, int anchorHigh) {
  return initAlloc(spec, tapsLow, lenLow, anchorLow, tapsHigh, lenHigh, anchorHigh);
}

Status wtInvInitAlloc(WTInvSpec** spec, const float* tapsLow, int lenLow, int anchorLow, const float* tapsHigh,
                      int lenHigh, int anchorHigh) {
  return initAlloc(spec, tapsLow, lenLow, anchorLow, tapsHigh, lenHigh, anchorHigh);
}

Status wtFwdGetBufSize(const WTFwdSpec* spec, int* size) {
  if (!spec || !size) return errNullPtr;
  *size = spec->bufferFloats() * static_cast<int>(sizeof(float));
  return ok;
}

Status wtInvGetBufSize(const WTInvSpec* spec, int* size) {
  if (!spec || !size) return errNullPtr;
  *size = spec->bufferFloats() * static_cast<int>(sizeof(float));
  return ok;
}

void wtFwdFree(WTFwdSpec* spec) { freeSpec(spec); }
void wtInvFree(WTInvSpec* spec) { freeSpec(spec); }

Status wtFwd(const float* src, int srcStep, float* approx, int approxStep, float* detailX, int detailXStep,
             float* detailY, int detailYStep, float* detailXY, int detailXYStep, Size bandRoi, const WTFwdSpec* spec,
             unsigned char* buffer) {
  if (!spec || !buffer) return errNullPtr;
  const int w = bandRoi.width, h = bandRoi.height;
  if (Status s = checkRegion(src, srcStep, Size{2 * w, 2 * h}, 2 * w); s != ok) return s;
  float* out[2][2] = {{approx, detailX}, {detailY, detailXY}};  // [horizontal][vertical]
  const int steps[2][2] = {{approxStep, detailXStep}, {detailYStep, detailXYStep}};
  // All four bands are checked before the first write, so a refused band leaves the others
  // untouched.
  for (int hf = 0; hf < 2; ++hf)
    for (int vf = 0; vf < 2; ++vf)
      if (Status s = checkRegion(out[hf][vf], steps[hf][vf], bandRoi, w); s != ok) return s;

  const WTFilters& f = spec->f;
  const int R = spec->rows();
  // The buffer must be aligned for float and hold bufferFloats() of them; its size cannot be
  // checked here.
  float* rowsOf[2] = {reinterpret_cast<float*>(buffer), reinterpret_cast<float*>(buffer) + R * kStrip};
  for (int y = 0; y < h; ++y) {
    // Slot r of a stack holds source row rBase + r, so with offMin() = -2 output row 0 has rows
    // -2..1 in slots 0..3. The stacks are refilled for each strip and each output row.
    const int rBase = 2 * y + f.offMin();
    for (int x0 = 0; x0 < w; x0 += kStrip) {
      const int n = std::min(kStrip, w - x0);
      for (int r = 0; r < R; ++r) {
        const float* s = rowAt(src, srcStep, rBase + r);
        for (int hf = 0; hf < 2; ++hf) {
          float* d = rowsOf[hf] + r * kStrip;
          for (int j = 0; j < n; ++j) {
            // p stands on the sample under tap 0, and later taps step backwards from it, as a
            // convolution does.
            const float* p = s + 2 * (x0 + j) + f.anchor[hf];
            float acc = 0.0f;
            for (int v = 0; v < f.len[hf]; ++v) acc += f.taps[hf][v] * p[-v];
            d[j] = acc;
          }
        }
      }
      // Each horizontal result feeds two bands, one for each vertical filter.
      for (int hf = 0; hf < 2; ++hf)
        for (int vf = 0; vf < 2; ++vf) {
          float* d = rowAt(out[hf][vf], steps[hf][vf], y) + x0;
          for (int j = 0; j < n; ++j) d[j] = 0.0f;
          for (int u = 0; u < f.len[vf]; ++u) {
            const float c = f.taps[vf][u];
            // The slot reduces to anchor - u - offMin(), which stays in 0..R-1 because the offsets
            // bound both filters. With anchor 1 and offMin() = -2, tap 0 reads slot 3 and tap 3
            // slot 0.
            const float* s = rowsOf[hf] + (2 * y + f.anchor[vf] - u - rBase) * kStrip;
            for (int j = 0; j < n; ++j) d[j] += c * s[j];
          }
        }
    }
  }
  return ok;
}

Status wtInv(const float* approx, int approxStep, const float* detailX, int detailXStep, const float* detailY,
             int detailYStep, const float* detailXY, int detailXYStep, Size bandRoi, float* dst, int dstStep,
             const WTInvSpec* spec, unsigned char* buffer) {
  if (!spec || !buffer) return errNullPtr;
  const int w = bandRoi.width, h = bandRoi.height;
  const float* in[2][2] = {{approx, detailX}, {detailY, detailXY}};  // [horizontal][vertical]
  const int steps[2][2] = {{approxStep, detailXStep}, {detailYStep, detailXYStep}};
  for (int hf = 0; hf < 2; ++hf)
    for (int vf = 0; vf < 2; ++vf)
      if (Status s = checkRegion(in[hf][vf], steps[hf][vf], bandRoi, w); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, Size{2 * w, 2 * h}, 2 * w); s != ok) return s;

  const WTFilters& f = spec->f;
  const int C = spec->columns();
  float* colsOf[2] = {reinterpret_cast<float*>(buffer), reinterpret_cast<float*>(buffer) + C};
  for (int y = 0; y < 2 * h; ++y) {
    float* d = rowAt(dst, dstStep, y);
    for (int x0 = 0; x0 < 2 * w; x0 += kStrip) {
      const int n = std::min(kStrip, 2 * w - x0);
      // cMin is the band column kept at index 0 of colsOf. With x0 = 0, n = 32 and offsets -2..1
      // the range is -1..16, so cCount is 18.
      const int cMin = floorHalf(x0 + f.offMin());
      const int cCount = floorHalf(x0 + n - 1 + f.offMax()) - cMin + 1;
      for (int hf = 0; hf < 2; ++hf) {
        float* col = colsOf[hf];
        for (int c = 0; c < cCount; ++c) col[c] = 0.0f;
        // Both vertical filters add into the same columns, so the two bands of one horizontal
        // filter are merged before the horizontal pass.
        for (int vf = 0; vf < 2; ++vf)
          for (int u = 0; u < f.len[vf]; ++u) {
            const int t = y + f.anchor[vf] - u;
            // Odd positions are the gaps between upsampled band samples and contribute nothing.
            // Past this test t / 2 is exact, for negative t too.
            if (t & 1) continue;
            const float g = f.taps[vf][u];
            const float* s = rowAt(in[hf][vf], steps[hf][vf], t / 2) + cMin;
            for (int c = 0; c < cCount; ++c) col[c] += g * s[c];
          }
      }
      for (int j = 0; j < n; ++j) {
        const int x = x0 + j;
        float acc = 0.0f;
        for (int hf = 0; hf < 2; ++hf)
          for (int v = 0; v < f.len[hf]; ++v) {
            const int t = x + f.anchor[hf] - v;
            if (t & 1) continue;
            // Subtracting cMin turns a band column into a buffer index: x = 0 with anchor 1 and v
            // = 3 gives t = -2, column -1, index 0.
            acc += f.taps[hf][v] * colsOf[hf][t / 2 - cMin];
          }
        d[x] = acc;
      }
    }
  }
  return ok;
}

}  // namespace imaging
