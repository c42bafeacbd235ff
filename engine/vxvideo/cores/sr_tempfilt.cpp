/*
 * Denoises the middle frame of an odd window of frames in one of two ways, each ending in a
 * per-pixel weighted mean of the pixel and its best-matching candidates. The pair filter measures
 * motion, sharpens the frames, then ranks means of symmetric pixel pairs in a stack whose levels
 * are split between spatial and temporal candidates. The whole-window filter measures each
 * neighbour's shift, turns the frames into detail layers, ranks shifted neighbour detail and adds
 * the blended detail back to the middle frame's low-pass part. Both overwrite the caller's frames,
 * so motion has to be measured first. The exported functions at the end are thin entries to these
 * templates.
 */
#include "vxvideo/cores/sr_tempfilt.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/lut.h"
#include "imaging/norm.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxvideo/cores/frameshift.h"
#include "vxvideo/cores/rankstack.h"
#include "vxvideo/cores/shiftsearch.h"
#include "vxvideo/cores/srkernel.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/cores/tvsharpen.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;

// One of each opposite pair of the directions with integer steps up to 3 that are not
// multiples of a shorter one; a pair names (x + dx, y + dy) and (x - dx, y - dy).
constexpr int kSpatialPairs[16][2] = {{0, -1}, {1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1},  {1, 2}, {1, 3},
                                      {2, -3}, {2, -1}, {2, 1},  {2, 3},  {3, -2}, {3, -1}, {3, 1}, {3, 2}};

// Entry k - 1 of these three rows is the side of the search grid at frame distance k. Larger
// distances get smaller grids, and the 0 in the last row drops the pair at distance 4 altogether.
constexpr int kStill[4] = {7, 5, 5, 3};
constexpr int kSlow[4] = {7, 5, 3, 3};
constexpr int kFast[4] = {7, 5, 3, 0};

// Clamping before the cast matters: 320 becomes 255, where a bare cast would wrap it to 64.
unsigned char byteOf(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// Frees the stack on every way out, including an exception from a later allocation. It holds a
// reference, so it must be declared after the stack it releases.
struct StackRelease {
  RankStack_8uP3& st;
  ~StackRelease() { rankStackFree_8uP3(st); }
};
struct SharpenRelease {
  SharpenWork<unsigned char>& w;
  ~SharpenRelease() { freeSharpenWork(w); }
};

// Gauss picks the kernels that smooth the sort key. keySigma is read only in that form, which is
// why the plain form may be given a null pointer.
template <bool Gauss>
int filterWindow(Planes8* frames, int half, Planes8* dst, float spread, float lumaGain, float refWeight,
                 float chromaGain, const int* bandLevels, float temporalShare, const float* keySigma, const int* range,
                 int diagnostic) {
  const int b = half, n = 2 * b + 1;
  const Planes8& mid = frames[b];
  const int qx = range[0], qy = range[1];
  const int w = mid.size.width, h = mid.size.height;
  // The margin covers the farthest temporal read: b steps of motion up to the search range, plus a
  // grid offset of at most 3. With b = 3 and qx = 4 the inner area starts at x = 20 and is w - 40
  // wide.
  const int x0 = b * qx + 8, y0 = b * qy + 8;
  const int iw = w - 2 * b * qx - 16, ih = h - 2 * b * qy - 16;
  const double f = temporalShare;
  // The share is widened to double before the tests, so 0.05f (slightly above 0.05) and 0.95f
  // (slightly below 0.95) still leave both kinds switched on.
  const bool temporalOn = f > 0.05, spatialOn = f < 0.95;
  // Refusals are tested before the spread, so bad geometry or levels give 0 even when a plain copy
  // was asked for. Both early exits come before the sharpening, so dst is then the unsharpened
  // middle frame and the frames are untouched.
  if (iw < 2 || ih < 2 || bandLevels[0] < 1 || bandLevels[1] < 1 || bandLevels[0] + bandLevels[1] > 12 || n > 9) {
    copyPlane(mid, *dst);
    return 0;
  }
  if (spread < 0.50001f) {
    copyPlane(mid, *dst);
    return 1;
  }
  const ImSize inner(iw, ih);
  int sx = 0, sy = 0;
  // Must run before the sharpening below, which changes the luma of the frames in place. With
  // temporal candidates off the shift stays (0, 0) and is not used.
  if (temporalOn) estimateShifts_8u(frames, b, x0, y0, &inner, qx, qy, &sx, &sy);

  {
    // The inner scope gives the sharpening buffers back before the rank stack and the work planes
    // are allocated, which lowers the peak memory use.
    SharpenWork<unsigned char> sharpen;
    SharpenRelease release{sharpen};
    const float gains[3] = {lumaGain, 1.0f, 1.0f};
    for (int i = 0; i < n; ++i) prepareWork_8uP3(sharpen, frames[i], gains, false);
  }

  const int levels = bandLevels[0] + bandLevels[1];
  RankStack_8uP3 stack;
  StackRelease releaseStack{stack};
  rankStackInit_8uP3(stack, iw, ih, x0, y0, levels, true, diagnostic != 0);
  Plane8 key, weightKey, scratch;
  Planes8 sample;
  // The guards are set up before the allocations, so when a later plane cannot be had the earlier
  // ones are still freed.
  PlaneRelease<Plane8> r1(key), r2(weightKey), r3(scratch);
  PlaneRelease<Planes8> r4(sample);
  allocPlanes3(sample, iw, ih);
  allocPlane(key, iw, ih);
  allocPlane(weightKey, iw, ih);
  allocPlane(scratch, iw, ih);
  // Comes after the sharpening, so dst holds the sharpened middle frame. The kernels take it as
  // their reference, and it stays unchanged until the weighted mean is written at the end.
  copyPlane(mid, *dst);

  const unsigned char chromaByte = byteOf(static_cast<int>(chromaGain * 64.0f));
  if (spatialOn) {
    // Each kind is penalised only when the share favours the other one; 64 is the neutral value. A
    // share of 0.75 gives spatial candidates 2 x 0.75 x 64 = 96 and temporal ones 64; a share of
    // 0.25 gives 64 and 96; at 0.5 both get 64.
    const unsigned char spatialByte = temporalShare > 0.5f ? byteOf(static_cast<int>(2.0 * f * 64.0)) : 64;
    // Spatial candidates compete only for the first bandLevels[0] levels and temporal ones for the
    // rest, so neither kind can push the other out. Band levels {4, 6} give spatial 0..3 and
    // temporal 4..9.
    const int hi = std::min(bandLevels[0] - 1, levels - 1);
    for (const auto& p : kSpatialPairs) {
      const int ax = x0 + p[0], ay = y0 + p[1], bx = x0 - p[0], by = y0 - p[1];
      if constexpr (Gauss)
        shiftPairDiffMeanGauss_8uP3(*dst, mid, keySigma[0], chromaByte, spatialByte, x0, y0, ax, ay, bx, by, key,
                                    sample, weightKey, scratch);
      else
        shiftPairDiffMean_8uP3(*dst, mid, chromaByte, spatialByte, x0, y0, ax, ay, bx, by, key, sample, weightKey,
                               scratch);
      rankStackInsert_8uP3(stack, key, sample, weightKey, 0, hi);
    }
  }
  if (temporalOn) {
    const unsigned char temporalByte = temporalShare <= 0.5f ? byteOf(static_cast<int>((1.0 - f) * 128.0)) : 64;
    const int lo = std::min(bandLevels[0], levels - 1), hi = levels - 1;
    // b is at most 4 here because windows of more than 9 frames were refused, so k stays within
    // the grid tables.
    for (int k = 1; k <= b; ++k) {
      const int count = temporalOffsetCount(sx, sy, k), r = count / 2;
      // Without this test a count of 0 would give r = 0 and still try the single offset (0, 0).
      if (count == 0) continue;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          // A moves against the motion in the earlier frame and B along it in the later one, so
          // their midpoint is always the pixel being filtered. With sx = 1, k = 2 and dx = 1, A
          // lies at x0 - 1 and B at x0 + 1.
          const int ax = x0 + dx - k * sx, ay = y0 + dy - k * sy, bx = x0 - dx + k * sx, by = y0 - dy + k * sy;
          if constexpr (Gauss)
            pairDiffMeanGauss_8uP3(*dst, frames[b - k], frames[b + k], keySigma[1], chromaByte, temporalByte, x0, y0,
                                   ax, ay, bx, by, key, sample, weightKey, scratch);
          else
            pairDiffMean_8uP3(*dst, frames[b - k], frames[b + k], chromaByte, temporalByte, x0, y0, ax, ay, bx, by, key,
                              sample, weightKey, scratch);
          rankStackInsert_8uP3(stack, key, sample, weightKey, lo, hi);
        }
    }
  }
  rankStackWeightedMean_8uP3(stack, spread, refWeight, *dst, nullptr, 0, 9999);
  // The map goes over the filtered Cr, so it has to be copied after the weighted mean has written
  // dst.
  if (stack.keepWeightMap)
    imaging::copy(stack.weightMap.data, stack.weightMap.step, srplanes::at(*dst, 2, x0, y0), dst->step, {iw, ih});
  return 1;
}

// ---- Whole-window temporal filter ---------------------------------------------------------
using srplanes::at;

constexpr int kMaxFrames = 9;  // the shift tables hold a whole accepted window
// The whole-window filter searches shifts with a range of 4 and adds offsets of up to 2, a reach
// of 6 pixels. Raising either beyond a total of 8 would read outside the planes.
constexpr int kMargin = 8;

// Key of an empty stack level. It is the largest key value, and insertion needs a strictly smaller
// key, so any lower error displaces an empty level.
template <class T>
constexpr T kFull = sizeof(T) == 1 ? T(255) : T(32767);

// Each neighbour is searched independently against the middle frame. A result (u, v) means that
// the content at (x, y) lies at (x + u, y + v) in frame g, so callers add the shift to the
// position they read. sx and sy need 2 half + 1 entries.
template <class T>
int frameShifts(const ImPlane3<T>* frames, int half, int x, int y, const ImSize* size, int rangeX, int rangeY, int* sx,
                int* sy) {
  const imaging::Size roi = toSize(*size);
  const ImPlane3<T>& mid = frames[half];
  for (int g = 0; g <= 2 * half; ++g) {
    if (g == half) continue;
    const ImPlane3<T>& f = frames[g];
    searchGlobalShift(
        rangeX, rangeY,
        [&](int u, int v) {
          double d = 0;
          imaging::normDiffL1(at(mid, 0, x, y), mid.step, at(f, 0, x + u, y + v), f.step, roi, &d);
          return d;
        },
        &sx[g], &sy[g]);
  }
  sx[half] = sy[half] = 0;
  return 1;
}

// Blurs a copy of each frame in lowPass and subtracts it from the frame in place. The original
// pixels are lost; only the middle frame can be rebuilt afterwards, from its detail and the
// lowPass left behind.
template <class T>
int detailLayers(ImPlane3<T>* frames, int half, ImPlane3<T>& lowPass, float sigma) {
  const ImSize size = frames[half].size;
  const imaging::Size roi = toSize(size);
  ImPlane<T> scratch;
  ImPlane<short> wideFrame, wideLow;
  PlaneRelease<ImPlane<T>> r1(scratch);
  PlaneRelease<ImPlane<short>> r2(wideFrame), r3(wideLow);
  allocPlane(scratch, size.width, size.height);
  // The 8-bit form needs signed 16-bit planes, because the difference of two bytes runs from -255
  // to 255.
  if constexpr (sizeof(T) == 1) {
    allocPlane(wideFrame, size.width, size.height);
    allocPlane(wideLow, size.width, size.height);
  }
  const float sigmas[3] = {sigma, sigma, sigma};
  auto layer = [&](ImPlane3<T>& f) {
    copyPlane(f, lowPass);
    guass9Filter3P(lowPass, sigmas, sigmas, scratch);
    for (int c = 0; c < 3; ++c) {
      T* fc = f.plane(c);
      const T* lc = lowPass.plane(c);
      if constexpr (sizeof(T) == 1) {
        imaging::convert(fc, f.step, wideFrame.data, wideFrame.step, roi);
        imaging::convert(lc, lowPass.step, wideLow.data, wideLow.step, roi);
        imaging::subScaled(wideFrame.data, wideFrame.step, wideLow.data, wideLow.step, wideFrame.data, wideFrame.step,
                           roi, 1);
        // Halving and the offset 127 fit the signed difference into a byte. A frame value of 200
        // over a low-pass value of 100 gives 100 / 2 + 127 = 177; no detail gives 127.
        imaging::addCScaled<short>(127, wideFrame.data, wideFrame.step, roi, 0);
        imaging::convert(wideFrame.data, wideFrame.step, fc, f.step, roi);
      } else {
        imaging::subScaled(fc, f.step, lc, lowPass.step, fc, f.step, roi, 0);
      }
    }
  };
  for (int i = 0; i <= 2 * half; ++i)
    if (i != half) layer(frames[i]);
  // lowPass holds one frame at a time, so the middle frame must be last: the whole-window filter
  // adds this low-pass part back to its result.
  layer(frames[half]);
  return 1;
}

// Reads one pixel beyond the area on each side, so the position needs a border of at least 1.
// Differences of 10 and 20 across and 4 and 6 down give avg(15, 5) = 10.
template <class T>
int lumaActivity(const ImPlane3<T>& planes, int x, int y, ImPlane<T>& out, ImPlane<T>& s1, ImPlane<T>& s2) {
  const imaging::Size roi = toSize(out.size);
  const int st = planes.step;
  const T* p = at(planes, 0, x, y);
  auto mismatch = [&](int dx, int dy, ImPlane<T>& d) {
    srplanes::absDiffSat(p, st, at(planes, 0, x + dx, y + dy), st, d.data, d.step, roi);
  };
  auto avgInto = [&](const ImPlane<T>& a, const ImPlane<T>& b, ImPlane<T>& d) {
    imaging::addScaled(a.data, a.step, b.data, b.step, d.data, d.step, roi, 1);
  };
  mismatch(-1, 0, s1);
  mismatch(1, 0, s2);
  avgInto(s1, s2, s1);
  mismatch(0, -1, s2);
  // out serves as a third scratch plane for the lower neighbour before it receives the result, so
  // it must not share memory with s1 or s2.
  mismatch(0, 1, out);
  avgInto(s2, out, s2);
  avgInto(s1, s2, out);
  return 1;
}

template <class T>
void sortedInsert(const ImPlane<T>& key, ImPlane<T>* keys, const ImPlane3<T>& sample, ImPlane3<T>* samples, int count,
                  ImPlane<unsigned char>& mask) {
  const imaging::Size roi = toSize(key.size);
  auto under = [&](const T* s, int ss, T* d, int ds) { imaging::copyMasked(s, ss, d, ds, roi, mask.data, mask.step); };
  // Walks from the worst level to the best, moving up each entry the new key beats and writing the
  // key in its place. Keys {10, 20, 30} with a new 15 become {10, 20, 15}, then {10, 15, 20}; 10
  // is not beaten and stays. This relies on the levels being ascending already.
  for (int l = count - 1; l >= 0; --l) {
    imaging::compare(key.data, key.step, keys[l].data, keys[l].step, mask.data, mask.step, roi, imaging::CmpOp::less);
    // The last level has nowhere to move to, so its old entry is simply overwritten and drops out.
    if (l < count - 1) {
      under(keys[l].data, keys[l].step, keys[l + 1].data, keys[l + 1].step);
      for (int c = 0; c < 3; ++c)
        under(samples[l].plane(c), samples[l].step, samples[l + 1].plane(c), samples[l + 1].step);
    }
    under(key.data, key.step, keys[l].data, keys[l].step);
    for (int c = 0; c < 3; ++c) under(sample.plane(c), sample.step, samples[l].plane(c), samples[l].step);
  }
}

// Every work record of one whole-window call, released together.
template <class T>
struct WindowWork {
  ImPlane3<T> lowPass, sample, samples[kRankStackMaxLevels];
  ImPlane3<float> sums;
  ImPlane<T> error, diff1, diff2, activity, weightMap, keys[kRankStackMaxLevels];
  ImPlane<unsigned char> mask;
  ImPlane<float> weightSum, floatWork;
  WindowWork() = default;
  // The record owns its planes and frees them in the destructor; a copy would free the same blocks
  // twice.
  WindowWork(const WindowWork&) = delete;
  WindowWork& operator=(const WindowWork&) = delete;
  ~WindowWork() {
    // The sample planes are listed one by one, so this list must grow along with
    // kRankStackMaxLevels or the added levels would leak. Levels beyond the requested count were
    // never allocated and are still empty here.
    for (auto* p : {&lowPass, &sample, &samples[0], &samples[1], &samples[2], &samples[3], &samples[4], &samples[5],
                    &samples[6], &samples[7], &samples[8], &samples[9], &samples[10], &samples[11]})
      freePlanes3(p);
    freePlanes3(&sums);
    for (auto* p : {&error, &diff1, &diff2, &activity, &weightMap}) freePlane(p);
    for (auto& k : keys) freePlane(&k);
    freePlane(&mask);
    freePlane(&weightSum);
    freePlane(&floatWork);
  }
};

// exp(-factor^2) at spread x factor on the 32767 scale; the last knot sits at 32767.
constexpr float kKnotFactors16[12] = {0.0f, 0.15f, 0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 3.0f, 5.0f};
// Values are 32767 exp(-f^2) cut to integers: f = 0.5 gives 25519 and f = 1 gives 12054. The
// thirteenth value belongs to the fixed knot at 32767, and the weight is 0 from five spreads on.
constexpr int kKnotValues16[13] = {32767, 32038, 30782, 25519, 12054, 6868, 3454, 1533, 600, 207, 4, 0, 0};

// Runs in a fixed order: shifts from the original frames, detail layers, candidate ranking,
// weighted mean of detail, then low-pass part added back. dst holds the middle frame's detail from
// the second step on and is the reference for the errors until the final loop overwrites it.
template <class T>
int filterYCbCr(ImPlane3<T>* frames, int half, ImPlane3<T>* dst, float spread, float refWeight, int keep,
                int diagnostic) {
  constexpr bool k8 = sizeof(T) == 1;
  if (half < 0) return 0;
  const int b = half, n = 2 * b + 1;
  const ImPlane3<T>& mid = frames[b];
  const int w = mid.size.width, h = mid.size.height, iw = w - 2 * kMargin, ih = h - 2 * kMargin;
  if (iw < 2 || ih < 2 || keep < 1 || keep > kRankStackMaxLevels || n > kMaxFrames) {
    copyPlane(mid, *dst);
    return 0;
  }
  if (spread < (k8 ? 0.50001f : 64.00128f)) {
    copyPlane(mid, *dst);
    return 1;
  }
  // Weight of the own pixel on the same scale as the candidates: a refWeight of 1 counts as much
  // as one candidate with error 0.
  const float r = (k8 ? 255.0f : 32767.0f) * refWeight;
  const imaging::Size roi{iw, ih};
  WindowWork<T> wk;
  allocPlanes3(wk.lowPass, w, h);
  allocPlanes3(wk.sample, iw, ih);
  allocPlanes3(wk.sums, iw, ih);
  for (auto* p : {&wk.error, &wk.diff1, &wk.diff2, &wk.activity, &wk.weightMap}) allocPlane(*p, iw, ih);
  allocPlane(wk.mask, iw, ih);
  allocPlane(wk.weightSum, iw, ih);
  allocPlane(wk.floatWork, iw, ih);
  for (int l = 0; l < keep; ++l) {
    allocPlane(wk.keys[l], iw, ih);
    // Full keys mark the levels as empty, and sortedInsert depends on this start for its ascending
    // order.
    setPlane(kFull<T>, wk.keys[l]);
    allocPlanes3(wk.samples[l], iw, ih);
    setPlanes3(T(0), wk.samples[l]);
  }

  int sx[kMaxFrames], sy[kMaxFrames];
  const ImSize inner(iw, ih);
  // Has to precede detailLayers, which replaces the frames that the shifts are measured on.
  frameShifts(frames, b, kMargin, kMargin, &inner, 4, 4, sx, sy);
  detailLayers(frames, b, wk.lowPass, 5.0f);
  copyPlane(mid, *dst);
  lumaActivity(*dst, kMargin, kMargin, wk.activity, wk.diff1, wk.diff2);
  // Scales the activity by 48 / 64, so an activity of 40 allows for an error of 30.
  imaging::mulCScaled(wk.activity.data, wk.activity.step, 48, wk.activity.data, wk.activity.step, roi, 6);

  auto plane = [](const ImPlane3<T>& p, int c, int x, int y) { return at(p, c, x, y); };
  const ImPlane<T>& e = wk.error;
  for (int i = 0; i < n; ++i) {
    if (i == b) continue;
    const ImPlane3<T>& f = frames[i];
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int cx = kMargin + sx[i] + dx, cy = kMargin + sy[i] + dy;
        ImPlane<T>* diffs[3] = {&wk.error, &wk.diff1, &wk.diff2};
        for (int c = 0; c < 3; ++c)
          srplanes::absDiffSat(plane(f, c, cx, cy), f.step, plane(*dst, c, kMargin, kMargin), dst->step, diffs[c]->data,
                               diffs[c]->step, roi);
        imaging::addScaled(wk.diff1.data, wk.diff1.step, wk.diff2.data, wk.diff2.step, wk.diff1.data, wk.diff1.step,
                           roi, 1);
        // The error is the luma difference plus the mean of the two chroma differences, less the
        // scaled activity. Differences of 20, 6 and 10 give 20 + 8 = 28; an allowance of 12 leaves
        // 16, and one of 30 leaves 0.
        imaging::addScaled(e.data, e.step, wk.diff1.data, wk.diff1.step, e.data, e.step, roi, 0);
        imaging::subScaled(e.data, e.step, wk.activity.data, wk.activity.step, e.data, e.step, roi, 0);
        // Signed samples can go below 0 here, while unsigned ones stop at 0 by saturation. The
        // weight curve starts at 0, so negative errors are raised to it.
        if constexpr (!k8) imaging::thresholdLT(e.data, e.step, roi, T(0));
        // Smoothing makes a candidate rank by how well its surroundings match, not by a single
        // pixel that may agree by chance. diff1 is free again at this point and serves as scratch.
        guass9Filter(wk.error, 3.0f, 3.0f, wk.diff1);
        for (int c = 0; c < 3; ++c) imaging::copy(plane(f, c, cx, cy), f.step, wk.sample.plane(c), wk.sample.step, roi);
        sortedInsert(wk.error, wk.keys, wk.sample, wk.samples, keep, wk.mask);
      }
  }

  // Weights of the keys: a table (8-bit) or the 13-knot curve (16-bit); empty levels weigh 0.
  unsigned char table[256];
  int levels[13];
  if constexpr (k8) {
    // The 8-bit detail is halved, so its errors are too, and the spread is halved to match. A
    // spread of 8 gives hw = 4, and key 4 then weighs 255 / e = 93.8, cut to 93. The early exit
    // for small spreads keeps hw above 0.
    const double hw = 0.5f * spread;
#pragma omp parallel for schedule(static)
    for (int i = 0; i < 256; ++i) {
      const double v = 255.0 * std::exp(-(i / hw) * (i / hw));
      table[i] = i == 0 ? 255 : imaging::saturate<unsigned char>(std::trunc(v));
    }
    // 255 marks an empty level and must weigh nothing. With a spread of 1000 the formula alone
    // would give it 196 and pull the mean towards the zero samples.
    table[255] = 0;
  } else {
    // Knots are capped so that they fit the 16-bit key range: at a spread of 10000 the factor 5
    // would give 50000.
    for (int k = 0; k < 12; ++k) levels[k] = static_cast<int>(std::min(kKnotFactors16[k] * spread, 32767.0f));
    levels[12] = 32767;
  }
  float* ws = wk.weightSum.data;
  const int wss = wk.weightSum.step;
  float* fw = wk.floatWork.data;
  const int fws = wk.floatWork.step;
  for (int c = 0; c < 3; ++c) {
    // Each sum starts as the own detail times r and the weight sum starts as r, so the own pixel
    // takes part like one more candidate.
    float* s = wk.sums.plane(c);
    imaging::convert(plane(*dst, c, kMargin, kMargin), dst->step, s, wk.sums.step, roi);
    imaging::mulC(r, s, wk.sums.step, roi);
  }
  imaging::set(r, ws, wss, roi);
  for (int l = 0; l < keep; ++l) {
    const ImPlane<T>& k = wk.keys[l];
    if constexpr (k8)
      imaging::lutPalette(k.data, k.step, wk.diff1.data, wk.diff1.step, roi, table);
    else
      imaging::lutLinear16s(k.data, k.step, wk.diff1.data, wk.diff1.step, roi, kKnotValues16, levels, 13);
    // diff1 now holds the weights of this level. They are added to the total once and then
    // multiply the samples of all three planes.
    imaging::convert(wk.diff1.data, wk.diff1.step, fw, fws, roi);
    imaging::addInPlace(fw, fws, ws, wss, roi);
    for (int c = 0; c < 3; ++c)
      imaging::addProduct(wk.diff1.data, wk.diff1.step, wk.samples[l].plane(c), wk.samples[l].step, wk.sums.plane(c),
                          wk.sums.step, roi);
  }
  // Taken while ws still holds the true total, before zero totals are replaced by 1 and the plane
  // is reused. A total of 1275 gives 255.
  imaging::mulC(ws, wss, 0.2f, fw, fws, roi);
  imaging::convert(fw, fws, wk.weightMap.data, wk.weightMap.step, roi);

  // A pixel without any weight keeps its own detail: sum = own, weight 1.
  imaging::compareC(ws, wss, 0.0f, wk.mask.data, wk.mask.step, roi, imaging::CmpOp::equal);
  for (int c = 0; c < 3; ++c) {
    imaging::convert(plane(*dst, c, kMargin, kMargin), dst->step, fw, fws, roi);
    imaging::copyMasked(fw, fws, wk.sums.plane(c), wk.sums.step, roi, wk.mask.data, wk.mask.step);
  }
  // Prevents a division of zero by zero. A zero total needs r = 0 as well as no weight from any
  // level.
  imaging::setMasked(1.0f, ws, wss, roi, wk.mask.data, wk.mask.step);

  // One reciprocal serves all three planes. The 2 for 8-bit samples undoes the halving of the
  // detail layer.
  imaging::set(k8 ? 2.0f : 1.0f, fw, fws, roi);
  imaging::divInPlace(ws, wss, fw, fws, roi);
  for (int c = 0; c < 3; ++c) {
    float* s = wk.sums.plane(c);
    const int ss = wk.sums.step;
    T* out = plane(*dst, c, kMargin, kMargin);
    const T* low = plane(wk.lowPass, c, kMargin, kMargin);
    imaging::mulInPlace(fw, fws, s, ss, roi);
    if constexpr (k8) {
      imaging::convert(low, wk.lowPass.step, ws, wss, roi);  // the weight sum is spent
      imaging::addInPlace(ws, wss, s, ss, roi);
      // Removes the doubled offset 2 x 127. A mean detail of 177 over a low-pass value of 100
      // gives 354 + 100 - 254 = 200, the value the detail came from. Working in float leaves the
      // rounding to the final conversion.
      imaging::addC(-254.0f, s, ss, roi);
      imaging::convert(s, ss, out, dst->step, roi);
    } else {
      imaging::convert(s, ss, wk.diff2.data, wk.diff2.step, roi);
      imaging::addScaled(wk.diff2.data, wk.diff2.step, low, wk.lowPass.step, out, dst->step, roi, 0);
    }
  }
  // Comes after the loop, which would otherwise overwrite the map with the filtered Cr.
  if (diagnostic) imaging::copy(wk.weightMap.data, wk.weightMap.step, plane(*dst, 2, kMargin, kMargin), dst->step, roi);
  return 1;
}

}  // namespace

int temporalOffsetCount(int sx, int sy, int k) {
  // Guards the table index; filterWindow takes the 0 as a sign to skip this pair of frames.
  if (k < 1 || k > 4) return 0;
  const int* set = sx == 0 && sy == 0 ? kStill : sx <= 1 && sy <= 1 ? kSlow : kFast;
  return set[k - 1];
}

// Same formula as x0 and y0 in filterWindow, so the two must change together. A half of 3 and a
// range of 4 give 20.
int tempFilterMargin(int half, int range) { return half * range + 8; }

int sr_filt_NFrame_8uP3(Planes8* frames, int half, Planes8* dst, float spread, float lumaGain, float refWeight,
                        float chromaGain, const int* bandLevels, float temporalShare, const int* range,
                        int diagnostic) {
  // Tested here because filterWindow reads frames[half] before its own checks.
  if (half < 0) return 0;
  return filterWindow<false>(frames, half, dst, spread, lumaGain, refWeight, chromaGain, bandLevels, temporalShare,
                             nullptr, range, diagnostic);
}

int sr_filt_NFrame_8uP3Ex(Planes8* frames, int half, Planes8* dst, float spread, float lumaGain, float refWeight,
                          float chromaGain, const int* bandLevels, float temporalShare, const float* keySigma,
                          const int* range, int diagnostic) {
  if (half < 0) return 0;
  return filterWindow<true>(frames, half, dst, spread, lumaGain, refWeight, chromaGain, bandLevels, temporalShare,
                            keySigma, range, diagnostic);
}

int sr_filt_NFrameYCbCr(Planes8* frames, int half, Planes8* dst, float spread, float refWeight, int keepLevels, int,
                        int, int diagnostic) {
  return filterYCbCr(frames, half, dst, spread, refWeight, keepLevels, diagnostic);
}
int sr_filt_NFrameYCbCr_16s(ImPlane3<short>* frames, int half, ImPlane3<short>* dst, float spread, float refWeight,
                            int keepLevels, int, int, int diagnostic) {
  return filterYCbCr(frames, half, dst, spread, refWeight, keepLevels, diagnostic);
}

int estimateFrameShifts_8u(const Planes8* frames, int half, int x, int y, const ImSize* size, int rangeX, int rangeY,
                           int* sx, int* sy) {
  return frameShifts(frames, half, x, y, size, rangeX, rangeY, sx, sy);
}
int estimateFrameShifts_16s(const ImPlane3<short>* frames, int half, int x, int y, const ImSize* size, int rangeX,
                            int rangeY, int* sx, int* sy) {
  return frameShifts(frames, half, x, y, size, rangeX, rangeY, sx, sy);
}

int detailLayers_8uP3(Planes8* frames, int half, Planes8& lowPass, float sigma, float) {
  return detailLayers(frames, half, lowPass, sigma);
}
int detailLayers_16sP3(ImPlane3<short>* frames, int half, ImPlane3<short>& lowPass, float sigma, float) {
  return detailLayers(frames, half, lowPass, sigma);
}

int lumaActivity_8u(const Planes8& planes, int x, int y, Plane8& out, Plane8& scratch1, Plane8& scratch2) {
  return lumaActivity(planes, x, y, out, scratch1, scratch2);
}
int lumaActivity_16s(const ImPlane3<short>& planes, int x, int y, ImPlane<short>& out) {
  ImPlane<short> s1, s2;
  // Both guards exist before the first allocation, so a failure on s2 still releases s1.
  PlaneRelease<ImPlane<short>> r1(s1), r2(s2);
  allocPlane(s1, out.size.width, out.size.height);
  allocPlane(s2, out.size.width, out.size.height);
  return lumaActivity(planes, x, y, out, s1, s2);
}

// The caller prepares the stack: every key plane filled with 255 before the first insertion, and a
// mask of the key's size, which is overwritten at each level.
void sortedInsert_8uP3(const Plane8& key, Plane8* keys, const Planes8& sample, Planes8* samples, int count,
                       Plane8& mask) {
  sortedInsert(key, keys, sample, samples, count, mask);
}
void sortedInsert_16sP3(const ImPlane<short>& key, ImPlane<short>* keys, const ImPlane3<short>& sample,
                        ImPlane3<short>* samples, int count, Plane8& mask) {
  sortedInsert(key, keys, sample, samples, count, mask);
}
