/*
 * Rebuilds one progressive picture from a window of five interlaced frames. The frame index picks
 * the field to keep, that choice becomes a parity, and the parity steers both the luma tiles and
 * the chroma line filling. updateFrame brings the inputs up to date before it calls computeFrame,
 * which checks the window before it writes any plane. Chroma comes from the middle frame alone.
 */
#include "vxvideo/frames/FrameDIY.h"

#include <cstdlib>

#include "imaging/arith.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/drivers/deinttile.h"
#include "vxvideo/drivers/frametiles.h"

namespace {

// Lines of the dropped field = the rounded mean of the kept lines around them, over n pairs
// from line `first`.
template <class T>
void fillDroppedLines(const ImPlane<T>& src, ImPlane<T>& dst, int first, int n, int w) {
  if (n <= 0 || w <= 0) return;
  imaging::addScaled(pixelAt(src, 0, first - 1), 2 * src.step, pixelAt(src, 0, first + 1), 2 * src.step,
                     pixelAt(dst, 0, first), 2 * dst.step, {w, n}, 1);
}

}  // namespace

int deintFieldSelector(int frameIndex, int fieldPeriod, int firstField) {
  const int r = frameIndex % fieldPeriod;
  // With a period of 8, remainders 0..2 and 6..7 give 1 and 3..5 give firstField.
  return r <= fieldPeriod / 4 || r >= 3 * fieldPeriod / 4 ? 1 : firstField;
}

int deintKeptParity(int selector, int oddFieldFirst) { return selector ? (oddFieldFirst == 0 ? 1 : 0) : oddFieldFirst; }

template <class T>
int CFrameDIP<T>::computeFrame() {
  FrameSettings* s = this->settings;
  // This must precede deintFieldSelector, which divides by the period.
  if (!s || !this->inputs || !params || s->fieldPeriod < 1 || s->count != 5 || this->inputs->count < 5) {
    this->frameIndex = kInvalidFrameIndex;
    return kFrameBadFieldWindow;
  }
  const int selector = deintFieldSelector(this->frameIndex, s->fieldPeriod, s->firstField);
  const FrameDIParams& p = *params;
  ImPlane<T>& out = this->planes[0];
  const int W = std::abs(out.size.width), H = std::abs(out.size.height);
  const FrameTileGrid grid = frameTileGrid(W, H, 2, 2, 4);
  const int parity = deintKeptParity(selector, p.oddFieldFirst), fieldOrder = p.oddFieldFirst == 0;

  CFrameP<T>* in[5];
  for (int i = 0; i < 5; ++i) in[i] = static_cast<CFrameP<T>*>(this->inputs->frames[i]);
  float balance = p.balance;
  for (CFrameP<T>* f : in)
    if (f->frameIndex < 0) {
      if (in[2]->frameIndex < 0) {
        this->frameIndex = kInvalidFrameIndex;
        return 0;
      }
      // One neighbour that is not ready turns the balance off for the whole picture.
      balance = 0;
      break;
    }

  copyPlaneBorder(in[2]->planes[0], out, 2, 2);
  ImPlane<T>* frames[5];
  for (int i = 0; i < 5; ++i) frames[i] = &in[i]->planes[0];
  const float spread = p.spread * (sizeof(T) == 1 ? 1.0f : 128.0f);
  const int tileW = grid.tileW, tileH = grid.tileH;
  const int rc = pollTiles<sizeof(T) == 1>(grid, W, H, progress, progressUser, [&](int x0, int y0) {
    if constexpr (sizeof(T) == 1)
      deintFieldTile_8u(frames, 5, &out, x0, y0, tileW, tileH, parity, fieldOrder, spread, p.refWeight, p.levelCount,
                        balance);
    else
      deintFieldTile_16s(frames, 5, &out, x0, y0, tileW, tileH, parity, fieldOrder, spread, p.refWeight, p.levelCount,
                         balance);
  });
  if (this->planeCount < 3) return rc;

  for (int k = 1; k <= 2; ++k) copyPlane(in[2]->planes[k], this->planes[k]);
  const int n = out.size.height / 2 - 2, w = out.size.width;
#pragma omp parallel for schedule(static)
  for (int k = 1; k <= 2; ++k) fillDroppedLines(in[2]->planes[k], this->planes[k], parity ? 1 : 2, n, w);
  return rc;
}

template class CFrameDIP<unsigned char>;
template class CFrameDIP<short>;
