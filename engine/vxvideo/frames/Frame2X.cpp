/*
 * Keeps computed video frames in nodes that pull their own inputs, and builds a picture of twice
 * the width and height from seven of them. Frame::updateFrame arranges the input nodes to match
 * the wanted indices, reusing those that already hold the right frame and updating the rest, then
 * calls computeFrame. CFrame2XP enlarges the luma tile by tile from all seven inputs, optionally
 * sharpens it, and derives the chroma from the middle frame or a median over time. The frame index
 * doubles as the validity mark: a failure clears it, so the next request computes again.
 */
#include "vxvideo/frames/Frame2X.h"

#include <algorithm>
#include <utility>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/drivers/frametiles.h"
#include "vxvideo/drivers/srtiledrivers.h"
#include "vxvideo/drivers/srtiles.h"

namespace {

using srplanes::at;

// No sample of the type exceeds this, which makes it the neutral filler for the rank planes in
// medianOfFrames.
template <class T>
constexpr T kMaxSample = sizeof(T) == 1 ? T(255) : T(32767);

// Median of the copy's roi at (x, y) into the plane's (a field is a record of twice the step).
template <class T>
void medianRegion(const ImPlane<T>& copy, ImPlane<T>& plane, int x, int y, imaging::Size roi, int type) {
  // A plane too small for the mask gives a size of zero or less and stays unfiltered: width 5 with
  // type 3 leaves 5 - 6 = -1.
  if (roi.width <= 0 || roi.height <= 0) return;
  if (type == 3)
    imaging::filterMedian(pixelAt(copy, x, y), copy.step, pixelAt(plane, x, y), plane.step, roi, {7, 7});
  else
    imaging::filterMedianCross(pixelAt(copy, x, y), copy.step, pixelAt(plane, x, y), plane.step, roi,
                               type == 1 ? 3 : 5);
}

// Sharpens the enlarged luma with the edge enhancer at `amount` (gain 3 amount, offset amount).
template <class T>
void sharpenPlane(ImPlane<T>& plane, float amount) {
  const int w = plane.size.width, h = plane.size.height;
  const imaging::Size roi{w, h};
  // Factors 1/255 and 1/32767: the enhancer works on samples scaled to 0..1, and fromUnit undoes
  // the scaling.
  const float toUnit = sizeof(T) == 1 ? 0.003921569f : 3.0518509e-05f;
  const float fromUnit = sizeof(T) == 1 ? 255.0f : 32767.0f;
  ImPlane<float> a, b;
  // Set up before the allocations, so the planes are released even if a later step throws.
  PlaneRelease<ImPlane<float>> ra(a), rb(b);
  allocPlane(a, w, h);
  allocPlane(b, w, h);
  imaging::convert(plane.data, plane.step, a.data, a.step, roi);
  imaging::mulC(toUnit, a.data, a.step, roi);
  EnhEdge enhancer(1.25f, 1.25f, 0.0001f, 1.0, 1.0);
  enhancer.gain = 3.0f * amount;
  enhancer.offset = amount;
  enhancer.enhance(a, b);
  imaging::mulC(fromUnit, b.data, b.step, roi);
  imaging::convert(b.data, b.step, plane.data, plane.step, roi);
}

// Owns the chroma work planes and frees them on every return or exception. Copying is deleted
// because two copies would free the same memory.
template <class T>
struct ChromaWork {
  ImPlane<T> q, hm, vm, bm, stack[5];
  ImPlane<unsigned char> mask;
  ChromaWork() = default;
  ChromaWork(const ChromaWork&) = delete;
  ChromaWork& operator=(const ChromaWork&) = delete;
  ~ChromaWork() {
    for (auto* p : {&q, &hm, &vm, &bm}) freePlane(p);
    for (auto& p : stack) freePlane(&p);
    freePlane(&mask);
  }
};

// These overloads let the templates pick the ranking routine by sample type.
void rankInsert(const ImPlane<unsigned char>& v, ImPlane<unsigned char>* levels, int n, ImPlane<unsigned char>& mask) {
  rankInsert_8u_C1R(v, levels, n, mask);
}
void rankInsert(const ImPlane<short>& v, ImPlane<short>* levels, int n, ImPlane<unsigned char>& mask) {
  rankInsert_16s_C1R(v, levels, n, mask);
}

// Q = the per-pixel median of plane k of inputs 3 - n/2 .. 3 + n/2.
template <class T>
void medianOfFrames(CFrameP<T>* const in[7], int k, int n, ChromaWork<T>& wk) {
  const int w = wk.q.size.width, h = wk.q.size.height;
  allocPlane(wk.mask, w, h);
  for (int i = 0; i < n; ++i) {
    allocPlane(wk.stack[i], w, h);
    // Real samples push the fillers out, so after n insertions the levels hold the n inputs in
    // ascending order and level n / 2 is the median: 9, 4, 7 rank as 4, 7, 9, and level 1 gives 7.
    setPlane(kMaxSample<T>, wk.stack[i]);
  }
  for (int i = 3 - n / 2; i <= 3 + n / 2; ++i) rankInsert(in[i]->planes[k], wk.stack, n, wk.mask);
  copyPlane(wk.stack[n / 2], wk.q);
  for (int i = 0; i < n; ++i) freePlane(&wk.stack[i]);
  freePlane(&wk.mask);
}

// Q, its horizontal and vertical half-sample means and their mean into the 2W x 2H plane.
template <class T>
void enlargeChroma(ChromaWork<T>& wk, ImPlane<T>& out) {
  const int w = wk.q.size.width, h = wk.q.size.height;
  const ImPlane<T>& q = wk.q;
  // The scale factor 1 halves each sum. With q = 10, 20 to its right and 40 below, hm is 15, vm is
  // 25 and bm is 20. The last column has no right neighbour and the last row none below, so those
  // are copied.
  imaging::addScaled(q.data, q.step, pixelAt(q, 1, 0), q.step, wk.hm.data, wk.hm.step, {w - 1, h}, 1);
  imaging::copy(pixelAt(q, w - 1, 0), q.step, pixelAt(wk.hm, w - 1, 0), wk.hm.step, {1, h});
  imaging::addScaled(q.data, q.step, pixelAt(q, 0, 1), q.step, wk.vm.data, wk.vm.step, {w, h - 1}, 1);
  imaging::copy(pixelAt(q, 0, h - 1), q.step, pixelAt(wk.vm, 0, h - 1), wk.vm.step, {w, 1});
  imaging::addScaled(wk.hm.data, wk.hm.step, wk.vm.data, wk.vm.step, wk.bm.data, wk.bm.step, {w, h}, 1);
  if constexpr (sizeof(T) == 1)
    interleave4To2x_8u(wk.q, wk.hm, wk.vm, wk.bm, out);
  else
    interleave4To2x_16s(wk.q, wk.hm, wk.vm, wk.bm, out);
  replicatePlaneBorder(out, 0, 1, 0, 1);
}

}  // namespace

// ---- Frame ----------------------------------------------------------------------------------
bool Frame::sameFrame(int a, int b) const {
  // Compared in 64 bits so that distant indices cannot overflow. With tolerance 2, frames 10 and
  // 12 match but 10 and 13 do not; a negative tolerance matches nothing, which forces a
  // recomputation each time.
  const long long d = static_cast<long long>(a) - b;
  return d >= -static_cast<long long>(tolerance) && d <= tolerance;
}

int Frame::updateFrame(int t) {
  if (sameFrame(t, frameIndex)) return 0;
  // Set before computing, because computeFrame may itself clear it to report that there is no
  // picture.
  frameIndex = t;
  if (inputs && settings) {
    if (const int rc = settings->selectInputs(t)) {
      frameIndex = kInvalidFrameIndex;
      return rc;
    }
    for (int i = 0; i < settings->count && i < inputs->count; ++i) {
      const int want = settings->wanted[i];
      Frame** list = inputs->frames;
      const int n = inputs->count;
      if (sameFrame(list[i]->frameIndex, want)) continue;
      // Slots before i are settled, so only later ones are searched. With tolerance 0, nodes
      // holding 4, 5, 6 and wanted 5, 6, 7, two swaps give 5, 6, 4, and only the last node has to
      // be computed.
      int j = i + 1;
      while (j < n && !sameFrame(list[j]->frameIndex, want)) ++j;
      if (j < n) {
        std::swap(list[i], list[j]);
        continue;
      }
      int pick = i;
      if (list[i]->frameIndex != kInvalidFrameIndex) {
        // The first invalid node, else the one farthest outside the wanted window.
        const long long lo = settings->wanted[0], hi = settings->wanted[settings->count - 1];
        long long best = 0;
        for (int k = i + 1; k < n; ++k) {
          const long long f = list[k]->frameIndex;
          if (f == kInvalidFrameIndex) {
            pick = k;
            break;
          }
          // Positive outside the window, negative inside. For wanted 5 to 11, a node holding 2
          // scores 3, one holding 12 scores 1 and one holding 8 scores -3, so 2 is replaced first.
          // Slot i's own frame is not scored; the swap moves it down, where a later slot can still
          // find it.
          const long long score = std::max(lo - f, f - hi);
          if (pick == i || score > best) {
            pick = k;
            best = score;
          }
        }
        std::swap(list[i], list[pick]);
      }
      if (const int rc = list[i]->updateFrame(want)) {
        frameIndex = kInvalidFrameIndex;
        return rc;
      }
    }
  }
  const int rc = computeFrame();
  if (rc == 0) return 0;
  // Any nonzero result leaves the node invalid; kFrameNoPicture counts as success, so callers
  // learn of the absent picture from the index alone.
  frameIndex = kInvalidFrameIndex;
  return rc == kFrameNoPicture ? 0 : rc;
}

// Clears this node and, recursively, all its inputs, so the next update computes the whole chain
// again.
int Frame::invalidateFrame() {
  frameIndex = kInvalidFrameIndex;
  if (inputs)
    for (int i = 0; i < inputs->count; ++i) inputs->frames[i]->invalidateFrame();
  return 0;
}

// ---- CFrameP --------------------------------------------------------------------------------
template <class T>
int CFrameP<T>::addFrameNoise(int k, T deviation) {
  if (k < 0 || k >= planeCount) return kFrameBadArgument;
  ImPlane<T>& p = planes[k];
  // Seeding from the frame index gives a frame the same noise whenever it is computed again. The
  // noise is added in place, so a second call adds more.
  unsigned seed = static_cast<unsigned>(frameIndex);
  imaging::addRandGaussI(p.data, p.step, toSize(p.size), 0.0f, static_cast<float>(deviation), &seed);
  return 0;
}

template <class T>
int CFrameP<T>::prefilterFrame(int k, int type, int interlaced) {
  if (k < 0 || k >= planeCount || type < 0 || type > 3) return kFrameBadArgument;
  if (type == 0) return 0;
  ImPlane<T>& p = planes[k];
  ImPlane<T> copy;
  PlaneRelease<ImPlane<T>> release(copy);
  copyPlane(p, copy);
  // The type is also the mask radius: masks 3, 5 and 7 wide reach 1, 2 and 3 samples. A border
  // that wide keeps its original values, so the filter does not read outside the plane.
  const int w = p.size.width, h = p.size.height, r = type;
  if (!interlaced) {
    medianRegion(copy, p, r, r, {w - 2 * r, h - 2 * r}, type);
  } else {
    // Each field as an image of twice the row step: field rows r .. r + n - 1.
    const int n = (h - 1) / 2 - 2 * r;
    for (int field = 0; field < 2; ++field) {
      // These records only alias the rows of copy and p, so they must not be freed.
      ImPlane<T> src{pixelAt(copy, 0, field), 2 * copy.step, copy.size}, dst{pixelAt(p, 0, field), 2 * p.step, p.size};
      medianRegion(src, dst, r, r, {w - 2 * r, n}, type);
    }
  }
  return 0;
}

// ---- CFrame2XP ------------------------------------------------------------------------------
template <class T>
int CFrame2XP<T>::computeFrame() {
  FrameSettings* s = this->settings;
  if (!s || !this->inputs || !params || s->count != 7 || this->inputs->count < 7) return kFrameBadWindow;
  CFrameP<T>* in[7];
  // The cast is unchecked: inputs must be CFrameP nodes of this sample type. updateFrame has put
  // them in wanted order, so in[3] is the middle of the window.
  for (int i = 0; i < 7; ++i) in[i] = static_cast<CFrameP<T>*>(this->inputs->frames[i]);
  const int W = in[0]->planes[0].size.width, H = in[0]->planes[0].size.height;
  const FrameTileGrid grid = frameTileGrid(W, H, 4, 2, 2);

  const Frame2XParams& p = *params;
  // Spreads are given in 8-bit units; a spread of 2 becomes 256 for 16-bit samples.
  const float scale = sizeof(T) == 1 ? 1.0f : 128.0f;
  const float spread[4] = {p.gridSpread * scale, p.offGridSpread * scale, p.offGridSpread * scale,
                           p.offGridSpread * scale};
  const float refWeight[4] = {0.003921569f, 0.003921569f, 0.003921569f, 0.003921569f};
  const int bands[2] = {p.bandLevels, p.bandLevels};
  float share[4] = {p.temporalShare, p.temporalShare, p.temporalShare, p.temporalShare};
  for (CFrameP<T>* f : in)
    if (f->frameIndex < 0) {
      // A negative index on any input switches the temporal share off for the whole picture. If
      // the middle input has one, there is nothing to enlarge, and the frame is marked invalid
      // before any output is written.
      if (in[3]->frameIndex < 0) {
        this->frameIndex = kInvalidFrameIndex;
        return 0;
      }
      std::fill(share, share + 4, 0.0f);
      break;
    }

  ImPlane<T>* planes[7];
  for (int i = 0; i < 7; ++i) planes[i] = &in[i]->planes[0];
  ImPlane<T>* out = &this->planes[0];
  const int tileW = grid.tileW, tileH = grid.tileH;
  const int rc = pollTiles<sizeof(T) == 1>(grid, W, H, progress, progressUser, [&](int x0, int y0) {
    if constexpr (sizeof(T) == 1)
      sr_2X_FrameTile_8u(planes, 7, x0, y0, tileW, tileH, out, spread, p.lumaGain, refWeight, bands, share);
    else
      sr_2X_FrameTile_16s(planes, 7, x0, y0, tileW, tileH, out, spread, p.lumaGain, refWeight, bands, share);
  });
  // Leaving here skips sharpening and chroma; updateFrame then clears the index, so a partly
  // written picture is not reused.
  if (rc) return rc;

  replicatePlaneBorder(*out, 0, 1, 0, 1);
  // 1.05f is slightly below the double 1.05, so that setting does not sharpen. The border is
  // filled first because the enhancer takes the whole plane.
  if (static_cast<double>(p.sharpen) > 1.05) sharpenPlane(*out, p.sharpen);

  if (!doChroma || in[3]->planeCount < 3 || this->planeCount < 3) return 0;
  ChromaWork<T> wk;
  for (auto* q : {&wk.q, &wk.hm, &wk.vm, &wk.bm}) allocPlane(*q, W, H);
  for (int k = 1; k <= 2; ++k) {
    int mode = p.chromaMode;
    if (mode < 0 || mode > 2) return kFrameBadChromaMode;
    // A frame of the median without chroma: the middle frame's chroma instead.
    const int n = mode == 1 ? 3 : 5;
    // Mode 1 takes inputs 2 to 4 and mode 2 takes 1 to 5; falling back to mode 0 also ends the
    // loop.
    for (int i = 3 - n / 2; mode != 0 && i <= 3 + n / 2; ++i)
      if (in[i]->planeCount < 3) mode = 0;
    if (mode == 0)
      copyPlane(in[3]->planes[k], wk.q);
    else
      medianOfFrames(in, k, n, wk);
    enlargeChroma(wk, this->planes[k]);
  }
  return 0;
}

// The member bodies are defined in this source file, so another sample type needs its own
// instantiation here.
template class CFrameP<unsigned char>;
template class CFrameP<short>;
template class CFrame2XP<unsigned char>;
template class CFrame2XP<short>;
