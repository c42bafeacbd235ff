/*
 * Builds the input pyramid from the top down, smoothing each level before taking every second
 * sample, and allocates an uninterpreted result level of the same size beside each. The caller
 * fills the result levels, and upsampleLevel then carries one of them a single step up, with the
 * input level of the target size as guide. Slot 0 of both arrays borrows the caller's images, so
 * it is cleared before any release and the deleting loop starts at 1.
 */
#include "ovenhlib/detail/DetailPyr.h"

#include <algorithm>
#include <memory>

#include "ovenhlib/detail/CUpsample2X16u.h"
#include "ovutils/filters/borders.h"

namespace {

// sum / 16 rounded to nearest, halves to even.
inline unsigned short divide16(unsigned sum) {
  unsigned q = sum >> 4;
  const unsigned rem = sum & 15u;
  // A sum of 24 (1.5) gives 2 and a sum of 40 (2.5) also gives 2, so halves do not drift upwards
  // over the levels.
  if (rem > 8 || (rem == 8 && (q & 1u))) ++q;
  return static_cast<unsigned short>(q);
}

// t = 1-2-1 by 1-2-1 Gaussian of s inside, s itself on the one-sample frame.
void smoothWithFrame(const GIMG<unsigned short>& s, GIMG<unsigned short>& t, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const unsigned short* c = s.roiRow(y);
    unsigned short* d = t.roiRow(y);
    if (y == 0 || y == h - 1) {
      for (int x = 0; x < w; ++x) d[x] = c[x];
      continue;
    }
    const unsigned short* a = s.roiRow(y - 1);
    const unsigned short* b = s.roiRow(y + 1);
    d[0] = c[0];
    for (int x = 1; x < w - 1; ++x) {
      const unsigned top = a[x - 1] + 2u * a[x] + a[x + 1];
      const unsigned mid = c[x - 1] + 2u * c[x] + c[x + 1];
      const unsigned bot = b[x - 1] + 2u * b[x] + b[x + 1];
      // The weights add up to 16, so the largest sum is 16 * 65535, which fits and divides back to
      // 65535.
      d[x] = divide16(top + 2u * mid + bot);
    }
    d[w - 1] = c[w - 1];
  }
}

}  // namespace

DetailPyr::~DetailPyr() noexcept(false) {
  inputLevels[0] = resultLevels[0] = nullptr;
  levels = -1;
  releaseLevels();
}

// Deletes the owned levels in the order input 1, result 1, input 2, ...; a damaged guard row
// does not stop the others from being released, and the first such failure is raised after.
void DetailPyr::releaseLevels() {
  int failure = 0;
  for (int j = 1; j < 4; ++j) {
    for (GIMG<unsigned short>** p : {&inputLevels[j], &resultLevels[j]}) {
      // The slot is emptied before the delete, so a throwing destructor cannot leave a dangling
      // pointer for a later release.
      GIMG<unsigned short>* img = *p;
      *p = nullptr;
      try {
        delete img;
      } catch (int e) {
        if (!failure) failure = e;
      }
    }
  }
  if (failure) throw failure;
}

int DetailPyr::build(GIMG<unsigned short>* input0, GIMG<unsigned short>* result0, int n) {
  if (n < 0 || n > 3) return 1;
  // A parent of one sample's extent leaves nothing to decimate or to replicate.
  int w = result0->roiWidth, h = result0->roiHeight;
  if (n > 0 && (input0->roiWidth < 2 || input0->roiHeight < 2)) return 1;
  // Walks through the sizes before anything is changed. A width of 5 allows three levels (3, 2,
  // 1), while a width of 4 gives 2 and 1 and fails at the third.
  for (int i = 1; i <= n; ++i) {
    if (w < 2 || h < 2) return 1;
    w = (w + 1) / 2, h = (h + 1) / 2;
  }
  inputLevels[0] = resultLevels[0] = nullptr;
  levels = -1;
  releaseLevels();
  levels = n;
  inputLevels[0] = input0;
  resultLevels[0] = result0;
  for (int i = 1; i <= levels; ++i) {
    const int pw = resultLevels[i - 1]->roiWidth, ph = resultLevels[i - 1]->roiHeight;
    const int nw = (pw + 1) / 2, nh = (ph + 1) / 2;
    inputLevels[i] = new GIMG<unsigned short>(nw, nh);
    GIMG<unsigned short>& dst = *inputLevels[i];
    const GIMG<unsigned short>& src = *inputLevels[i - 1];
    const int sw = src.roiWidth, sh = src.roiHeight;
    {
      auto t = std::make_unique<GIMG<unsigned short>>(sw, sh);
      smoothWithFrame(src, *t, sw, sh);
      // The halves round down here but the level's size rounds up: a parent width of 5 fills
      // columns 0 and 1 of 3, and the replication below supplies column 2.
      const int rows = std::min(sh / 2, nh), cols = std::min(sw / 2, nw);
      const GIMG<unsigned short>& tr = *t;
#pragma omp parallel for schedule(static)
      for (int y = 0; y < rows; ++y) {
        const unsigned short* s = tr.roiRow(2 * y);
        unsigned short* d = dst.roiRow(y);
        for (int x = 0; x < cols; ++x) d[x] = s[2 * x];
      }
    }
    borderReplicateImg_16u(dst, 0, 0, pw & 1, ph & 1);
    resultLevels[i] = new GIMG<unsigned short>(nw, nh);
  }
  return 0;
}

void DetailPyr::upsampleLevel(int n) {
  // A request deeper than the pyramid starts from its deepest level; with levels at -1 or 0 the
  // next test ends the call.
  const int k = std::min(n, levels);
  if (k < 1) return;
  IMG<unsigned short, 1>* low[1] = {resultLevels[k]};
  IMG<unsigned short, 1>* out[1] = {resultLevels[k - 1]};
  IMG<unsigned short, 1>* guide[1] = {inputLevels[k - 1]};
  CUpSampleOV2X(low, out, 1, guide, 1, 1024.0f);
}
