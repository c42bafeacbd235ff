// Per-pixel sorted stack of candidate planes for the multi-frame cores.
//
// For every pixel of a window the stack keeps up to levelCount candidates sorted by ascending
// key, each with its sample (one plane, or a Y, Cb, Cr triple) and optionally a weight key, and
// blends them into a reference window as
//   (r x reference + sum of w_i x sample_i) / (r + sum of w_i)
// with Gaussian weights of the weight keys (of the keys when there are none). All per-pixel
// work is whole-window primitives over the window size.
//
// Layouts: 8-bit keys and samples (empty value 255), 16-bit signed (empty value 32767), and the
// three-plane forms of both, whose keys stay single planes. Keys, samples, weight keys, bases
// and bounds are window-sized planes read from their first pixel; only the reference of the
// weighted mean is addressed at (originX, originY).
//
// Choices beyond the stack's plain definition:
// - Samples start at 0 rather than undefined, so an empty slot never carries heap contents.
// - The 8-bit weights come from one 8-bit table lookup; an empty slot (key or weight key 255)
//   weighs nothing also when a base plane is subtracted (255 - base would otherwise reach the
//   table at a non-zero entry for large spreads).
// - A pixel whose total weight is 0 (reference weight 0 and no weighted sample) keeps its
//   reference value.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ovutils/containers/implane.h"

inline constexpr int kRankStackMaxLevels = 12;

template <class T, class Sample>
struct RankStack {
  using Sums = std::conditional_t<std::is_same_v<Sample, ImPlane<T>>, ImPlane<float>, ImPlane3<float>>;

  unsigned char keepWeightMap = 0;
  unsigned char hasWeightKeys = 0;
  int levelCount = 0;
  int width = 0;
  int height = 0;
  int originX = 0;
  int originY = 0;
  int weightTableSize = 256;
  std::uint32_t weightTable[256] = {};
  Sums sums;
  ImPlane<float> weightSum;
  ImPlane<float> weightWork;
  ImPlane<float> floatWork;
  ImPlane<T> keys[kRankStackMaxLevels];
  Sample samples[kRankStackMaxLevels];
  ImPlane<T> weightKeys[kRankStackMaxLevels];
  ImPlane<T> diffWork;
  ImPlane<unsigned char> maskWork;
  ImPlane<T> weightMap;
};

using RankStack_8u = RankStack<unsigned char, ImPlane<unsigned char>>;
using RankStack_16s = RankStack<short, ImPlane<short>>;
using RankStack_8uP3 = RankStack<unsigned char, ImPlane3<unsigned char>>;
using RankStack_16sP3 = RankStack<short, ImPlane3<short>>;

// Builds an empty stack: every plane of the window size, keys (and weight keys) empty, samples
// 0. levelCount must lie in 1..12. Throws MemoryException, after releasing what it had
// allocated, when a plane cannot be had.
void rankStackInit_8u(RankStack_8u& stack, int width, int height, int originX, int originY, int levelCount,
                      bool hasWeightKeys, bool keepWeightMap);
void rankStackInit_16s(RankStack_16s& stack, int width, int height, int originX, int originY, int levelCount,
                       bool hasWeightKeys, bool keepWeightMap);
void rankStackInit_8uP3(RankStack_8uP3& stack, int width, int height, int originX, int originY, int levelCount,
                        bool hasWeightKeys, bool keepWeightMap);
void rankStackInit_16sP3(RankStack_16sP3& stack, int width, int height, int originX, int originY, int levelCount,
                         bool hasWeightKeys, bool keepWeightMap);

// Releases every plane (all 12 levels) and leaves each record empty.
void rankStackFree_8u(RankStack_8u& stack);
void rankStackFree_16s(RankStack_16s& stack);
void rankStackFree_8uP3(RankStack_8uP3& stack);
void rankStackFree_16sP3(RankStack_16sP3& stack);

// Refills the keys (and weight keys) of levels 0..levelCount - 1 with the empty value.
void rankStackClear(RankStack_8u& stack);
void rankStackClear(RankStack_16s& stack);
void rankStackClear(RankStack_8uP3& stack);
void rankStackClear(RankStack_16sP3& stack);

// Inserts one candidate into the band of levels lo..hi (0 <= lo, hi < levelCount; hi < lo
// inserts nothing): at every pixel it lands above all stored keys not greater than its key,
// the entries above move up one level and the one at hi drops out. A key not below keys[hi]
// (the empty value in particular) is not stored. weightKey is read only with weight keys.
void rankStackInsert_8u(RankStack_8u& stack, const ImPlane<unsigned char>& key, const ImPlane<unsigned char>& sample,
                        const ImPlane<unsigned char>& weightKey, int lo, int hi);
void rankStackInsert_16s(RankStack_16s& stack, const ImPlane<short>& key, const ImPlane<short>& sample,
                         const ImPlane<short>& weightKey, int lo, int hi);
void rankStackInsert_8uP3(RankStack_8uP3& stack, const ImPlane<unsigned char>& key,
                          const ImPlane3<unsigned char>& sample, const ImPlane<unsigned char>& weightKey, int lo,
                          int hi);
void rankStackInsert_16sP3(RankStack_16sP3& stack, const ImPlane<short>& key, const ImPlane3<short>& sample,
                           const ImPlane<short>& weightKey, int lo, int hi);

// Blends levels first..last (each clamped into 0..levelCount - 1) into the reference window.
// 8-bit weights: w = trunc(255 exp(-(d / spread)^2)) from a 256-entry table, d = max(k - base,
// 0) or k, reference weight 255 x refWeight. 16-bit weights: a 13-knot piecewise-linear
// Gaussian of d on the 0..1 scale, reference weight refWeight; d below 1 counts as 1 in the
// one-plane layout, below 0 as 0 in the three-plane layout with a base. `base` may be null.
// With keepWeightMap, weightMap receives the mean sample weight over levelCount levels (full
// scale 255 or 32767).
void rankStackWeightedMean_8u(RankStack_8u& stack, float spread, float refWeight, ImPlane<unsigned char>& reference,
                              const ImPlane<unsigned char>* base, int first, int last);
void rankStackWeightedMean_16s(RankStack_16s& stack, float spread, float refWeight, ImPlane<short>& reference,
                               const ImPlane<short>* base, int first, int last);
void rankStackWeightedMean_8uP3(RankStack_8uP3& stack, float spread, float refWeight,
                                ImPlane3<unsigned char>& reference, const ImPlane<unsigned char>* base, int first,
                                int last);
void rankStackWeightedMean_16sP3(RankStack_16sP3& stack, float spread, float refWeight, ImPlane3<short>& reference,
                                 const ImPlane<short>* base, int first, int last);

// Bounds the samples of levels first..last (clamped as above) to min(max(s, lower), upper),
// upper applied first, so lower wins where lower > upper. Three-plane layouts compare Y only
// and move whole triples. Keys are left as they are.
void rankStackClip_8u(RankStack_8u& stack, const ImPlane<unsigned char>& lower, const ImPlane<unsigned char>& upper,
                      int first, int last);
void rankStackClip_16s(RankStack_16s& stack, const ImPlane<short>& lower, const ImPlane<short>& upper, int first,
                       int last);
void rankStackClip_8uP3(RankStack_8uP3& stack, const ImPlane3<unsigned char>& lower,
                        const ImPlane3<unsigned char>& upper, int first, int last);
void rankStackClip_16sP3(RankStack_16sP3& stack, const ImPlane3<short>& lower, const ImPlane3<short>& upper, int first,
                         int last);
