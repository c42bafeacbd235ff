/*
 * Splits planes into strided sub-images and puts them back, interleaved or averaged. Data enters
 * through split, which has allocate replace the owned images and then fills them row by row in
 * parallel; average and merge read them and need a non-empty set with the same plane count. The
 * image index formula ties the methods together: phaseOf inverts it for the filling, average and
 * merge compute it directly, so a change of order has to reach them all. Emptiness is judged by
 * images[0], because the counts stay stored after a release.
 */
#include "ovenhlib/nonlocal/PolyphaseSet.h"

#include <algorithm>
#include <cstddef>
#include <exception>

#include "imaging/arith.h"
#include "imaging/copy.h"

namespace {

// Rounds up for a non-negative a and a positive b: ceilDiv(7, 3) is 2 + 1 = 3.
int ceilDiv(int a, int b) { return a / b + (a % b != 0); }

// Samples of a phase that starts at `start` with stride `stride` inside `size` samples.
int inside(int start, int stride, int size) { return start < size ? ceilDiv(size - start, stride) : 0; }

bool sameFullSize(const GIMG<float>* a, const GIMG<float>* b) {
  return a && b && a->width == b->width && a->height == b->height;
}

// One row of phase (kx, ky) of `plane` with strides d and n.
void fillPhaseRow(const GIMG<float>& plane, int kx, int ky, int d, int n, int y, GIMG<float>& phase) {
  const int w = plane.width, h = plane.height;
  const int cx = inside(kx, d, w), cy = inside(ky, n, h);
  // Rows past the phase's last one repeat it; a phase without any row (ky >= h) takes the plane's
  // bottom row.
  const int sy = y < cy ? ky + n * y : (cy > 0 ? ky + n * (cy - 1) : h - 1);
  const float* src = plane.row(sy);
  float* dst = phase.row(y);
  // The clamp keeps the pointer inside the row when kx >= w; cx is 0 then, so nothing is read
  // through it.
  const float* s = src + std::min(kx, w - 1);
  for (int x = 0; x < cx; ++x) dst[x] = s[static_cast<std::ptrdiff_t>(d) * x];
  // With w = 5, d = 2 and kx = 1, columns 1 and 3 are the real samples and the third phase column
  // repeats column 3.
  const float edge = cx > 0 ? dst[cx - 1] : src[w - 1];
  std::fill(dst + cx, dst + phase.width, edge);
}

}  // namespace

PolyphaseSet::~PolyphaseSet() noexcept(false) { release(); }

// Deletes every image even when one guard fails, then raises the first failure.
void PolyphaseSet::release() {
  int failure = 0;
  for (GIMG<float>*& image : images) {
    GIMG<float>* p = image;
    // Cleared before the delete, so that a raising destructor leaves no dangling pointer behind.
    image = nullptr;
    try {
      delete p;
    } catch (int code) {
      if (!failure) failure = code;
    }
  }
  // Throwing during another exception's unwinding would end the program, so the code is dropped
  // then.
  if (failure && std::uncaught_exceptions() == 0) throw failure;
}

// Divides by the counts, so they must not be 0. With phasesX = 2 and channels = 3, index 10 gives
// ky = 1, rest = 4, kx = 1 and channel = 1; back again, 1 + 3 * (1 + 2 * 1) = 10.
int PolyphaseSet::phaseOf(int index, int& kx, int& ky, int& channel) const {
  ky = index / (phasesX * channels);
  const int rest = index - phasesX * channels * ky;
  kx = rest / channels;
  channel = rest % channels;
  return kx;
}

void PolyphaseSet::allocate(int channels, int width, int height, int phasesX, int phasesY) {
  const bool empty = channels < 1 || phasesX < 1 || phasesY < 1 || width < 1 || height < 1;
  if (!empty && (channels > 3 || phasesX > 4 || phasesX * phasesY * channels > kMaxImages))
    throw static_cast<int>(polyphaseBadArgument);
  release();
  this->channels = channels;
  this->phasesX = phasesX;
  this->phasesY = phasesY;
  if (empty) return;
  const int pw = ceilDiv(width, phasesX), ph = ceilDiv(height, phasesY);
  try {
    for (int t = 0; t < phasesX * phasesY * channels; ++t) images[t] = new GIMG<float>(pw, ph);
  } catch (...) {
    release();
    throw;
  }
}

void PolyphaseSet::split(int channels, GIMG<float>* const planes[], int phasesX, int phasesY) {
  if (!planes || !planes[0]) throw static_cast<int>(polyphaseBadArgument);
  const int w = planes[0]->width, h = planes[0]->height;
  for (int m = 1; m < channels; ++m)
    if (!planes[m] || planes[m]->width < w || planes[m]->height < h) throw static_cast<int>(polyphaseBadArgument);
  allocate(channels, w, h, phasesX, phasesY);
  const int count = imageCount();
  if (count == 0) return;
  const int ph = images[0]->height;
  // One index runs over the rows of every image: with ph = 3, r = 7 is row 1 of image 2. Each r
  // writes a row of its own, so the threads need no lock.
  const int rows = count * ph;
#pragma omp parallel for schedule(static)
  for (int r = 0; r < rows; ++r) {
    const int t = r / ph;
    int kx, ky, m;
    phaseOf(t, kx, ky, m);
    fillPhaseRow(*planes[m], kx, ky, phasesX, phasesY, r % ph, *images[t]);
  }
}

int PolyphaseSet::average(int channels, GIMG<float>* const outputs[]) const {
  if (channels != this->channels || imageCount() == 0 || !outputs) return polyphaseBadArgument;
  const int pw = images[0]->width, ph = images[0]->height;
  for (int m = 0; m < channels; ++m)
    if (!outputs[m] || outputs[m]->roiWidth != pw || outputs[m]->roiHeight != ph) return polyphaseBadArgument;
  const imaging::Size roi{pw, ph};
  // Repeated edge samples weigh as much as real ones: the divisor is the full phase count, 4 for 2
  // x 2.
  const float scale = (1.0f / static_cast<float>(phasesY)) / static_cast<float>(phasesX);
  for (int m = 0; m < channels; ++m) {
    GIMG<float>& out = *outputs[m];
    imaging::set(0.0f, out.roi, out.step, roi);
    for (int ky = 0; ky < phasesY; ++ky)
      for (int kx = 0; kx < phasesX; ++kx) {
        const GIMG<float>& p = *images[m + channels * (kx + phasesX * ky)];
        imaging::addInPlace(p.data, p.step, out.roi, out.step, roi);
      }
    imaging::mulC(scale, out.roi, out.step, roi);
  }
  return 0;
}

int PolyphaseSet::merge(int channels, GIMG<float>* const outputs[]) const {
  if (channels != this->channels || imageCount() == 0 || !outputs) return polyphaseBadArgument;
  const int d = phasesX, n = phasesY;
  if (d < 2 || d > 4) return polyphaseBadFactor;
  for (int m = 0; m < channels; ++m)
    if (!sameFullSize(outputs[m], outputs[0])) return polyphaseBadArgument;
  const int w = outputs[0]->width, h = outputs[0]->height;
  const int pw = images[0]->width, ph = images[0]->height;
  // Counts whole groups: w = 7 and d = 3 give 2 samples a row, so column 6 is not written.
  const int cols = std::min(pw, w / d), rows = std::min(ph, h / n);
  for (int m = 0; m < channels; ++m) {
    GIMG<float>& out = *outputs[m];
    for (int ky = 0; ky < n; ++ky) {
      float* dst = out.row(ky);
      const int groupStep = out.step * n;
      // Two phases across also cover a last partial group of rows and an odd last column;
      // wider factors write whole groups only.
      const int groupRows = d == 2 ? std::min({rows + 1, ph, inside(ky, n, h)}) : rows;
      for (int kx = 0; kx < d; ++kx) {
        const GIMG<float>& p = *images[m + channels * (kx + d * ky)];
        // The output row is addressed as pixels of d interleaved channels, so sample x lands in
        // column d * x + kx; groupStep leads to the next row with the same ky.
        imaging::copyChannel(p.data, p.step, 1, 0, dst, groupStep, d, kx, imaging::Size{cols, groupRows});
      }
      // For w = 5 the copies above end at column 3; column 4 is sample 2 of the phase with kx = 0.
      if (d == 2 && w % 2 == 1 && w / 2 < pw) {
        const GIMG<float>& p = *images[m + channels * (d * ky)];
        for (int y = 0; y < groupRows; ++y) out.row(ky + n * y)[w - 1] = p.row(y)[w / 2];
      }
    }
  }
  return 0;
}
