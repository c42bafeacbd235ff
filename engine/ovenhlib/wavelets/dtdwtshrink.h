// Work shared by the dual-tree wavelet denoisers: owning their transforms, loading planes
// into them, the per-level constants, and the whole-subband steps of the shrinkage (each a
// chain of primitive calls on one subband's temporaries).
#pragma once

#include <initializer_list>

#include "ovenhlib/wavelets/CDTDWT2d.h"
#include "ovutils/containers/omperrors.h"

namespace dtdwtshrink {

// Magnitude normaliser of each level, the factor CDTDWT2d applies to scaled magnitudes.
inline constexpr float kNorm[8] = {1.6085f, 1.5959f, 1.5962f, 1.5959f, 1.5944f, 1.5964f, 1.5957f, 1.5765f};

// The set-up record at the front of every denoiser and its transforms.
struct Setup {
  int& width;
  int& height;
  int& levels;
  CDTDWT2d** transforms;
  int count;
};

// Keeps the transforms when the size and level count are the stored ones and all of them
// exist (0). Otherwise rebuilds them all: 0, or 9 with the record zeroed when a transform
// object cannot be had. The transforms' own raises (5 for a level count outside 0..7, 2 for
// a size below 1 x 1, the planes' allocation codes) pass through with the record zeroed and
// no transform kept.
int setup(const Setup& s, int width, int height, int levels);
// Deletes the transforms; the first damaged guard found is raised after all are gone.
void release(CDTDWT2d** transforms, int count);

// True when every plane is present and has a region of width x height.
bool sizesMatch(std::initializer_list<const GIMG<float>*> planes, int width, int height);

// Copies the plane's region into the transform's padded plane. A plane under half the padded
// size, which copyIn refuses, is tiled periodically over the padded plane here instead (the
// rule copyIn applies to larger planes), so small tiles are transformed too. 0, or copyIn's 2.
int load(CDTDWT2d& t, const GIMG<float>& plane);
// Loads planes[i] into t[i] and transforms it forward, on the worker threads (count at most 4);
// 0, or the first failing result.
int forwardAll(CDTDWT2d* const* t, const GIMG<float>* const* planes, int count);
// Inverse transforms of t[i] on the worker threads (count at most 4); 0, or the first failing
// result.
int inverseAll(CDTDWT2d* const* t, int count);
// Copies the transform's plane out into the plane's region.
void store(const CDTDWT2d& t, GIMG<float>& plane);

// The noise gains of levels 0..7 for a gain level x: the table's six, and level 5's for the
// two deepest levels, which the table does not cover and where the gain is close to 1.
void noiseGains(float x, float gains[8]);

// Runs body(level, orientation) for every detail level below `levels`, the levels one after
// the other and the six orientations of a level on the worker threads. A raise inside the body
// is carried out of the region and raised once the level is done.
template <class Body>
void forEachSubband(int levels, Body&& body) {
  for (int level = 0; level < levels; ++level) {
    OmpErrors errors;
#pragma omp parallel for schedule(static)
    for (int o = 0; o < 6; ++o) errors.run([&] { body(level, o); });
    errors.rethrow();
  }
}

// ---- Whole-subband steps ----

// Size of the subband's coefficient planes, the size of its temporaries.
ImSize bandSize(const CDTDWT2d& t, int level, int o);
// out = |subband|, times norm[level] when scaled.
void magnitude(const CDTDWT2d& t, int level, int o, bool scaled, GIMG<float>& out);
// dst = src.
void copy(const GIMG<float>& src, GIMG<float>& dst);
// p = p + c.
void add(GIMG<float>& p, float c);
// dst = dst + src.
void addPlane(const GIMG<float>& src, GIMG<float>& dst);
// p = p * p.
void square(GIMG<float>& p);
// p = p * c.
void mul(GIMG<float>& p, float c);
// num = num / den.
void divide(GIMG<float>& num, const GIMG<float>& den);
// m = max(m, r), by a comparison into an 8-bit mask and a masked copy.
void maxInto(GIMG<float>& m, const GIMG<float>& r);
// p raised to at least lo.
void atLeast(GIMG<float>& p, float lo);
// p clamped to [lo, hi].
void clamp(GIMG<float>& p, float lo, float hi);
// Both coefficient planes of the subband times g, element by element.
void scaleSubband(CDTDWT2d& t, int level, int o, const GIMG<float>& g);

}  // namespace dtdwtshrink
