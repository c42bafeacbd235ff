/*
 * Restores a blurred float plane by repeated ratio-and-correct passes, using work planes that a
 * state object keeps between calls. deconvLRInit checks the sizes and allocates everything,
 * deconvLR then runs on that state as often as wanted, and deconvLRFree ends it. Each iteration
 * reads u to fill q, then reads q to scale u in place, and the margin of the plane just written is
 * refreshed before that plane is read. Calls on one state share u, q and the row of sums, so they
 * must not run at the same time.
 */
#include "imaging/deconv.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/border.h"
#include "imaging/copy.h"

namespace imaging {

struct DeconvLRState {
  std::vector<float> kernel;
  int n = 0;
  int r = 0;     // margin on every side of the padded planes
  int maxW = 0;  // largest image region the planes hold
  int maxH = 0;
  float threshold = 0.0f;
  float* u = nullptr;  // the estimate, padded
  float* q = nullptr;  // the ratio plane, padded
  int step = 0;        // of both padded planes, in bytes
  std::vector<float> row;

  // Also runs for a half-built state, when deconvLRInit gives up with one or both planes still
  // null.
  ~DeconvLRState() {
    freeImage(u);
    freeImage(q);
  }
};

namespace {

// acc[x] = sum over taps of k[j][i] * p(x + sx * (i - r), y + sx * (j - r)) for x in 0..w-1,
// where `centre` points at the padded plane's sample for (0, y). sx = -1 convolves with k,
// +1 correlates.
void filterRowInto(float* acc, const float* centre, int step, int w, const float* k, int n, int r, int sx) {
  std::fill_n(acc, w, 0.0f);
  for (int j = 0; j < n; ++j) {
    // With n = 3, r = 1 and sx = -1, tap (0, 0) reads the sample at (x + 1, y + 1); with sx = 1 it
    // reads (x - 1, y - 1). An even n = 4 reaches 2 samples one way and 1 the other, within the
    // margin r = 2.
    const float* srow = rowAt(centre, step, sx * (j - r));
    for (int i = 0; i < n; ++i) {
      const float kv = k[j * n + i];
      const float* s = srow + sx * (i - r);
      for (int x = 0; x < w; ++x) acc[x] += kv * s[x];
    }
  }
}

}  // namespace

Status deconvLRInit(DeconvLRState** state, const float* kernel, int kernelSize, Size maxRoi, float threshold) {
  if (!state) return errNullPtr;
  *state = nullptr;
  if (!kernel) return errNullPtr;
  if (kernelSize < 1 || !(threshold >= 0.0f)) return errBadArg;
  if (maxRoi.width < kernelSize || maxRoi.height < kernelSize) return errSize;
  auto* s = new (std::nothrow) DeconvLRState;
  if (!s) return errMemAlloc;
  s->n = kernelSize;
  s->r = kernelSize / 2;
  // Takes the kernel margin off again: n = 4 and a width of 103 give maxW = 100, and r = 2 makes
  // the planes 104 wide. The size test above keeps both maxima at 1 or more.
  s->maxW = maxRoi.width - (kernelSize - 1);
  s->maxH = maxRoi.height - (kernelSize - 1);
  s->threshold = threshold;
  const long long padW = static_cast<long long>(s->maxW) + 2LL * s->r;
  const long long padH = static_cast<long long>(s->maxH) + 2LL * s->r;
  // A row's byte count has to fit the int step; when it does not, both planes stay null and the
  // test below reports errMemAlloc.
  if (padW * static_cast<long long>(sizeof(float)) <= 0x7fffffffLL && padH <= 0x7fffffffLL) {
    try {
      s->kernel.assign(kernel, kernel + static_cast<std::size_t>(kernelSize) * kernelSize);
      s->row.resize(static_cast<std::size_t>(s->maxW));
    } catch (const std::bad_alloc&) {
      delete s;
      return errMemAlloc;
    }
    const int bytes = static_cast<int>(padW * static_cast<long long>(sizeof(float)));
    s->u = static_cast<float*>(allocImage(bytes, static_cast<int>(padH), &s->step));
    s->q = static_cast<float*>(allocImage(bytes, static_cast<int>(padH), &s->step));
  }
  if (!s->u || !s->q) {
    delete s;
    return errMemAlloc;
  }
  *state = s;
  return ok;
}

Status deconvLR(const float* src, int srcStep, float* dst, int dstStep, Size roi, int iterations,
                DeconvLRState* state) {
  if (!state) return errNullPtr;
  if (Status s = checkRegion(src, srcStep, roi, roi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, roi.width); s != ok) return s;
  if (roi.width > state->maxW || roi.height > state->maxH) return errSize;
  const int w = roi.width, h = roi.height, n = state->n, r = state->r, step = state->step;
  const Size pad{w + 2 * r, h + 2 * r};
  const float* k = state->kernel.data();
  const float t = state->threshold;
  float* acc = state->row.data();
  float* u = rowAt(state->u, step, r) + r;  // sample (0, 0) of the estimate
  float* q = rowAt(state->q, step, r) + r;

  // The iterations write only to the state's planes and read src again each time, so dst is left
  // alone until the final copy; that is what lets src and dst be one plane.
  copy(src, srcStep, u, step, roi);
  replicateBorder(state->u, step, pad, 1, r, r, r, r);
  for (int it = 0; it < iterations; ++it) {
    for (int y = 0; y < h; ++y) {
      filterRowInto(acc, rowAt(u, step, y), step, w, k, n, r, -1);
      const float* d = rowAt(src, srcStep, y);
      float* qr = rowAt(q, step, y);
      // A NaN sum fails the comparison as well and gives a ratio of 1.
      for (int x = 0; x < w; ++x) qr[x] = acc[x] >= t ? d[x] / acc[x] : 1.0f;
    }
    replicateBorder(state->q, step, pad, 1, r, r, r, r);
    for (int y = 0; y < h; ++y) {
      filterRowInto(acc, rowAt(q, step, y), step, w, k, n, r, 1);
      float* ur = rowAt(u, step, y);
      for (int x = 0; x < w; ++x) ur[x] *= acc[x];
    }
    replicateBorder(state->u, step, pad, 1, r, r, r, r);
  }
  return copy(u, step, dst, dstStep, roi);
}

void deconvLRFree(DeconvLRState* state) { delete state; }

}  // namespace imaging
