/*
 * Provides the steps that a block stack passes through: finding matches in a distance map,
 * gathering blocks into slices, turning spectral magnitudes into gains and adding weighted slices
 * back. The search alternates firstMinimum and blankZone, and rowMinima must run again over the
 * blanked rows before the next search, or the kept minima are stale. Stacking, weighing and adding
 * have to use the same StackGeometry and positions. Buffers, scratch images and destinations come
 * from the caller, and only plan handling takes a lock.
 */
#include "ovenhlib/nonlocal/nlblocks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/signal.h"
#include "imaging/stats.h"
#include "imaging/transpose.h"
#include "imaging/window.h"
#include "ovutils/runtime/fftwlock.h"

namespace {

// Finite, so firstMinimum still yields a position on a fully blanked map; the distance of 1e20 it
// returns then shows that no match is left.
constexpr float kBlanked = 1e20f;

fftwf_plan checked(fftwf_plan plan) {
  if (!plan) throw static_cast<int>(errFftPlan);
  return plan;
}

}  // namespace

FftwFloats allocFftwFloats(std::size_t n, int code) {
  float* p = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
  if (!p) throw code;
  return FftwFloats(p);
}

fftwf_plan planRealForward(int rank, const int* dims, float* buffer) {
  // FFTW's planner is not thread-safe, so plans are made and destroyed under one lock. The
  // transform is in place, so n real samples in the last dimension need rows of 2 * (n / 2 + 1)
  // floats, 10 for n = 8.
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  return checked(fftwf_plan_dft_r2c(rank, dims, buffer, reinterpret_cast<fftwf_complex*>(buffer), FFTW_ESTIMATE));
}

fftwf_plan planRealInverse(int rank, const int* dims, float* buffer) {
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  return checked(fftwf_plan_dft_c2r(rank, dims, reinterpret_cast<fftwf_complex*>(buffer), buffer, FFTW_ESTIMATE));
}

void destroyPlan(fftwf_plan& plan) {
  if (!plan) return;
  std::lock_guard<std::mutex> lock(fftwPlannerLock());
  fftwf_destroy_plan(plan);
  plan = nullptr;
}

GIMG<float>* makeHammingWindow(int size) {
  auto* window = new GIMG<float>(size, size);
  const imaging::Size roi{size, size};
  imaging::set(1.0f, window->data, window->step, roi);
  for (int y = 0; y < size; ++y) imaging::winHammingInPlace(window->row(y), size);
  // Each row holds w(x) so far; the transpose makes row y constant at w(y), and the second pass
  // multiplies w(x) in.
  imaging::transposeInPlace(window->data, window->step, roi);
  for (int y = 0; y < size; ++y) imaging::winHammingInPlace(window->row(y), size);
  return window;
}

// Compares the address spans from first to last row, so regions side by side in one image count as
// overlapping even when they share no pixel.
bool regionsOverlap(const GIMG<float>& a, const GIMG<float>& b) {
  auto begin = [](const GIMG<float>& m) { return reinterpret_cast<std::uintptr_t>(m.roi); };
  auto end = [](const GIMG<float>& m) {
    return reinterpret_cast<std::uintptr_t>(m.roiRow(m.roiHeight - 1) + m.roiWidth);
  };
  return begin(a) < end(b) && begin(b) < end(a);
}

void blankZone(GIMG<float>& map, int x, int y, int ex, int ey) {
  // At x = 1 with ex = 2 the left end clips to 0 and the right end is 3: four columns, hence the +
  // 1 in the size below.
  const int x0 = std::max(0, x - ex), x1 = std::min(map.roiWidth - 1, x + ex);
  const int y0 = std::max(0, y - ey), y1 = std::min(map.roiHeight - 1, y + ey);
  if (x0 > x1 || y0 > y1) return;
  imaging::set(kBlanked, map.roiRow(y0) + x0, map.step, {x1 - x0 + 1, y1 - y0 + 1});
}

void rowMinima(const GIMG<float>& map, int validW, int y0, int y1, float* rowMin, int* rowMinX) {
  for (int y = y0; y < y1; ++y) {
    int unusedY = 0;
    imaging::minIndex(map.roiRow(y), map.step, {validW, 1}, &rowMin[y], &rowMinX[y], &unusedY);
  }
}

// Reads rowMinX[0] even when no row was compared, so rows must be at least 1. The strict
// comparison lets the upper row win a tie.
float firstMinimum(const float* rowMin, const int* rowMinX, int rows, int* x, int* y) {
  float best = std::numeric_limits<float>::infinity();
  int by = 0;
  for (int r = 0; r < rows; ++r)
    if (rowMin[r] < best) {
      best = rowMin[r];
      by = r;
    }
  *x = rowMinX[by];
  *y = by;
  return best;
}

// The target step is in bytes, 4 per float. Columns beyond blockWidth are not written and keep
// their old contents.
void stackBlocks(const GIMG<float>& src, const int* xs, const int* ys, int depth, const StackGeometry& g,
                 float* stack) {
  for (int i = 0; i < depth; ++i)
    imaging::copy(src.roiRow(ys[i]) + xs[i], src.step, stack + static_cast<std::ptrdiff_t>(i) * g.sliceFloats,
                  g.rowFloats * 4, {g.blockWidth, g.blockHeight});
}

// The block size is taken from scratch, which is overwritten, so concurrent callers need one each.
double meanAbsDifference(const GIMG<float>& a, int ax, int ay, const GIMG<float>& b, int bx, int by,
                         GIMG<float>& scratch) {
  const imaging::Size block{scratch.width, scratch.height};
  imaging::sub(a.roiRow(ay) + ax, a.step, b.roiRow(by) + bx, b.step, scratch.data, scratch.step, block);
  imaging::absInPlace(scratch.data, scratch.step, block);
  double m = 0;
  imaging::mean(scratch.data, scratch.step, block, &m);
  return m;
}

void weighSlices(float* stack, int depth, const StackGeometry& g, float scale, const GIMG<float>& weight) {
  // The scale covers the row padding too, in one run over the stack; the weight below reaches just
  // the block's columns.
  imaging::vecMulC(scale, stack, depth * g.sliceFloats);
  for (int i = 0; i < depth; ++i)
    imaging::mulInPlace(weight.data, weight.step, stack + static_cast<std::ptrdiff_t>(i) * g.sliceFloats,
                        g.rowFloats * 4, {g.blockWidth, g.blockHeight});
}

void addSlices(const float* stack, int depth, const StackGeometry& g, const int* xs, const int* ys, GIMG<float>& dst) {
  for (int i = 0; i < depth; ++i)
    imaging::addInPlace(stack + static_cast<std::ptrdiff_t>(i) * g.sliceFloats, g.rowFloats * 4,
                        dst.roiRow(ys[i]) + xs[i], dst.step, {g.blockWidth, g.blockHeight});
}

// Puts the same block at every position, where addSlices puts a different slice at each.
void addBlock(const GIMG<float>& block, int depth, const int* xs, const int* ys, GIMG<float>& dst) {
  for (int i = 0; i < depth; ++i)
    imaging::addInPlace(block.data, block.step, dst.roiRow(ys[i]) + xs[i], dst.step, {block.width, block.height});
}

void rampGain(float* g, int n, float t, float ratio, float floor) {
  // With t = 2 and ratio = 3 the width is 4: a magnitude of 3 gives 0.25, 7 gives 1.25 and is cut
  // to 1, and 1 gives -0.25 and is raised to the floor. The negated test also sends a NaN width to
  // the step.
  const float width = (ratio - 1) * t;
  if (!(width > 0)) {
    for (int i = 0; i < n; ++i) g[i] = g[i] > t ? 1.0f : floor;
    return;
  }
  imaging::vecSubC(t, g, n);
  imaging::vecMulC(1 / width, g, n);
  imaging::vecThresholdLT(g, n, floor);
  imaging::vecThresholdGT(g, n, 1.0f);
}

void wienerGain(float* g, int n, float t, float floor) {
  const float t2 = t * t;
  for (int i = 0; i < n; ++i) {
    // A magnitude of 3 with t = 4 gives 9 / 25 = 0.36. The test on d avoids 0 / 0 when both are 0.
    const float p = g[i] * g[i], d = p + t2;
    g[i] = std::max(d > 0 ? p / d : 0.0f, floor);
  }
}
