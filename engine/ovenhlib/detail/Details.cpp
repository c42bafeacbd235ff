/*
 * Splits an RGB image into luma detail layers, a smooth base and chroma, then recombines adjusted
 * layers into RGB. decompose fills planes 0, 4 and 5 from the host image, replicates their
 * borders, and runs comL1, comL2 and comL3 in parallel to put three smoothed versions of plane 0
 * into planes 1 to 3. Only then does it turn neighbouring levels into differences, so procResult
 * needs a decompose that returned 1. procResult changes tile copies and leaves the planes as they
 * are. The parallel levels share progressDone and cancel, which they access atomically.
 */
#include "ovenhlib/detail/Details.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "imaging/resize.h"
#include "imaging/threshold.h"
#include "ovenhlib/denoise/DeblurLR.h"
#include "ovenhlib/detail/CWlsFilter.h"
#include "ovenhlib/detail/DetailPyr.h"
#include "ovenhlib/tone/CurveLUT.h"
#include "ovutils/blockproc/BlockProcC3Pn.h"
#include "ovutils/blockproc/BlockProcPmPn.h"
#include "ovutils/blockproc/BlockProcPnC3.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/filters/borders.h"
#include "ovutils/filters/colourtwist.h"

namespace {

constexpr int kBorder = 48;

using Img16 = GIMG<unsigned short>;

// Guards the pointer and size arithmetic used later. The width limit is half of INT_MAX because a
// bordered row takes 2 * w bytes and that count must still fit an int; the sums are done in 64
// bits so that the check itself cannot overflow. For width 1000, w is 1096 and step must be at
// least 2192.
bool usableGeometry(const CDetails& d) {
  if (d.planeCount != 6 || d.width <= 0 || d.height <= 0) return false;
  const long long w = static_cast<long long>(d.width) + 2 * kBorder;
  const long long h = static_cast<long long>(d.height) + 2 * kBorder;
  if (w > std::numeric_limits<int>::max() / 2 || h > std::numeric_limits<int>::max()) return false;
  if (d.step < 2 * w) return false;
  for (short* p : d.planes)
    if (!p) return false;
  return true;
}

// The step counts bytes, so the row offset is applied to a char pointer and the column offset to a
// short pointer afterwards. With y = 0 and x = 0 this skips 48 rows and 48 samples. Coordinates
// down to -48 still land inside the plane.
short* interior(const CDetails& d, int i, int x = 0, int y = 0) {
  return reinterpret_cast<short*>(reinterpret_cast<char*>(d.planes[i]) +
                                  static_cast<std::ptrdiff_t>(y + kBorder) * d.step) +
         x + kBorder;
}

// Plane i seen as one image over its bordered extent; the buffer stays the caller's.
std::unique_ptr<Img16> bordered(const CDetails& d, int i) {
  // The signed plane is viewed as unsigned 16-bit, which gives the same values only while samples
  // are 0 or more; decompose removes negative luma before the levels run.
  return std::make_unique<Img16>(d.width + 2 * kBorder, d.height + 2 * kBorder,
                                 reinterpret_cast<unsigned short*>(d.planes[i]), d.step);
}

// Samples above 32767 would turn negative once read back as signed planes.
void clampToSigned(Img16& img) { imaging::thresholdGT<unsigned short>(img.roi, img.step, roiSize(img), 32767); }

// 3x3 cross median of src into dst's samples 1..w-2 x 1..h-2; dst's one-sample frame is
// taken from src so that no sample of the level is left undefined.
void crossMedian(const Img16& src, Img16& dst) {
  const int w = src.roiWidth, h = src.roiHeight;
  // Below three rows or columns no sample has a full 3x3 neighbourhood, and the median's size w -
  // 2 or h - 2 would drop to zero or less.
  if (w < 3 || h < 3) {
    copyRegion(src, dst);
    return;
  }
  imaging::filterMedianCross(src.roiRow(1) + 1, src.step, dst.roiRow(1) + 1, dst.step, {w - 2, h - 2}, 3);
  borderCopy_16u(src, dst, 1, 1);
}

// Only thread 0 calls the host, so the callback is not entered by several threads of the team at
// once. An answer of 0 raises cancel, which the other levels see before their next tile.
void reportProgress(CDetails& d) {
  if (!d.progressFn || omp_get_thread_num() != 0) return;
  const int done = std::atomic_ref<int>(d.progressDone).load(std::memory_order_relaxed);
  if (d.progressFn(done, d.progressTotal, d.progressUser) == 0) std::atomic_ref<int>(d.cancel).fetch_add(1);
}

bool cancelled(CDetails& d) { return std::atomic_ref<int>(d.cancel).load(std::memory_order_relaxed) != 0; }

struct TilePass {
  float lambda;
  int iterations;
  float ramp;
  int block;
  float overlap;
  int progressShare;
  int shareDivisor;  // perTile = progressShare / tiles / shareDivisor + 1
};

// Smooths `first` (or, with a second source, smooths `second` starting from `first`) tile by
// tile into `result`. The result starts as a copy of the first source, so a level whose
// tiling cannot be set up, or that is cancelled part way, keeps unsmoothed samples rather
// than undefined ones.
void tilePass(CDetails& d, Img16& first, Img16* second, Img16& result, float alpha, const TilePass& t) {
  const int w = result.roiWidth, h = result.roiHeight;
  // Tiles are written to a separate image because callers pass the same image as `first` and
  // `result`; writing in place would let overlapping tiles read samples that are already smoothed.
  Img16 work(w, h);
  copyRegion(first, work);
  {
    CWlsFilter filter;
    BlockProcPmPn proc;
    proc.ramp = t.ramp;
    const short* srcs[2] = {reinterpret_cast<const short*>(first.roi),
                            second ? reinterpret_cast<const short*>(second->roi) : nullptr};
    short* dsts[1] = {reinterpret_cast<short*>(work.roi)};
    // One step is passed for both sources, so `first` and `second` must have the same row step.
    if (proc.init(second ? 2 : 1, srcs, first.step, 1, dsts, work.step, w, h, t.block, t.block, t.overlap, d.allocFn,
                  d.freeFn, d.allocUser) == 1) {
      // With a share of 30000, 12 tiles and a divisor of 4, each tile adds 30000 / 12 / 4 + 1 =
      // 626. The added 1 keeps progress moving when the divisions round down to 0.
      const int perTile = t.progressShare / (proc.countX * proc.countY) / t.shareDivisor + 1;
      std::unique_ptr<GIMG<float>> guide;
      // Tile buffers come sources first, then the result: p[0] and p[1] with one source, p[0],
      // p[1] and p[2] with two. Cancellation is tested between tiles, so a tile that has begun is
      // finished and stored.
      for (GIMG<float>** p = proc.nextBlock(); p && !cancelled(d);) {
        if (!guide) guide = std::make_unique<GIMG<float>>(proc.blockW, proc.blockH);
        GIMG<float>* src = p[0];
        GIMG<float>* guideSrc = second ? p[1] : p[0];
        GIMG<float>* res = second ? p[2] : p[1];
        const imaging::Size bs{proc.blockW, proc.blockH};
        // The result tile is filled before smoothing because the filter starts from what it holds:
        // the source itself with one source, the coarser estimate `first` with two.
        imaging::copy(p[0]->roi, p[0]->step, res->roi, res->step, bs);
        imaging::copy(guideSrc->roi, guideSrc->step, guide->roi, guide->step, bs);
        filter.wlsSmooth(second ? p[1] : src, res, guide.get(), t.lambda, alpha, true, t.iterations);
        proc.setBlock();
        p = proc.nextBlock();
        std::atomic_ref<int>(d.progressDone).fetch_add(perTile);
        reportProgress(d);
      }
    }
  }
  imaging::thresholdLT<unsigned short>(work.roi, work.step, {w, h}, 0);
  copyRegion(work, result);
}

// The level's last step: its plane receives the guided upsampling of result level 1. The
// upsampling leaves a few frame samples unwritten, so the plane starts as L0 there.
void upsampleIntoPlane(DetailPyr& p, const Img16& l0) {
  copyRegion(l0, *p.resultLevels[0]);
  p.upsampleLevel(1);
}

}  // namespace

int CDetails::comL1(float lambda, float alpha, int block, float overlap, int progressShare) {
  if (const int c = std::atomic_ref<int>(cancel).load(); c != 0) return c;
  auto v0 = bordered(*this, 0), v1 = bordered(*this, 1);
  DetailPyr p;
  p.build(v0.get(), v1.get(), 1);
  Img16& r = *p.resultLevels[1];
  copyRegion(*p.inputLevels[1], r);
  clampToSigned(r);
  // r serves as both source and result, which tilePass allows because it works on its own copy.
  // The clamp has to come first, since the tiles read these samples as signed.
  tilePass(*this, r, nullptr, r, alpha, {lambda / 3.5f, 30, 0.02f, block, overlap, progressShare, 1});
  upsampleIntoPlane(p, *v0);
  return 0;
}

int CDetails::comL2(float lambda, float alpha, int block, float overlap, int progressShare) {
  if (const int c = std::atomic_ref<int>(cancel).load(); c != 0) return c;
  auto v0 = bordered(*this, 0), v2 = bordered(*this, 2);
  DetailPyr p;
  p.build(v0.get(), v2.get(), 1);
  Img16& in = *p.inputLevels[1];
  Img16& r = *p.resultLevels[1];
  clampToSigned(in);
  // The clamp precedes the median, so the filtered samples and the copied frame both stay within
  // the signed range. The median needs separate source and destination images, hence `in` and r.
  crossMedian(in, r);
  tilePass(*this, r, nullptr, r, alpha, {lambda / 3.5f, 30, 0.01f, block, overlap, progressShare, 1});
  upsampleIntoPlane(p, *v0);
  return 0;
}

// Works from coarse to fine. Level 2 is median filtered and smoothed, then upsampled as the
// starting estimate for level 1, whose samples i1 are smoothed with only 15 iterations instead of
// 35. The two passes take one quarter and three quarters of the progress share, so together they
// use about one share.
int CDetails::comL3(float lambda, float alpha, int block, float overlap, int progressShare) {
  if (const int c = std::atomic_ref<int>(cancel).load(); c != 0) return c;
  auto v0 = bordered(*this, 0), v3 = bordered(*this, 3);
  DetailPyr p;
  p.build(v0.get(), v3.get(), 2);
  Img16 &i1 = *p.inputLevels[1], &i2 = *p.inputLevels[2];
  Img16 &r1 = *p.resultLevels[1], &r2 = *p.resultLevels[2];
  clampToSigned(i2);
  crossMedian(i2, r2);
  tilePass(*this, r2, nullptr, r2, alpha, {lambda / 12.0f, 35, 0.01f, block, overlap, progressShare, 4});
  copyRegion(i1, r1);  // the frame the upsampling leaves unwritten
  p.upsampleLevel(2);
  // The upsampled samples are about to be read as signed, so they are limited again; the earlier
  // clamp covered only level 2.
  clampToSigned(r1);
  tilePass(*this, r1, &i1, r1, alpha, {lambda / 3.5f, 15, 0.01f, block, overlap, 3 * progressShare, 4});
  upsampleIntoPlane(p, *v0);
  return 0;
}

int CDetails::decompose(const DetailCallbacks* callbacks, const HostPixels* source, const float* lambda,
                        const float* alpha, int block, const float* overlap) {
  // The callbacks are stored in the object because the level passes and procResult read them from
  // there; they must stay valid for as long as rendering goes on.
  allocFn = callbacks->alloc;
  freeFn = callbacks->free;
  allocUser = callbacks->allocUser;
  progressFn = callbacks->progress;
  progressUser = callbacks->progressUser;
  progressTotal = 100000;
  progressDone = 0;
  cancel = 0;
  if (!usableGeometry(*this) || block < 1) return -2;
  if (source->type != OV_PIX_RGB8 && source->type != OV_PIX_RGB16) return -1;

  {
    BlockProcC3Pn proc;
    proc.ramp = 0.01f;
    short* dsts[3] = {interior(*this, 0), interior(*this, 4), interior(*this, 5)};
    // The overlap is given as a fraction of the block, so 8 / block amounts to about 8 samples: a
    // block of 400 gives 0.02.
    if (proc.init(source->type, source->data, source->stride, 3, dsts, step, width, height, block, block,
                  8.0f / static_cast<float>(block), allocFn, freeFn, allocUser) != 1)
      return -2;
    // The colour split takes about a twentieth of the progress range. With 12 tiles, inc is 99980
    // / 12 / 20 = 416, or 4992 in total, which leaves a share of (100000 - 4992 - 20) / 3 = 31662
    // for each level.
    const int inc = (progressTotal - 20) / (proc.countX * proc.countY) / 20;
    GIMG<float>** tile = proc.nextBlockPlanar();
    if (!tile) return -1;
    while (tile) {
      rgbToLumaChroma(tile, true);
      proc.setBlock();
      tile = proc.nextBlockPlanar();
      progressDone += inc;
      if (progressFn && progressFn(progressDone, progressTotal, progressUser) == 0) return 0;
    }
  }
  // Must come before the border replication and the levels: a luma of -1 seen as unsigned would
  // read 65535, and the replicated border would carry the same value.
  imaging::thresholdLT<short>(interior(*this, 0), step, {width, height}, 0);
  for (int i : {0, 4, 5}) {
    GIMG<short> plane(width + 2 * kBorder, height + 2 * kBorder, planes[i], step);
    borderReplicateImg_16s(plane, kBorder, kBorder, kBorder, kBorder);
  }

  const int share = (progressTotal - progressDone - 20) / 3;
  OmpErrors errors;
#pragma omp parallel for schedule(static) num_threads(3)
  for (int i = 0; i < 3; ++i)
    errors.run([&] {
      if (i == 0) comL1(lambda[0], alpha[0], block, overlap[0], share);
      if (i == 1) comL2(lambda[1], alpha[1], block, overlap[1], share);
      if (i == 2) comL3(lambda[2], alpha[2], block, overlap[2], share);
    });
  errors.rethrow();
  if (cancel >= 1) return 0;

  const imaging::Size all{width + 2 * kBorder, height + 2 * kBorder};
  const int marks[3] = {progressTotal - 15, progressTotal - 7, progressTotal};
  for (int i = 0; i < 3; ++i) {
    // The ascending order matters: plane i + 1 must still hold its smoothed level when plane i is
    // reduced by it. Levels 1000, 900, 850 and 800 become 100, 50, 50 and 800, which add up to
    // 1000 again in procResult. Stopping between steps leaves a mix of levels and differences.
    imaging::subScaled<short>(planes[i], step, planes[i + 1], step, planes[i], step, all, 0);
    if (progressFn && progressFn(marks[i], progressTotal, progressUser) == 0) return 0;
  }
  return 1;
}

int CDetails::procResult(const HostPixels* dest, const DetailRect* rect, const float* levelGain, const float* levelBend,
                         float basePower, float basePoint, float shadows, float highlights, const float* chromaToLuma,
                         float saturation, float saturationBend, float hueTurn, float deblurSigma,
                         int deblurIterations) {
  auto report = [&](int done) {
    if (progressFn) progressFn(done, 10000, progressUser);
  };
  report(10);
  if (!usableGeometry(*this) || rect->x < 0 || rect->y < 0 || rect->width < 1 || rect->height < 1) return -2;
  const long long s = rect->scale > 1 ? rect->scale : 1;
  // The source may run into the right and bottom borders, up to 48 samples past the interior. With
  // width 1000, scale 4, x = 250 and a rectangle width of 20, sx is 1000 and srcW 80; the limit
  // 1048 cuts srcW to 48 and outW to 12.
  const long long sx = rect->x * s, sy = rect->y * s, limitW = width + kBorder, limitH = height + kBorder;
  if (sx >= limitW || sy >= limitH) return -2;
  long long srcW = rect->width * s, srcH = rect->height * s;
  long long outW = rect->width, outH = rect->height;
  if (sx + srcW > limitW) srcW = limitW - sx, outW = srcW / s;
  if (sy + srcH > limitH) srcH = limitH - sy, outH = srcH / s;
  if (outW < 1 || outH < 1) return -2;

  const short* srcs[6];
  int srcStep = step;
  std::vector<std::unique_ptr<GIMG<short>>> reduced;
  for (int i = 0; i < 6; ++i) srcs[i] = interior(*this, i, static_cast<int>(sx), static_cast<int>(sy));
  if (s > 1) {
    const double f = 1.0 / static_cast<double>(s);
    for (int i = 0; i < 6; ++i) {
      reduced.push_back(std::make_unique<GIMG<short>>(static_cast<int>(outW), static_cast<int>(outH)));
      GIMG<short>& r = *reduced.back();
      imaging::resizeNearest(srcs[i], step, {static_cast<int>(srcW), static_cast<int>(srcH)}, r.roi, r.step,
                             {r.roiWidth, r.roiHeight}, f, f);
      srcs[i] = r.roi;
    }
    // The six reduced images have the same size, so the first one's step serves for them all.
    // `reduced` keeps their memory alive while srcs points into it.
    srcStep = reduced[0]->step;
  }
  report(110);

  BlockProcPnC3 proc;
  proc.ramp = 0.01f;
  if (proc.init(6, srcs, srcStep, dest->type, dest->data, dest->stride, static_cast<int>(outW), static_cast<int>(outH),
                348, 348, 0.1f, allocFn, freeFn, allocUser) != 1)
    return -2;
  // Each tile reports twice, hence the division by 2. With 12 tiles inc is 407 and the counter
  // ends at 110 + 24 * 407 = 9878, below the final 10000.
  const int inc = 9790 / (proc.countX * proc.countY) / 2;
  int counter = 110;
  GIMG<float>** p = proc.nextBlock();
  if (!p) return -1;
  const bool deblur = s == 1 && deblurIterations >= 1 && deblurSigma > 0.5f;
  const int bw = proc.blockW, bh = proc.blockH;
  const imaging::Size bs{bw, bh};
  std::unique_ptr<GIMG<float>> a, b;
  if (deblur) {
    // The extra 16 samples per direction form an 8-sample margin around the tile, filled by
    // replication so that deblurring has neighbours at the tile's edges.
    a = std::make_unique<GIMG<float>>(bw + 16, bh + 16);
    b = std::make_unique<GIMG<float>>(bw + 16, bh + 16);
  }
  CurveLUT curve;
  while (p) {
    if (deblur) {
      imaging::copy(p[0]->roi, p[0]->step, a->roiRow(8) + 8, a->step, bs);
      borderReplicateImg_32f(*a, 8, 8, 8, 8);
      // The finest layer holds signed differences, so it is raised by 0.5 for the deblurring,
      // margin included, and lowered by the same amount afterwards to bring zero detail back to
      // zero.
      imaging::addC(0.5f, a->roi, a->step, {a->roiWidth, a->roiHeight});
      DeblurLR lr;
      lr.Setup(deblurSigma, deblurIterations, -1.0f);
      lr.run(*a, *b);
      imaging::copy(b->roiRow(8) + 8, b->step, p[0]->roi, p[0]->step, bs);
      imaging::addC(-0.5f, p[0]->roi, p[0]->step, bs);
    }
    OmpErrors errors;
#pragma omp parallel for schedule(static) num_threads(3)
    for (int i = 0; i < 3; ++i)
      errors.run([&] {
        CurveLUT layer;
        // Each thread works on its own layer with its own CurveLUT, so nothing is shared for
        // writing. decompose does not set levelScale and levelBoost; they must be filled in before
        // rendering.
        layer.detailCurve(p[i], levelBend[i], levelGain[i], levelScale[i], -0.75f, 0.75f, levelBoost[i]);
      });
    errors.rethrow();
    counter += inc;
    report(counter);
    curve.toneCurve(p[3], basePower, basePoint, 1.5f, 0.35f);
    for (int i = 1; i <= 3; ++i) imaging::addInPlace(p[i]->roi, p[i]->step, p[0]->roi, p[0]->step, bs);
    // C2 leans to red, C1 to blue; P[1] is free for scratch once the luma is summed.
    auto addChroma = [&](const GIMG<float>* c, float g) {
      imaging::mulC(c->roi, c->step, g, p[1]->roi, p[1]->step, bs);
      imaging::addInPlace(p[1]->roi, p[1]->step, p[0]->roi, p[0]->step, bs);
    };
    auto active = [](float g) { return g > 0.001f || g < -0.001f; };
    // Together the three weights add 3 * (w0 - w1) * C2 + 3 * (w2 - w1) * C1 to the luma, so equal
    // weights cancel out. Weights 0.1, 0 and 0.2 add 0.3 * C2 + 0.6 * C1.
    if (active(chromaToLuma[0])) addChroma(p[5], 3 * chromaToLuma[0]);
    if (active(chromaToLuma[1])) {
      addChroma(p[5], -3 * chromaToLuma[1]);
      addChroma(p[4], -3 * chromaToLuma[1]);
    }
    if (active(chromaToLuma[2])) addChroma(p[4], 3 * chromaToLuma[2]);
    curve.shadowHighlightCurve(p[0], shadows, highlights);
    // The chroma moves to tiles 1 and 2 because the conversion to RGB works in place on tiles 0 to
    // 2. This has to wait until addChroma no longer needs p[1] as scratch.
    imaging::copy(p[4]->roi, p[4]->step, p[1]->roi, p[1]->step, bs);
    imaging::copy(p[5]->roi, p[5]->step, p[2]->roi, p[2]->step, bs);
    curve.saturationHueCurve(p[1], p[2], saturation, saturationBend, hueTurn, 0.0f, 0.0f);
    GIMG<float>* rgb[3] = {p[0], p[1], p[2]};
    lumaChromaToRgb(rgb, true);
    proc.setBlock();
    p = proc.nextBlock();
    counter += inc;
    report(counter);
  }
  report(10000);
  return 1;
}
