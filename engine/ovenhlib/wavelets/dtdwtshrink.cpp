/*
 * Wavelet shrinkage runs through here in a fixed order: setup makes or keeps the transforms,
 * forwardAll loads the planes and decomposes them, the subband steps turn magnitudes into gains,
 * scaleSubband applies the gains to the coefficients, and inverseAll and store bring the samples
 * back. The transforms hold the coefficients between these calls, so nothing else is shared. The
 * subband steps leave the primitive's status in the image they write and return nothing, while
 * loading and transforming report through their results.
 */
#include "ovenhlib/wavelets/dtdwtshrink.h"

#include <algorithm>
#include <exception>
#include <new>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"

namespace dtdwtshrink {

namespace {

// Runs f(i) for i < count on the worker threads; the first nonzero result in index order.
template <class F>
int forPlanes(int count, F&& f) {
  // Each iteration writes its own slot, so the threads need no lock; the four slots are what
  // limits count. A plane that fails does not stop the others.
  int results[4] = {};
  OmpErrors errors;
#pragma omp parallel for schedule(static) if (count > 1)
  // An exception may not leave an OpenMP region, so errors holds it until rethrow below.
  for (int i = 0; i < count; ++i) errors.run([&] { results[i] = f(i); });
  errors.rethrow();
  for (int i = 0; i < count; ++i)
    if (results[i]) return results[i];
  return 0;
}

}  // namespace

// Each slot is cleared before its delete, so a destructor that raises leaves no dangling pointer
// and the loop still reaches the remaining transforms.
void release(CDTDWT2d** transforms, int count) {
  int first = 0;
  for (int i = 0; i < count; ++i) {
    CDTDWT2d* t = transforms[i];
    transforms[i] = nullptr;
    try {
      delete t;
    } catch (int e) {
      if (!first) first = e;
    }
  }
  // Throwing while another exception unwinds the stack would end the program, so the guard error
  // is dropped then. Inside a catch handler the count is back to 0, which is why setup wraps its
  // clean-up call in a try of its own.
  if (first && std::uncaught_exceptions() == 0) throw first;
}

int setup(const Setup& s, int width, int height, int levels) {
  const bool all = std::all_of(s.transforms, s.transforms + s.count, [](CDTDWT2d* t) { return t != nullptr; });
  if (all && width == s.width && height == s.height && levels == s.levels) return 0;
  // Zeroed before release, which can raise: the record must not describe transforms that are gone.
  s.width = s.height = s.levels = 0;
  release(s.transforms, s.count);
  try {
    for (int i = 0; i < s.count; ++i) {
      // nothrow covers only the object's own memory; the constructor can still raise, and slot i
      // is then still null from the release above.
      s.transforms[i] = new (std::nothrow) CDTDWT2d(ImSize(width, height), levels);
      if (!s.transforms[i]) {
        release(s.transforms, s.count);
        return 9;
      }
    }
  } catch (...) {
    // The transform's own failure is the one to report; a guard found while dropping the
    // others would only hide it.
    try {
      release(s.transforms, s.count);
    } catch (...) {
    }
    throw;
  }
  s.width = width;
  s.height = height;
  s.levels = levels;
  return 0;
}

bool sizesMatch(std::initializer_list<const GIMG<float>*> planes, int width, int height) {
  return std::all_of(planes.begin(), planes.end(),
                     [&](const GIMG<float>* p) { return p && p->roiWidth == width && p->roiHeight == height; });
}

// The doubled sizes below mirror copyIn's limit without rounding: for a padded width of 64, a
// plane 32 wide goes to copyIn and one 31 wide is tiled here.
int load(CDTDWT2d& t, const GIMG<float>& plane) {
  CWaveletPlane& p = *t.image;
  const int W = p.logicalWidth(), H = p.logicalHeight();
  const ImSize size(plane.roiWidth, plane.roiHeight);
  if (2 * size.width >= W && 2 * size.height >= H) return p.copyIn(plane.roi, plane.step, size);
  // Tiling needs at least one sample to repeat.
  if (size.width < 1 || size.height < 1) return 2;
  const int w = std::min(size.width, W), h = std::min(size.height, H);
  for (int y = 0; y < H; ++y) {
    float* d = p.at(0, y);
    if (y < h) {
      std::copy(plane.roiRow(y), plane.roiRow(y) + w, d);
      // Reads samples this loop has already written, so the pattern carries on: with w = 3 and W =
      // 8 the row becomes a b c a b c a b.
      for (int x = w; x < W; ++x) d[x] = d[x - w];
    } else {
      // Row y - h is already complete over the full width, so whole rows repeat with period h.
      const float* s = p.at(0, y - h);
      std::copy(s, s + W, d);
    }
  }
  // The tiling reaches only the interior; the filters also read the margins, which must be
  // refilled before forward runs.
  p.wrapBorder();
  return 0;
}

int forwardAll(CDTDWT2d* const* t, const GIMG<float>* const* planes, int count) {
  return forPlanes(count, [&](int i) {
    const int r = load(*t[i], *planes[i]);
    return r ? r : t[i]->forward();
  });
}

int inverseAll(CDTDWT2d* const* t, int count) {
  return forPlanes(count, [&](int i) { return t[i]->inverse(false); });
}

void store(const CDTDWT2d& t, GIMG<float>& plane) {
  t.image->copyOut(plane.roi, plane.step, ImSize(plane.roiWidth, plane.roiHeight));
}

void noiseGains(float x, float gains[8]) {
  CDTDWT2d::subbandNoiseGain(x, gains);
  gains[6] = gains[7] = gains[5];
}

ImSize bandSize(const CDTDWT2d& t, int level, int o) {
  const GIMG<float>* b = t.subband(level, o, true);
  return ImSize(b->roiWidth, b->roiHeight);
}

void magnitude(const CDTDWT2d& t, int level, int o, bool scaled, GIMG<float>& out) {
  t.subbandMagnitude(level, o, scaled, out);
}

// The extent comes from dst, so src must be at least as large; addPlane relies on the same.
void copy(const GIMG<float>& src, GIMG<float>& dst) {
  dst.status = imaging::copy(static_cast<const float*>(src.roi), src.step, dst.roi, dst.step, roiSize(dst));
}

void addPlane(const GIMG<float>& src, GIMG<float>& dst) {
  dst.status = imaging::addInPlace(static_cast<const float*>(src.roi), src.step, dst.roi, dst.step, roiSize(dst));
}

void square(GIMG<float>& p) { p.status = imaging::sqrInPlace(p.roi, p.step, roiSize(p)); }

void add(GIMG<float>& p, float c) { p.status = imaging::addC(c, p.roi, p.step, roiSize(p)); }

void mul(GIMG<float>& p, float c) { p.status = imaging::mulC(c, p.roi, p.step, roiSize(p)); }

// den must hold no zeros; add or atLeast with a positive value can see to that beforehand.
void divide(GIMG<float>& num, const GIMG<float>& den) {
  num.status = imaging::divInPlace(static_cast<const float*>(den.roi), den.step, num.roi, num.step, roiSize(num));
}

// Where the two are equal m keeps its sample. The mask belongs to the call, so subbands handled on
// different threads do not share it.
void maxInto(GIMG<float>& m, const GIMG<float>& r) {
  GIMG<unsigned char> mask(m.roiWidth, m.roiHeight);
  mask.status = imaging::compare(static_cast<const float*>(r.roi), r.step, static_cast<const float*>(m.roi), m.step,
                                 mask.roi, mask.step, roiSize(m), imaging::CmpOp::greater);
  m.status = imaging::copyMasked(static_cast<const float*>(r.roi), r.step, m.roi, m.step, roiSize(m),
                                 static_cast<const unsigned char*>(mask.roi), mask.step);
}

void atLeast(GIMG<float>& p, float lo) { p.status = imaging::thresholdLT(p.roi, p.step, roiSize(p), lo); }

// The lower bound is applied first, so hi wins if lo is above it. With lo = 0.1 and hi = 1, -3
// becomes 0.1 and 7 becomes 1.
void clamp(GIMG<float>& p, float lo, float hi) {
  atLeast(p, lo);
  p.status = imaging::thresholdGT(p.roi, p.step, roiSize(p), hi);
}

// One gain for both parts shrinks the magnitude and keeps their ratio: parts 3 and 4 (magnitude 5)
// with g = 0.5 become 1.5 and 2 (magnitude 2.5).
void scaleSubband(CDTDWT2d& t, int level, int o, const GIMG<float>& g) {
  for (bool part : {true, false}) {
    GIMG<float>& c = *t.subband(level, o, part);
    c.status = imaging::mulInPlace(static_cast<const float*>(g.roi), g.step, c.roi, c.step, roiSize(c));
  }
}

}  // namespace dtdwtshrink
