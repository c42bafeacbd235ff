/*
 * Sorts candidate planes per pixel by key and blends them into a reference window. Init allocates
 * the planes and marks the levels empty, insert files candidates by key, clip can then bound the
 * stored samples, and the weighted mean turns keys into weights and writes the blend over the
 * reference. Templates over the pixel type and sample layout do the work, and the public functions
 * bind them to four layouts. Insert, clip and mean all overwrite the stack's shared work planes,
 * so calls on one stack must not run at the same time.
 */
#include "vxvideo/cores/rankstack.h"

#include <cmath>
#include <limits>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/lut.h"
#include "imaging/threshold.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using srplanes::at;
using srplanes::planeCount;
using srplanes::planeData;

// The largest value of the pixel type. Insert stores a key only where it is strictly less than the
// stored one, so any smaller key displaces an empty slot and an empty key never enters.
template <class T>
constexpr T kEmpty = std::numeric_limits<T>::max() == 255 ? T(255) : T(32767);

template <class T, class S>
imaging::Size roiOf(const RankStack<T, S>& st) {
  return {st.width, st.height};
}

// These overloads hide whether a sample is one plane or three, so that init and release are
// written once for all layouts.
template <class T>
void allocSample(ImPlane<T>& p, int w, int h) {
  allocPlane(p, w, h);
}
template <class T>
void allocSample(ImPlane3<T>& p, int w, int h) {
  allocPlanes3(p, w, h);
}
template <class T>
void freeSample(ImPlane<T>& p) {
  freePlane(&p);
}
template <class T>
void freeSample(ImPlane3<T>& p) {
  freePlanes3(&p);
}

// Walks all 12 levels instead of levelCount, so it does not depend on how many levels were set up
// or how far a failed init got. Only planes are released; sizes and flags keep their values.
template <class T, class S>
void release(RankStack<T, S>& st) {
  freePlane(&st.weightMap);
  freePlane(&st.maskWork);
  freePlane(&st.diffWork);
  for (int i = kRankStackMaxLevels - 1; i >= 0; --i) freePlane(&st.weightKeys[i]);
  for (int i = kRankStackMaxLevels - 1; i >= 0; --i) freeSample(st.samples[i]);
  for (int i = kRankStackMaxLevels - 1; i >= 0; --i) freePlane(&st.keys[i]);
  freePlane(&st.floatWork);
  freePlane(&st.weightWork);
  freePlane(&st.weightSum);
  freeSample(st.sums);
}

// Only the keys mark a slot as empty. Samples keep their old values, which insert overwrites as
// new candidates arrive.
template <class T, class S>
void clear(RankStack<T, S>& st) {
  for (int i = 0; i < st.levelCount; ++i) {
    setPlane(kEmpty<T>, st.keys[i]);
    if (st.hasWeightKeys) setPlane(kEmpty<T>, st.weightKeys[i]);
  }
}

template <class T, class S>
void init(RankStack<T, S>& st, int width, int height, int originX, int originY, int levelCount, bool hasWeightKeys,
          bool keepWeightMap) {
  // Releasing first lets a stack that is already in use be initialised again without leaking its
  // planes.
  release(st);
  st.weightTableSize = 256;
  st.width = width;
  st.height = height;
  st.originX = originX;
  st.originY = originY;
  st.levelCount = levelCount;
  st.hasWeightKeys = hasWeightKeys;
  st.keepWeightMap = keepWeightMap;
  try {
    allocSample(st.sums, width, height);
    allocPlane(st.weightSum, width, height);
    allocPlane(st.weightWork, width, height);
    allocPlane(st.floatWork, width, height);
    allocPlane(st.diffWork, width, height);
    allocPlane(st.maskWork, width, height);
    for (int i = 0; i < levelCount; ++i) {
      allocPlane(st.keys[i], width, height);
      allocSample(st.samples[i], width, height);
      for (int c = 0; c < planeCount(st.samples[i]); ++c)
        imaging::set(T(0), planeData(st.samples[i], c), st.samples[i].step, roiOf(st));
      if (hasWeightKeys) allocPlane(st.weightKeys[i], width, height);
    }
    // Clear reads levelCount and hasWeightKeys and fills the key planes, so it has to follow both
    // the assignments and the allocations above.
    clear(st);
    // This plane exists only on request, which is why the weighted means test keepWeightMap before
    // writing to it.
    if (keepWeightMap) allocPlane(st.weightMap, width, height);
  } catch (...) {
    release(st);
    throw;
  }
}

// The compare mask of an insert: diffWork in the 8-bit layouts, maskWork in the 16-bit ones.
template <class T, class S>
ImPlane<unsigned char>& insertMask(RankStack<T, S>& st) {
  // The choice must be made at compile time: in the 16-bit layouts diffWork holds shorts and could
  // not be returned as a byte plane.
  if constexpr (std::is_same_v<T, unsigned char>)
    return st.diffWork;
  else
    return st.maskWork;
}

// The const on dst covers the plane record and not its pixels, which are written here.
template <class T>
void copyUnder(const ImPlane<T>& src, const ImPlane<T>& dst, const ImPlane<unsigned char>& mask, imaging::Size roi) {
  imaging::copyMasked(src.data, src.step, dst.data, dst.step, roi, mask.data, mask.step);
}
template <class S>
void copySampleUnder(const S& src, const S& dst, const ImPlane<unsigned char>& mask, imaging::Size roi) {
  for (int c = 0; c < planeCount(src); ++c)
    imaging::copyMasked(planeData(src, c), src.step, planeData(dst, c), dst.step, roi, mask.data, mask.step);
}

// One pass of an insertion sort, run on all pixels at once. With keys 10, 20, 30 and a new key 15,
// level 2 first takes 15, level 1 then moves its 20 up over it and takes 15, and level 0 keeps 10,
// giving 10, 15, 20. Key, weight key and sample move under the same mask, so they stay together.
template <class T, class S>
void insert(RankStack<T, S>& st, const ImPlane<T>& key, const S& sample, const ImPlane<T>& weightKey, int lo, int hi) {
  const imaging::Size roi = roiOf(st);
  ImPlane<unsigned char>& mask = insertMask(st);
  // Going down from hi means each entry is copied up before its own slot is overwritten. Keys
  // outside lo..hi are not compared, so order is kept only within the band: with lo = 2, a key of
  // 5 can end up above a 10 at level 1.
  for (int i = hi; i >= lo; --i) {
    imaging::compare(key.data, key.step, st.keys[i].data, st.keys[i].step, mask.data, mask.step, roi,
                     imaging::CmpOp::less);
    // The entry at hi has no level of the band above it, so it is overwritten and lost.
    if (i < hi) {
      copyUnder(st.keys[i], st.keys[i + 1], mask, roi);
      if (st.hasWeightKeys) copyUnder(st.weightKeys[i], st.weightKeys[i + 1], mask, roi);
      copySampleUnder(st.samples[i], st.samples[i + 1], mask, roi);
    }
    copyUnder(key, st.keys[i], mask, roi);
    if (st.hasWeightKeys) copyUnder(weightKey, st.weightKeys[i], mask, roi);
    copySampleUnder(sample, st.samples[i], mask, roi);
  }
}

// Both ends are clamped separately, so a range outside the stack still selects a level: with 5
// levels, 0..-1 becomes 0..0 and 5..9 becomes 4..4. A range such as 3..1 stays reversed and blends
// nothing.
template <class T, class S>
void clampRange(const RankStack<T, S>& st, int& first, int& last) {
  auto clampLevel = [&](int v) { return v < 0 ? 0 : v >= st.levelCount ? st.levelCount - 1 : v; };
  first = clampLevel(first);
  last = clampLevel(last);
}

// sums = reference x r plane by plane, weightSum = r.
template <class T, class S>
void startSums(RankStack<T, S>& st, const S& reference, float r) {
  const imaging::Size roi = roiOf(st);
  for (int c = 0; c < planeCount(reference); ++c) {
    float* sum = planeData(st.sums, c);
    // The reference is read at the window's origin, while sums is read from its first pixel.
    // Converting to float before scaling keeps the product from saturating in the pixel type.
    imaging::convert(at(reference, c, st.originX, st.originY), reference.step, sum, st.sums.step, roi);
    imaging::mulC(r, sum, st.sums.step, roi);
  }
  imaging::set(r, st.weightSum.data, st.weightSum.step, roi);
}

// weightMap = (weightSum - r) x scale, rounded and saturated, negatives raised to 0.
template <class T, class S>
void writeWeightMap(RankStack<T, S>& st, float r, float scale) {
  const imaging::Size roi = roiOf(st);
  float* w = st.weightWork.data;
  const int ws = st.weightWork.step;
  // The map is worked out on a copy, because writeResult still needs weightSum unchanged.
  imaging::copy(st.weightSum.data, st.weightSum.step, w, ws, roi);
  imaging::addC(-r, w, ws, roi);
  imaging::mulC(scale, w, ws, roi);
  imaging::convert(w, ws, st.weightMap.data, st.weightMap.step, roi);
  // Taking r back out of a float sum can leave a small negative value. Unsigned maps already
  // saturate at 0 in the conversion, so only signed ones need this step.
  if constexpr (std::is_signed_v<T>) imaging::thresholdLT(st.weightMap.data, st.weightMap.step, roi, T(0));
}

// reference window = sums / weightSum, rounded and saturated; pixels whose total weight is 0
// keep their reference value.
template <class T, class S>
void writeResult(RankStack<T, S>& st, S& reference) {
  const imaging::Size roi = roiOf(st);
  float* w = st.weightWork.data;
  const int ws = st.weightWork.step;
  // The reciprocal is formed once and then multiplied into each plane. With reference 100 at
  // weight 1, and samples 200 at weight 1 and 400 at weight 0.5, the sum 500 times 1 / 2.5 gives
  // 200.
  imaging::set(1.0f, w, ws, roi);
  imaging::divInPlace(st.weightSum.data, st.weightSum.step, w, ws, roi);
  // Where the total weight is 0 the reciprocal is not finite and the product is meaningless, so
  // these pixels are marked for replacement below.
  imaging::compareC(st.weightSum.data, st.weightSum.step, 0.0f, st.maskWork.data, st.maskWork.step, roi,
                    imaging::CmpOp::equal);
  for (int c = 0; c < planeCount(reference); ++c) {
    float* sum = planeData(st.sums, c);
    T* ref = at(reference, c, st.originX, st.originY);
    imaging::mulInPlace(w, ws, sum, st.sums.step, roi);
    imaging::convert(sum, st.sums.step, st.diffWork.data, st.diffWork.step, roi);
    // The result is built in diffWork and not directly in the reference, since the marked pixels
    // still need their old reference value.
    imaging::copyMasked(ref, reference.step, st.diffWork.data, st.diffWork.step, roi, st.maskWork.data,
                        st.maskWork.step);
    imaging::copy(st.diffWork.data, st.diffWork.step, ref, reference.step, roi);
  }
}

// Each level's key becomes a byte weight through the table, which is added to weightSum and
// multiplied into sums. With spread 10, a key of 10 weighs 93, so a sample of 120 against a
// reference of 100 with refWeight 1 gives (25500 + 11160) / 348, which rounds to 105.
template <class S>
void weightedMean8(RankStack<unsigned char, S>& st, float spread, float refWeight, S& reference,
                   const ImPlane<unsigned char>* base, int first, int last) {
  clampRange(st, first, last);
  const double s = spread;
  unsigned char lut[256];
  for (int i = 0; i < 256; ++i) {
    // Entry 0 is set directly because a spread of 0 would make it 0 / 0. The other entries then
    // become 0, so only exact matches count.
    const double w = i == 0 ? 255.0 : std::trunc(255.0 * std::exp(-(i / s) * (i / s)));
    st.weightTable[i] = imaging::saturate<unsigned char>(w);  // NaN (a NaN spread) weighs 0
  }
  // 255 is the empty key, so this entry keeps unfilled slots out of the blend whatever the spread.
  st.weightTable[255] = 0;
  // The record keeps 32-bit entries, while the lookup below takes bytes.
  for (int i = 0; i < 256; ++i) lut[i] = static_cast<unsigned char>(st.weightTable[i]);

  const imaging::Size roi = roiOf(st);
  // Sample weights run up to 255 here, so the reference weight is brought to the same scale.
  const float r = 255.0f * refWeight;
  startSums(st, reference, r);
  ImPlane<unsigned char>& d = st.diffWork;
  for (int i = first; i <= last; ++i) {
    const ImPlane<unsigned char>& k = st.hasWeightKeys ? st.weightKeys[i] : st.keys[i];
    const unsigned char* index = k.data;
    int indexStep = k.step;
    if (base) {
      imaging::subScaled(k.data, k.step, base->data, base->step, d.data, d.step, roi, 0);
      // The test reads the key before subtraction. An empty slot over a base of 100 would
      // otherwise turn into a difference of 155 and could gain weight.
      imaging::compareC(k.data, k.step, (unsigned char)255, st.maskWork.data, st.maskWork.step, roi,
                        imaging::CmpOp::equal);
      imaging::setMasked((unsigned char)255, d.data, d.step, roi, st.maskWork.data, st.maskWork.step);
      index = d.data;
      indexStep = d.step;
    }
    // From here d holds weights and no longer differences. With a base the lookup runs in place,
    // as index is then d itself.
    imaging::lutPalette(index, indexStep, d.data, d.step, roi, lut);
    imaging::convert(d.data, d.step, st.weightWork.data, st.weightWork.step, roi);
    imaging::addInPlace(st.weightWork.data, st.weightWork.step, st.weightSum.data, st.weightSum.step, roi);
    for (int c = 0; c < planeCount(reference); ++c)
      imaging::addProduct(d.data, d.step, planeData(st.samples[i], c), st.samples[i].step, planeData(st.sums, c),
                          st.sums.step, roi);
  }
  // The divisor is levelCount even when fewer levels were blended. Weights 255, 93, 0 and 0 over 4
  // levels give 87.
  if (st.keepWeightMap) writeWeightMap(st, r, 1.0f / static_cast<float>(st.levelCount));
  writeResult(st, reference);
}

// exp(-(d / spread)^2) at the knots spread x factor, the last knot far beyond every difference.
constexpr int kKnots = 13;
constexpr float kKnotFactors[kKnots - 1] = {0.0f, 0.15f, 0.25f, 0.5f,  1.0f, 1.25f,
                                            1.5f, 1.75f, 2.0f,  2.25f, 3.0f, 5.0f};
constexpr float kKnotValues[kKnots] = {1.0f,      0.97775f,  0.93941f,   0.7788f,     0.36788f,    0.20961f, 0.1054f,
                                       0.046771f, 0.018316f, 0.0063297f, 0.00012341f, 1.3888e-11f, 1e-11f};

// The 16-bit counterpart of weightedMean8, with float weights from 0 to 1 and interpolation in
// place of a table. With spread 100, a difference of 75 lies midway between the knots at 50 and
// 100 and weighs (0.7788 + 0.36788) / 2, about 0.573.
template <class S>
void weightedMean16(RankStack<short, S>& st, float spread, float refWeight, S& reference, const ImPlane<short>* base,
                    int first, int last) {
  clampRange(st, first, last);
  float levels[kKnots];
  for (int k = 0; k < kKnots - 1; ++k) levels[k] = kKnotFactors[k] * spread;
  // The knots ascend only while spread is above 0 and 5 x spread stays below this value, that is,
  // for a spread under 26214.4.
  levels[kKnots - 1] = 131072.0f;
  constexpr bool kThree = std::is_same_v<S, ImPlane3<short>>;

  const imaging::Size roi = roiOf(st);
  const float r = refWeight;
  startSums(st, reference, r);
  ImPlane<short>& d = st.diffWork;
  float* w = st.weightWork.data;
  const int ws = st.weightWork.step;
  for (int i = first; i <= last; ++i) {
    const ImPlane<short>& k = st.hasWeightKeys ? st.weightKeys[i] : st.keys[i];
    // The difference goes to a work plane in both cases, because the floor below would otherwise
    // change the stored keys.
    if (base)
      imaging::subScaled(k.data, k.step, base->data, base->step, d.data, d.step, roi, 0);
    else
      imaging::copy(k.data, k.step, d.data, d.step, roi);
    // With the floor at 1, differences of 0 and 1 weigh the same in the one-plane layout. Three
    // planes without a base use the keys as stored.
    if (!kThree)
      imaging::thresholdLT(d.data, d.step, roi, short(1));
    else if (base)
      imaging::thresholdLT(d.data, d.step, roi, short(0));
    imaging::convert(d.data, d.step, w, ws, roi);
    srplanes::memoryChecked(imaging::lutLinear(w, ws, roi, kKnotValues, levels, kKnots));
    imaging::addInPlace(w, ws, st.weightSum.data, st.weightSum.step, roi);
    for (int c = 0; c < planeCount(reference); ++c) {
      // Samples are widened to float to match the float weights, one plane at a time through the
      // shared floatWork.
      imaging::convert(planeData(st.samples[i], c), st.samples[i].step, st.floatWork.data, st.floatWork.step, roi);
      imaging::addProduct(w, ws, st.floatWork.data, st.floatWork.step, planeData(st.sums, c), st.sums.step, roi);
    }
  }
  // Weights end at 1 here, so the scale stretches their mean to the full 16-bit range: one full
  // weight among 4 levels gives 8192.
  if (st.keepWeightMap) writeWeightMap(st, r, 32767.0f / static_cast<float>(st.levelCount));
  writeResult(st, reference);
}

// Changes the stored samples for good, so it affects a weighted mean only when called before it
// and after the inserts it should cover.
template <class T, class S>
void clip(RankStack<T, S>& st, const S& lower, const S& upper, int first, int last) {
  clampRange(st, first, last);
  const imaging::Size roi = roiOf(st);
  const ImPlane<unsigned char>& m = st.maskWork;
  for (int i = first; i <= last; ++i) {
    const S& s = st.samples[i];
    imaging::compare(planeData(s, 0), s.step, planeData(upper, 0), upper.step, m.data, m.step, roi,
                     imaging::CmpOp::greater);
    copySampleUnder(upper, s, m, roi);
    // This compare reads the samples as already capped. With lower 50 and upper 40, a sample of 60
    // becomes 40 and then 50.
    imaging::compare(planeData(s, 0), s.step, planeData(lower, 0), lower.step, m.data, m.step, roi,
                     imaging::CmpOp::less);
    copySampleUnder(lower, s, m, roi);
  }
}

}  // namespace

// The public functions only select a layout; the template arguments follow from the stack type.
void rankStackInit_8u(RankStack_8u& stack, int width, int height, int originX, int originY, int levelCount,
                      bool hasWeightKeys, bool keepWeightMap) {
  init(stack, width, height, originX, originY, levelCount, hasWeightKeys, keepWeightMap);
}
void rankStackInit_16s(RankStack_16s& stack, int width, int height, int originX, int originY, int levelCount,
                       bool hasWeightKeys, bool keepWeightMap) {
  init(stack, width, height, originX, originY, levelCount, hasWeightKeys, keepWeightMap);
}
void rankStackInit_8uP3(RankStack_8uP3& stack, int width, int height, int originX, int originY, int levelCount,
                        bool hasWeightKeys, bool keepWeightMap) {
  init(stack, width, height, originX, originY, levelCount, hasWeightKeys, keepWeightMap);
}
void rankStackInit_16sP3(RankStack_16sP3& stack, int width, int height, int originX, int originY, int levelCount,
                         bool hasWeightKeys, bool keepWeightMap) {
  init(stack, width, height, originX, originY, levelCount, hasWeightKeys, keepWeightMap);
}

void rankStackFree_8u(RankStack_8u& stack) { release(stack); }
void rankStackFree_16s(RankStack_16s& stack) { release(stack); }
void rankStackFree_8uP3(RankStack_8uP3& stack) { release(stack); }
void rankStackFree_16sP3(RankStack_16sP3& stack) { release(stack); }

void rankStackClear(RankStack_8u& stack) { clear(stack); }
void rankStackClear(RankStack_16s& stack) { clear(stack); }
void rankStackClear(RankStack_8uP3& stack) { clear(stack); }
void rankStackClear(RankStack_16sP3& stack) { clear(stack); }

void rankStackInsert_8u(RankStack_8u& stack, const ImPlane<unsigned char>& key, const ImPlane<unsigned char>& sample,
                        const ImPlane<unsigned char>& weightKey, int lo, int hi) {
  insert(stack, key, sample, weightKey, lo, hi);
}
void rankStackInsert_16s(RankStack_16s& stack, const ImPlane<short>& key, const ImPlane<short>& sample,
                         const ImPlane<short>& weightKey, int lo, int hi) {
  insert(stack, key, sample, weightKey, lo, hi);
}
void rankStackInsert_8uP3(RankStack_8uP3& stack, const ImPlane<unsigned char>& key,
                          const ImPlane3<unsigned char>& sample, const ImPlane<unsigned char>& weightKey, int lo,
                          int hi) {
  insert(stack, key, sample, weightKey, lo, hi);
}
void rankStackInsert_16sP3(RankStack_16sP3& stack, const ImPlane<short>& key, const ImPlane3<short>& sample,
                           const ImPlane<short>& weightKey, int lo, int hi) {
  insert(stack, key, sample, weightKey, lo, hi);
}

// The mean leaves keys and samples unchanged, so it can be repeated with another spread. Its
// output replaces the reference, however, so a second call on the same window blends into the
// first result.
void rankStackWeightedMean_8u(RankStack_8u& stack, float spread, float refWeight, ImPlane<unsigned char>& reference,
                              const ImPlane<unsigned char>* base, int first, int last) {
  weightedMean8(stack, spread, refWeight, reference, base, first, last);
}
void rankStackWeightedMean_16s(RankStack_16s& stack, float spread, float refWeight, ImPlane<short>& reference,
                               const ImPlane<short>* base, int first, int last) {
  weightedMean16(stack, spread, refWeight, reference, base, first, last);
}
void rankStackWeightedMean_8uP3(RankStack_8uP3& stack, float spread, float refWeight,
                                ImPlane3<unsigned char>& reference, const ImPlane<unsigned char>* base, int first,
                                int last) {
  weightedMean8(stack, spread, refWeight, reference, base, first, last);
}
void rankStackWeightedMean_16sP3(RankStack_16sP3& stack, float spread, float refWeight, ImPlane3<short>& reference,
                                 const ImPlane<short>* base, int first, int last) {
  weightedMean16(stack, spread, refWeight, reference, base, first, last);
}

void rankStackClip_8u(RankStack_8u& stack, const ImPlane<unsigned char>& lower, const ImPlane<unsigned char>& upper,
                      int first, int last) {
  clip(stack, lower, upper, first, last);
}
void rankStackClip_16s(RankStack_16s& stack, const ImPlane<short>& lower, const ImPlane<short>& upper, int first,
                       int last) {
  clip(stack, lower, upper, first, last);
}
void rankStackClip_8uP3(RankStack_8uP3& stack, const ImPlane3<unsigned char>& lower,
                        const ImPlane3<unsigned char>& upper, int first, int last) {
  clip(stack, lower, upper, first, last);
}
void rankStackClip_16sP3(RankStack_16sP3& stack, const ImPlane3<short>& lower, const ImPlane3<short>& upper, int first,
                         int last) {
  clip(stack, lower, upper, first, last);
}
