/*
 * Gathers small pixel operations on image planes, from windowed filters to per-pixel maps. The
 * filters first test that the planes fit, then run over an inner region whose windows stay inside
 * the plane, often through a work plane that carries the intermediate result. The tapers share one
 * routine that walks the margins and takes the factor as a function of distance, and the table and
 * complex operations share one row loop. No state is kept between calls; the caller supplies the
 * work planes.
 */
#include "ovutils/filters/imageops.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/median.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implaneops.h"

namespace {

using imaging::Size;

// A status the image layer returns only when it could not get a work buffer.
int memoryChecked(imaging::Status s) {
  // Turns a failed work buffer into an exception and passes other statuses through, so the callers
  // that ignore the returned value still cannot carry on after running out of memory.
  if (s == imaging::errMemAlloc) throw MemoryException();
  return s;
}

template <class T>
bool samePlanes(const ImPlane<T>& a, const ImPlane<T>& b) {
  return a.size == b.size && planeCovers(a, a.size.width, a.size.height) && planeCovers(b, b.size.width, b.size.height);
}

// Runs two one-dimensional medians, plane to work and back. The border band b must be at least the
// larger half window of the two passes, which is why the mixed 3 and 5 form uses 2. A 5 x 5 plane
// with b = 2 has a single filtered pixel.
template <class T>
int sepMedian(ImPlane<T>& plane, ImPlane<T>& work, int b, Size pass1, Size pass2) {
  const int w = plane.size.width, h = plane.size.height;
  if (!samePlanes(plane, work) || w <= 2 * b || h <= 2 * b) return 0;
  // The second pass reads up to b pixels outside the inner region of work, which the first pass
  // does not write, so the band has to be copied beforehand.
  copyPlaneBorder(plane, work, b, b);
  const Size roi{w - 2 * b, h - 2 * b};
  memoryChecked(imaging::filterMedian(pixelAt(plane, b, b), plane.step, pixelAt(work, b, b), work.step, roi, pass1));
  memoryChecked(imaging::filterMedian(pixelAt(work, b, b), work.step, pixelAt(plane, b, b), plane.step, roi, pass2));
  return 1;
}

constexpr Size kVert3{1, 3}, kVert5{1, 5}, kHoriz3{3, 1}, kHoriz5{5, 1};

// The inner region of a plane for windows of radius rx, ry; empty when it has none.
Size innerOf(const ImPlane<unsigned char>& p, int rx, int ry) {
  // A negative radius yields an empty region, which the callers refuse just like a plane too small
  // for the window.
  if (rx < 0 || ry < 0) return {0, 0};
  return {std::max(p.size.width - 2 * rx, 0), std::max(p.size.height - 2 * ry, 0)};
}

bool holds(const ImPlane<unsigned char>& p, Size s) { return planeCovers(p, s.width, s.height); }

template <bool Dilate>
int rectFilter(const ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry) {
  const Size inner = innerOf(plane, rx, ry);
  if (inner.width == 0 || inner.height == 0 || !samePlanes(plane, work)) return imaging::errSize;
  copyPlaneBorder(plane, work, rx, ry);
  const Size mask{2 * rx + 1, 2 * ry + 1};
  const unsigned char* s = pixelAt(plane, rx, ry);
  unsigned char* d = pixelAt(work, rx, ry);
  return memoryChecked(Dilate ? imaging::filterMax(s, plane.step, d, work.step, inner, mask)
                              : imaging::filterMin(s, plane.step, d, work.step, inner, mask));
}

// Distances of the margin rows (or columns) 0..n-1 of an axis from the span [lo, hi), with
// body(index, distance) for each one outside the span.
template <class Body>
void forMargins(int n, long long lo, long long hi, Body&& body) {
  // A span of negative extent is treated as empty at lo, so distances still start at 1. For n = 10
  // and the span [3, 7), index 2 has distance 1, index 0 has 3, index 7 has 1 and index 9 has 3.
  hi = std::max(hi, lo);
  for (int i = 0; i < n; ++i) {
    if (i < lo)
      body(i, lo - i);
    else if (i >= hi)
      body(i, i - hi + 1);
  }
}

// Needs d >= 1, which forMargins provides, and n <= 16, which the caller enforces; otherwise the
// index leaves the table. With n = 4, distance 4 gives 0.9375 and distance 5 gives 0.
float taperFactor(long long d, int n) { return d <= n ? kTaper[d - 1] : 0.0f; }

template <class T, class Factor>
void taperMargins(T* p, int step, const ImSize& size, const ImRect& inner, Factor factor) {
  const int w = size.width, h = size.height;
  if (!p || w <= 0 || h <= 0) return;
  // The far edges are summed in 64 bits, so a rectangle reaching far past the plane cannot
  // overflow an int.
  const long long x0 = inner.x, x1 = x0 + inner.width, y0 = inner.y, y1 = y0 + inner.height;
  forMargins(h, y0, y1, [&](int y, long long d) {
    const float f = factor(d);
    T* r = imaging::rowAt(p, step, y);
    for (int x = 0; x < w; ++x) r[x] *= f;
  });
  forMargins(w, x0, x1, [&](int x, long long d) {
    const float f = factor(d);
    for (int y = 0; y < h; ++y) imaging::rowAt(p, step, y)[x] *= f;
  });
}

// max(1 - d x, 0) by repeated subtraction of x, clamped at 0 after every step.
float linearFactor(long long d, float x) {
  float f = 1.0f;
  // Subtracting step by step rounds at each step, so the result can differ in its last bits from 1
  // - d * x. With x = 0.25 the factors are 0.75, 0.5, 0.25 and then 0, where the loop can stop
  // because a non-negative x cannot raise it again.
  for (long long k = 0; k < d; ++k) {
    f = std::max(f - x, 0.0f);
    if (f == 0.0f && x >= 0.0f) break;
  }
  return f;
}

// Passes f the pixel and its coordinates, so f can look up a second plane at the same place. A
// pixel is read before its own result is stored, which lets source and destination be the same
// plane with the same step.
template <class S, class D, class F>
void mapRows(const S* src, int srcStep, D* dst, int dstStep, const ImSize& size, F f) {
  if (!src || !dst || size.width <= 0 || size.height <= 0) return;
  for (int y = 0; y < size.height; ++y) {
    const S* s = imaging::rowAt(src, srcStep, y);
    D* d = imaging::rowAt(dst, dstStep, y);
    for (int x = 0; x < size.width; ++x) d[x] = f(s[x], x, y);
  }
}

int yuvInPlace(unsigned char* p, int step, int width, int height, bool toRgb) {
  if (width > 0 && height > 0) {
    const Size roi{width, height};
    if (toRgb)
      imaging::yuvAnalogToRgb(p, step, p, step, roi);
    else
      imaging::rgbToYuvAnalog(p, step, p, step, roi);
  }
  return 1;
}

}  // namespace

int sepMedian3_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work) {
  return sepMedian(plane, work, 1, kVert3, kHoriz3);
}
int sepMedian3x5_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work) {
  return sepMedian(plane, work, 2, kVert3, kHoriz5);
}
int sepMedian5_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work) {
  return sepMedian(plane, work, 2, kVert5, kHoriz5);
}
int sepMedian5hv_16s(ImPlane<short>& plane, ImPlane<short>& work) { return sepMedian(plane, work, 2, kHoriz5, kVert5); }
int sepMedian3x5_16s(ImPlane<short>& plane, ImPlane<short>& work) { return sepMedian(plane, work, 2, kVert3, kHoriz5); }
int sepMedian5_16s(ImPlane<short>& plane, ImPlane<short>& work) { return sepMedian(plane, work, 2, kVert5, kHoriz5); }

int toggleMinMax_8u(ImPlane<unsigned char>& plane, int rx, int ry, ImPlane<unsigned char>& minPlane,
                    ImPlane<unsigned char>& maxPlane, ImPlane<unsigned char>& maskPlane) {
  const Size r = innerOf(plane, rx, ry);
  if (r.width == 0 || r.height == 0 || !planeCovers(plane, plane.size.width, plane.size.height) ||
      !holds(minPlane, r) || !holds(maxPlane, r) || !holds(maskPlane, r))
    return 0;
  const Size window{2 * rx + 1, 2 * ry + 1};
  unsigned char* in = pixelAt(plane, rx, ry);
  unsigned char *mn = minPlane.data, *mx = maxPlane.data, *mask = maskPlane.data;
  const int ms = minPlane.step, xs = maxPlane.step, ks = maskPlane.step;
  // Both extremes are taken before the plane is changed, since the later masked copies overwrite
  // the pixels these windows read.
  memoryChecked(imaging::filterMin(in, plane.step, mn, ms, r, window));
  memoryChecked(imaging::filterMax(in, plane.step, mx, xs, r, window));
  // The mask plane first holds the mid value and is then replaced by the comparison result. With
  // min 10 and max 20 the mid value is 15: a pixel of 16 becomes 20, while one of 15 becomes 10.
  imaging::addScaled(mn, ms, mx, xs, mask, ks, r, 1);
  imaging::compare(in, plane.step, mask, ks, mask, ks, r, imaging::CmpOp::greater);
  imaging::copyMasked(mx, xs, in, plane.step, r, mask, ks);
  // The mask is inverted instead of comparing again, because the plane already holds maxima where
  // the first mask was set.
  imaging::compareC(mask, ks, static_cast<unsigned char>(0), mask, ks, r, imaging::CmpOp::equal);
  imaging::copyMasked(mn, ms, in, plane.step, r, mask, ks);
  return 1;
}

int closeMinMax_8u(ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry, int x, int y) {
  const Size inner = innerOf(plane, rx, ry);
  // The offset may run from 0 to 2 rx and 2 ry, the slack between plane and inner region; x = rx
  // and y = ry put the result back in its own place.
  if (inner.width == 0 || inner.height == 0 || !samePlanes(plane, work) || x < 0 || y < 0 ||
      x > plane.size.width - inner.width || y > plane.size.height - inner.height)
    return imaging::errSize;
  const Size window{2 * rx + 1, 2 * ry + 1};
  if (int s = memoryChecked(
          imaging::filterMax(pixelAt(plane, rx, ry), plane.step, pixelAt(work, rx, ry), work.step, inner, window));
      s != imaging::ok)
    return s;
  // This pass reads only work, so writing the plane at a shifted origin cannot disturb its input.
  // If the first filter fails, the plane is left untouched.
  return memoryChecked(
      imaging::filterMin(pixelAt(work, rx, ry), work.step, pixelAt(plane, x, y), plane.step, inner, window));
}

int erodeRect_8u(const ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry) {
  return rectFilter<false>(plane, work, rx, ry);
}
int dilateRect_8u(const ImPlane<unsigned char>& plane, ImPlane<unsigned char>& work, int rx, int ry) {
  return rectFilter<true>(plane, work, rx, ry);
}

void applyLut_8u(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, const ImSize& size,
                 const unsigned char lut[256]) {
  mapRows(src, srcStep, dst, dstStep, size, [lut](unsigned char v, int, int) { return lut[v]; });
}

const float kTaper[16] = {0.9961f, 0.9844f, 0.9648f, 0.9375f, 0.9023f, 0.8594f, 0.8086f, 0.75f,
                          0.6836f, 0.6094f, 0.5273f, 0.4375f, 0.3398f, 0.2344f, 0.1211f, 0.0f};

void taperMargins_32f(float* p, int step, const ImSize& size, const ImRect& inner, int n) {
  // Caps n at the table length, so taperFactor never indexes past the last entry.
  n = std::min(n, 16);
  taperMargins(p, step, size, inner, [n](long long d) { return taperFactor(d, n); });
}

void taperMarginsLinear_32fc(Complex32f* p, int step, const ImSize& size, const ImRect& inner, float x) {
  taperMargins(p, step, size, inner, [x](long long d) { return linearFactor(d, x); });
}

void floatToHist256(float* p, int step, const ImSize& size, float factor, int hist[256], unsigned char* scratch,
                    int scratchStep) {
  if (!p || !scratch || size.width <= 0 || size.height <= 0) return;
  const Size roi = toSize(size);
  imaging::mulC(factor, p, step, roi);
  imaging::convert(p, step, scratch, scratchStep, roi, 1, imaging::SatTrunc<unsigned char>{});
  for (int y = 0; y < size.height; ++y) {
    const unsigned char* s = imaging::rowAt(scratch, scratchStep, y);
    // The byte index stays within 0..255, so hist needs exactly 256 counters and no range test
    // here.
    for (int x = 0; x < size.width; ++x) ++hist[s[x]];
  }
}

void imagPart_32fc(const Complex32f* src, int srcStep, float* dst, int dstStep, const ImSize& size) {
  mapRows(src, srcStep, dst, dstStep, size, [](Complex32f c, int, int) { return c.imag(); });
}

void realPart_32fc(const Complex32f* src, int srcStep, float* dst, int dstStep, const ImSize& size) {
  mapRows(src, srcStep, dst, dstStep, size, [](Complex32f c, int, int) { return c.real(); });
}

void mulComplexByReal_32fc(const float* a, int aStep, const Complex32f* b, int bStep, Complex32f* c, int cStep,
                           const ImSize& size) {
  // mapRows tests only the planes it is given, so the real plane, read inside the function below,
  // is tested here.
  if (!a) return;
  mapRows(b, bStep, c, cStep, size, [a, aStep](Complex32f v, int x, int y) {
    const float f = imaging::rowAt(a, aStep, y)[x];
    return Complex32f(v.real() * f, v.imag() * f);
  });
}

void mulComplexByRealI_32fc(const float* a, int aStep, Complex32f* b, int bStep, const ImSize& size) {
  mulComplexByReal_32fc(a, aStep, b, bStep, b, bStep, size);
}

void realToComplex_32f(const float* src, int srcStep, Complex32f* dst, int dstStep, const ImSize& size) {
  mapRows(src, srcStep, dst, dstStep, size, [](float v, int, int) { return Complex32f(v, 0.0f); });
}

void sizeSet(ImSize* size, int width, int height) { *size = ImSize(width, height); }

ImSize* sizeCopy(ImSize* dst, const ImSize* src) {
  *dst = *src;
  return dst;
}

// The exponent is capped at 30 because 1 << 31 does not fit a positive int. For n = 5 the exponent
// is 3 and the result 8.
int nextPow2(int n) { return 1 << std::min(ceilLog2(n), 30); }

int ceilLog2(int n) {
  // Held in 64 bits because b reaches 2^31 for an n above 2^30, which would overflow an int.
  long long b = 1;
  int i = 0;
  while (b < n && i < 31) {
    b *= 2;
    ++i;
  }
  return i;
}

int swapRB_8uC4(unsigned char* p, int step, int width, int height) {
  if (!p || width <= 0 || height <= 0) return 1;
  for (int y = 0; y < height; ++y) {
    unsigned char* r = imaging::rowAt(p, step, y);
    for (int x = 0; x < 4 * width; x += 4) std::swap(r[x], r[x + 2]);
  }
  return 1;
}

int yuvToRgbInPlace_8u(unsigned char* p, int step, int width, int height) {
  return yuvInPlace(p, step, width, height, true);
}

int rgbToYuvInPlace_8u(unsigned char* p, int step, int width, int height) {
  return yuvInPlace(p, step, width, height, false);
}

int chromaGain_8uC3(unsigned char* p, int step, int width, int height, float d, float e) {
  if (!p || width <= 0 || height <= 0) return 1;
  // Gains act in steps of 1/32: 1.01 gives q = 32 and changes nothing, and 0.03 gives q = 0, which
  // sets both channels to 128.
  const double q[2] = {std::trunc(32.0 * d), std::trunc(32.0 * e)};
  for (int y = 0; y < height; ++y) {
    unsigned char* r = imaging::rowAt(p, step, y);
    for (int x = 0; x < 3 * width; x += 3)
      for (int c = 0; c < 2; ++c) {
        // For a gain of 1.5, q is 48, and a sample of 138 gives 48 * 10 + 4096 = 4576, which
        // divided by 32 is 143.
        const double v = q[c] * (r[x + 1 + c] - 128.0) + 32.0 * 128.0;
        r[x + 1 + c] = imaging::saturate<unsigned char>(imaging::roundHalfEven(v / 32.0));
      }
  }
  return 1;
}
