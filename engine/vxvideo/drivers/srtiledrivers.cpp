/*
 * Runs the multi-frame cores on one tile at a time: planar records are cut or converted from the
 * inputs, the core filters or enlarges them, and the result is stored. Records holds the planes of
 * one call and frees them in its destructor, so an exception releases them as well as a normal
 * return. packedTwoTimes and planeTwoTimes carry the shared two-times flow and take the core as a
 * callable, so the functions built on them differ only in the core and its parameters. Arguments
 * are checked before the first allocation.
 */
#include "vxvideo/drivers/srtiledrivers.h"

#include <vector>

#include "ovutils/containers/implaneops.h"
#include "vxvideo/cores/sr2xcores.h"
#include "vxvideo/cores/sr_2xframe.h"
#include "vxvideo/cores/sr_tempfilt.h"
#include "vxvideo/drivers/packedrgb.h"
#include "vxvideo/drivers/srtiles.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;

// Records of one call, released together.
template <class Rec>
struct Records {
  std::vector<Rec> frames;
  Rec work, output, phases[4];
  explicit Records(int n) : frames(static_cast<size_t>(n)) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  // Also releases records that a driver never allocated, such as output in the two-times drivers,
  // so the free calls have to accept a default-constructed record.
  ~Records() {
    for (auto* r : {&work, &output, &phases[0], &phases[1], &phases[2], &phases[3]}) release(*r);
    for (auto& f : frames) release(f);
  }
  static void release(ImPlane3<unsigned char>& r) { freePlanes3(&r); }
  template <class T>
  static void release(ImPlane<T>& r) {
    freePlane(&r);
  }
  // Phase records of the middle record's size and content, so the ring the phase interpolation
  // leaves is the middle frame rather than what the allocator returned.
  void phasesFromMiddle(int middle) {
    // Must run after the frames are filled, because it copies pixels as well as size.
    for (Rec& p : phases) copyPlane(frames[static_cast<size_t>(middle)], p);
  }
  void allocPhases(int w, int h) {
    for (Rec& p : phases) alloc(p, w, h);
  }
  static void alloc(ImPlane3<unsigned char>& r, int w, int h) { allocPlanes3(r, w, h); }
  template <class T>
  static void alloc(ImPlane<T>& r, int w, int h) {
    allocPlane(r, w, h);
  }
};
using Records8 = Records<Planes8>;

const int kRange[2] = {4, 4};
constexpr int kTwoTimesMargin = 38;

// The tile clipped at the frame's right and bottom edges, and the padded record of the
// two-times drivers (an odd height gains a row).
struct TwoTimesTile {
  // Declared in this order because pw and ph are computed from cw and ch, and members initialise
  // in declaration order.
  int cw, ch, pw, ph;
  // x must be below W and y below H, or the clipped size drops to zero or less. With W = 200, x =
  // 150 and w = 100, cw is 50 and pw is 126; a clipped height of 51 gives ph = 51 + 76 + 1 = 128.
  TwoTimesTile(int W, int H, int x, int y, int w, int h)
      : cw(x + w <= W ? w : W - x),
        ch(y + h <= H ? h : H - y),
        pw(cw + 2 * kTwoTimesMargin),
        ph(ch + 2 * kTwoTimesMargin + (ch % 2 != 0 ? 1 : 0)) {}
};

bool allFrames(unsigned char* const frames[], int n) {
  for (int i = 0; i < n; ++i)
    if (!frames[i]) return false;
  return true;
}

// 7 packed RGB tiles of W x H through a two-times core into a 2W x 2H packed buffer.
template <class Core>
int packedTwoTimes(unsigned char* const tiles[], int W, int H, unsigned char* dst, int convert, Core&& core) {
  Records8 rec(7);
  allocPlanes3(rec.work, W, H);
  for (int i = 0; i < 7; ++i) {
    allocPlanes3(rec.frames[i], W, H);
    frameToYCbCr_8uP3(tiles[i], 3 * W, W, H, rec.frames[i], rec.work);
  }
  rec.phasesFromMiddle(3);
  core(rec.frames.data(), rec.phases);
  put2xPhasesYCbCr_8uC3(rec.phases[0], rec.phases[1], rec.phases[2], rec.phases[3], dst, 6 * W, 2 * W, 2 * H, convert,
                        rec.work);
  return 1;
}

template <class T, class Core>
int planeTwoTimes(ImPlane<T>* const planes[], int N, int x, int y, int w, int h, ImPlane<T>* out, Core&& core) {
  if (N != 7) return 0;
  for (int i = 0; i < 7; ++i)
    if (!planes[i] || !planes[i]->data) return 0;
  const TwoTimesTile t(planes[0]->size.width, planes[0]->size.height, x, y, w, h);
  Records<ImPlane<T>> rec(7);
  for (int i = 0; i < 7; ++i) {
    allocPlane(rec.frames[i], t.pw, t.ph);
    // The helpers take different plane types, so the unused branch has to be discarded at compile
    // time; with a plain if, both calls would have to compile for either T.
    if constexpr (sizeof(T) == 1)
      getPlaneTile_8u(*planes[i], x - kTwoTimesMargin, y - kTwoTimesMargin, rec.frames[i]);
    else
      getPlaneTile_16s(*planes[i], x - kTwoTimesMargin, y - kTwoTimesMargin, rec.frames[i]);
  }
  rec.allocPhases(t.pw, t.ph);
  core(rec.frames.data(), rec.phases);
  const int m = kTwoTimesMargin;
  // The phases are read from (m, m), past the margin, while x, y and the clipped size stay in
  // source pixels; the helper doubles them for the output position.
  if constexpr (sizeof(T) == 1)
    put2xPhasePlanes_8u(rec.phases[0], rec.phases[1], rec.phases[2], rec.phases[3], m, m, *out, x, y, t.cw, t.ch);
  else
    put2xPhasePlanes_16s(rec.phases[0], rec.phases[1], rec.phases[2], rec.phases[3], m, m, *out, x, y, t.cw, t.ch);
  return 1;
}

}  // namespace

int sr_filt_NFrameTile_8u(int mode, unsigned char* const frames[], int colourByte, const int steps[], int W, int H,
                          int N, int x, int y, int w, int h, unsigned char* dst, int dstStep, float spread,
                          float lumaGain, float refWeight, float chromaGain, const int bandLevels[2],
                          float temporalShare, int diagnostic) {
  if (N != 3 && N != 5 && N != 7 && N != 9) return 0;
  // Answers before the pointers are looked at, so these modes succeed even with null frames or a
  // null dst.
  if (mode == 1 || mode == 2) return 1;
  if (mode != 0 || (colourByte != 0 && colourByte != 1) || !allFrames(frames, N) || !dst) return 0;
  // The margin grows with the window: N = 3 gives half = 1 and m = 16, N = 9 gives half = 4 and m
  // = 28.
  const int half = N / 2, m = 4 * half + 12;
  const int cw = x + w <= W ? w : W - x, ch = y + h <= H ? h : H - y;
  const int pw = cw + 2 * m, ph = ch + 2 * m;
  Records8 rec(N);
  allocPlanes3(rec.work, pw, ph);
  for (int i = 0; i < N; ++i) {
    allocPlanes3(rec.frames[i], pw, ph);
    // The padded tile may start at negative coordinates or pass the far edges; the cut then
    // repeats the frame's border pixels. One work record serves the whole loop because it only
    // holds RGB on its way to the conversion.
    getTileYCbCr_8uC4(frames[i], colourByte, steps[i], W, H, x - m, y - m, rec.frames[i], rec.work);
  }
  allocPlanes3(rec.output, pw, ph);
  sr_filt_NFrame_8uP3(rec.frames.data(), half, &rec.output, spread, lumaGain, refWeight, chromaGain, bandLevels,
                      temporalShare, kRange, diagnostic);
  // Only the cw x ch part inside the margin is stored. Diagnostic output skips the colour
  // conversion, so the core's planes reach dst as they are.
  putTileYCbCr_8uC4(rec.output, m, m, dst, colourByte, dstStep, W, H, x, y, cw, ch, diagnostic == 0, rec.work);
  return 1;
}

int sr_filt_NFrameTile_8uEx(unsigned char* const tiles[], int a, int W, int H, float spread, float lumaGain,
                            float refWeight, float chromaGain, const int bandLevels[2], float temporalShare,
                            const float keySigma[2], int diagnostic) {
  if (a < 0 || a > 4) return 0;
  const int n = 2 * a + 1;
  Records8 rec(n);
  allocPlanes3(rec.work, W, H);
  for (int i = 0; i < n; ++i) {
    allocPlanes3(rec.frames[i], W, H);
    frameToYCbCr_8uP3(tiles[i], 3 * W, W, H, rec.frames[i], rec.work);
  }
  allocPlanes3(rec.output, W, H);
  sr_filt_NFrame_8uP3Ex(rec.frames.data(), a, &rec.output, spread, lumaGain, refWeight, chromaGain, bandLevels,
                        temporalShare, keySigma, kRange, diagnostic);
  // Overwrites an input: tile a no longer holds source pixels afterwards, so a caller that reuses
  // the buffers has to fill it again before the next call.
  ycbcrToFrame_8uP3(rec.output, tiles[a], W, H, diagnostic == 0, rec.work);
  return 1;
}

int sr_2X_NFrameTile_8uC4(unsigned char* const frames[], int colourByte, const int steps[], int W, int H, int N, int x,
                          int y, int w, int h, unsigned char* dst, int dstStep, const float spread[4], float lumaGain,
                          const float refWeight[4], const float chromaGain[4], const int bandLevels[2],
                          const float temporalShare[4], int diagnostic) {
  if (N != 7 || (colourByte != 0 && colourByte != 1) || !allFrames(frames, N) || !dst) return 0;
  const TwoTimesTile t(W, H, x, y, w, h);
  const int m = kTwoTimesMargin;
  Records8 rec(N);
  allocPlanes3(rec.work, t.pw, t.ph);
  for (int i = 0; i < N; ++i) {
    allocPlanes3(rec.frames[i], t.pw, t.ph);
    getTileYCbCr_8uC4(frames[i], colourByte, steps[i], W, H, x - m, y - m, rec.frames[i], rec.work);
  }
  rec.allocPhases(t.pw, t.ph);
  Planes8* ph = rec.phases;
  sr_2X_NFrame_8uP3(rec.frames.data(), 3, ph[0], ph[1], ph[2], ph[3], spread, lumaGain, refWeight, chromaGain,
                    bandLevels, temporalShare, diagnostic);
  // The output size is passed doubled, but the tile's position and size stay in source pixels.
  put2xPhasesYCbCr_8uC4(ph[0], ph[1], ph[2], ph[3], m, m, dst, colourByte, dstStep, 2 * W, 2 * H, x, y, t.cw, t.ch,
                        diagnostic == 0, rec.work);
  return 1;
}

int sr_2X_NFrameTile_8uC4Ex(unsigned char* const tiles[], int a, int W, int H, unsigned char* dst,
                            const float spread[4], float lumaGain, const float refWeight[4], const float chromaGain[4],
                            const int bandLevels[2], const float temporalShare[4], const float spatialSigma[4],
                            const float temporalSigma[4], int diagnostic) {
  // packedTwoTimes reads exactly seven tiles and takes number 3 as the middle, so no other half
  // window can be served.
  if (a != 3) return 0;
  return packedTwoTimes(tiles, W, H, dst, diagnostic == 0, [&](Planes8* frames, Planes8* ph) {
    sr_2X_NFrame_8uP3Ex(frames, 3, ph[0], ph[1], ph[2], ph[3], spread, lumaGain, refWeight, chromaGain, bandLevels,
                        temporalShare, spatialSigma, temporalSigma, diagnostic);
  });
}

int sr_2X_7YFrameTile_8uC4(unsigned char* const tiles[], int a, int W, int H, unsigned char* dst, const float spread[4],
                           const float refWeight[4], int levelCount, int showWeights) {
  if (a != 3) return 0;
  // showWeights plays the part that diagnostic has in the other drivers: when set, the planes are
  // stored without conversion to RGB.
  return packedTwoTimes(tiles, W, H, dst, showWeights == 0, [&](Planes8* frames, Planes8* ph) {
    sr_2X_7YFrameYCbCr(frames, 3, &ph[0], &ph[1], &ph[2], &ph[3], spread, refWeight, levelCount, showWeights);
  });
}

int sr_2X_FrameTile_8u(ImPlane<unsigned char>* const planes[], int N, int x, int y, int w, int h,
                       ImPlane<unsigned char>* out, const float spread[4], float lumaGain, const float refWeight[4],
                       const int bandLevels[2], const float temporalShare[4]) {
  // planeTwoTimes checks the count and the pointers and returns 0 before the core runs if they are
  // refused. The trailing 0 turns the core's diagnostics off.
  return planeTwoTimes(planes, N, x, y, w, h, out, [&](ImPlane<unsigned char>* frames, ImPlane<unsigned char>* ph) {
    sr_2X_NFrame_8u(frames, 3, ph[0], ph[1], ph[2], ph[3], spread, lumaGain, refWeight, bandLevels, temporalShare, 0);
  });
}

int sr_2X_FrameTile_16s(ImPlane<short>* const planes[], int N, int x, int y, int w, int h, ImPlane<short>* out,
                        const float spread[4], float lumaGain, const float refWeight[4], const int bandLevels[2],
                        const float temporalShare[4]) {
  return planeTwoTimes(planes, N, x, y, w, h, out, [&](ImPlane<short>* frames, ImPlane<short>* ph) {
    sr_2X_NFrame_16s(frames, 3, ph[0], ph[1], ph[2], ph[3], spread, lumaGain, refWeight, bandLevels, temporalShare, 0);
  });
}
