/*
 * Denoises the middle frame of a window by averaging it, pixel by pixel, with candidate samples
 * made from mirrored pixel pairs. Both public entries only reject a negative half and forward to
 * one template, which does all the work in a fixed order: refusals and plain copies, motion
 * estimate, in-place sharpening, candidate collection, weighted mean. The rank stack is the shared
 * state: the spatial and temporal loops insert into separate level bands of it, and the final step
 * reduces it into the output. The motion estimate has to precede the sharpening, because that step
 * changes the frames it reads.
 */
#include "sr_tempfilt.h"

#include <algorithm>

#include "frameshift.h"
#include "imaging/copy.h"
#include "implaneops.h"
#include "rankstack.h"
#include "srkernel.h"
#include "srplanes.h"
#include "tvsharpen.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;

// One of each opposite pair of the directions with integer steps up to 3 that are not
// multiples of a shorter one; a pair names (x + dx, y + dy) and (x - dx, y - dy).
constexpr int kSpatialPairs[16][2] = {{0, -1}, {1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1},  {1, 2}, {1, 3},
                                      {2, -3}, {2, -1}, {2, 1},  {2, 3},  {3, -2}, {3, -1}, {3, 1}, {3, 2}};

// Entries are indexed by frame distance minus 1. Each is odd or 0, so count / 2 gives a symmetric
// range: 5 yields r = 2 and the offsets -2..2.
constexpr int kStill[4] = {7, 5, 5, 3};
constexpr int kSlow[4] = {7, 5, 3, 3};
constexpr int kFast[4] = {7, 5, 3, 0};

// Saturates so that large gains do not wrap: a chromaGain of 5 gives 320, stored as 255 rather
// than 64.
unsigned char byteOf(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

// Holds a reference, so it must be declared after the stack it frees; it then runs first on every
// exit, a throwing allocation included.
struct StackRelease {
  RankStack_8uP3& st;
  ~StackRelease() { rankStackFree_8uP3(st); }
};
struct SharpenRelease {
  SharpenWork<unsigned char>& w;
  ~SharpenRelease() { freeSharpenWork(w); }
};

// Gauss picks the kernels at compile time. Only the true case reads keySigma, which is why the
// plain entry can pass null.
template <bool Gauss>
int filterWindow(Planes8* frames, int half, Planes8* dst, float spread, float lumaGain, float refWeight,
                 float chromaGain, const int* bandLevels, float temporalShare, const float* keySigma, const int* range,
                 int diagnostic) {
  const int b = half, n = 2 * b + 1;
  const Planes8& mid = frames[b];
  const int qx = range[0], qy = range[1];
  const int w = mid.size.width, h = mid.size.height;
  // b * qx leaves room for the motion of the farthest frame and 8 for the small offsets of up to
  // 3. With half 1 and range 4, x0 is 12 and a width of 100 leaves iw = 76.
  const int x0 = b * qx + 8, y0 = b * qy + 8;
  const int iw = w - 2 * b * qx - 16, ih = h - 2 * b * qy - 16;
  const double f = temporalShare;
  // Between the two limits both kinds of candidate are used; a share of 0.03 leaves spatial ones
  // only, 0.97 temporal ones only.
  const bool temporalOn = f > 0.05, spatialOn = f < 0.95;
  // Runs before anything is allocated or sharpened, so a refusal hands back the middle frame as it
  // came in. The limit of 9 frames also keeps k within the four entries of the offset tables.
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
  if (temporalOn) estimateShifts_8u(frames, b, x0, y0, &inner, qx, qy, &sx, &sy);

  {
    // The scope frees the sharpening work before the stack and the candidate planes are allocated,
    // which lowers peak memory.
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
  PlaneRelease<Plane8> r1(key), r2(weightKey), r3(scratch);
  PlaneRelease<Planes8> r4(sample);
  allocPlanes3(sample, iw, ih);
  allocPlane(key, iw, ih);
  allocPlane(weightKey, iw, ih);
  allocPlane(scratch, iw, ih);
  // Copied after the sharpening, so the margin that the filter never writes holds sharpened pixels
  // too.
  copyPlane(mid, *dst);

  const unsigned char chromaByte = byteOf(static_cast<int>(chromaGain * 64.0f));
  if (spatialOn) {
    // 64 is the neutral value. A share of 0.75 disfavours spatial candidates and gives 2 * 0.75 *
    // 64 = 96; at 0.5 the formula meets 64, so there is no jump.
    const unsigned char spatialByte = temporalShare > 0.5f ? byteOf(static_cast<int>(2.0 * f * 64.0)) : 64;
    // Spatial candidates compete only for levels 0..bandLevels[0] - 1 and temporal ones for the
    // rest: band levels {4, 6} give 0..3 and 4..9. Neither kind can push out the other.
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
    // Mirror image of the spatial case: a share of 0.25 gives 0.75 * 128 = 96, and 0.5 again gives
    // 64.
    const unsigned char temporalByte = temporalShare <= 0.5f ? byteOf(static_cast<int>((1.0 - f) * 128.0)) : 64;
    const int lo = std::min(bandLevels[0], levels - 1), hi = levels - 1;
    for (int k = 1; k <= b; ++k) {
      // A count of 7 means r = 3 and 49 pairs for this distance; 0 drops the frame pair
      // altogether.
      const int count = temporalOffsetCount(sx, sy, k), r = count / 2;
      if (count == 0) continue;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          // The two positions always average to (x0, y0), so the pair stays centred on the
          // filtered pixel under linear motion. With sx = 2, k = 2 and dx = 1 they are x0 - 3 and
          // x0 + 3.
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
  // The weight map overwrites the third plane of the inner area, so in this case that plane no
  // longer holds chroma.
  if (stack.keepWeightMap)
    imaging::copy(stack.weightMap.data, stack.weightMap.step, srplanes::at(*dst, 2, x0, y0), dst->step, {iw, ih});
  return 1;
}

}  // namespace

int temporalOffsetCount(int sx, int sy, int k) {
  // The tables cover distances 1 to 4; any other distance gets 0, which the temporal loop treats
  // as nothing to search.
  if (k < 1 || k > 4) return 0;
  const int* set = sx == 0 && sy == 0 ? kStill : sx <= 1 && sy <= 1 ? kSlow : kFast;
  return set[k - 1];
}

int tempFilterMargin(int half, int range) { return half * range + 8; }

int sr_filt_NFrame_8uP3(Planes8* frames, int half, Planes8* dst, float spread, float lumaGain, float refWeight,
                        float chromaGain, const int* bandLevels, float temporalShare, const int* range,
                        int diagnostic) {
  // Must come before the template, which indexes the frames with half at once.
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
