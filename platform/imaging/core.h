// Common ground of the image-primitive layer: region sizes, status codes,
// the two sample-conversion policies and the region checks every primitive runs
// before it writes anything.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace imaging {

struct Size {
  int width;
  int height;
};

// 0 is success; every failure is negative and leaves the destination untouched.
enum Status : int {
  ok = 0,
  errBadArg = -5,    // an argument outside its documented range
  errSize = -6,      // an empty region or one that does not fit its buffers
  errMemAlloc = -9,  // a work buffer could not be allocated
  errNullPtr = -8,   // a null source or destination
  errStep = -14,     // a row step smaller than the row it must hold
};

// Nearest integer, halves to even (the rounding mode the engine runs in).
inline float roundHalfEven(float v) { return std::nearbyint(v); }
inline double roundHalfEven(double v) { return std::nearbyint(v); }

// saturate(x): clamp into the range of Dst; NaN becomes 0.
template <class Dst, class Src>
inline Dst saturate(Src v) {
  if constexpr (std::is_floating_point_v<Dst>) {
    return static_cast<Dst>(v);
  } else {
    using L = std::numeric_limits<Dst>;
    if constexpr (std::is_floating_point_v<Src>) {
      if (v != v) return Dst{0};
      if (v <= static_cast<Src>(L::min())) return L::min();
      if (v >= static_cast<Src>(L::max())) return L::max();
      return static_cast<Dst>(v);
    } else {
      using W = std::common_type_t<Src, long long>;
      if (static_cast<W>(v) < static_cast<W>(L::min())) return L::min();
      if (static_cast<W>(v) > static_cast<W>(L::max())) return L::max();
      return static_cast<Dst>(v);
    }
  }
}

// Conversion policy: saturate(roundHalfEven(x)); exact for integer and float targets alike.
template <class Dst>
struct SatRound {
  template <class Src>
  Dst operator()(Src v) const {
    if constexpr (std::is_same_v<Src, float> && std::is_integral_v<Dst> && sizeof(Dst) <= 2) {
      // Clamp first, then round by adding and removing 1.5 * 2^23: for |x| < 2^22 the sum
      // rounds half to even in the FPU's default mode, and unlike nearbyint the compiler can
      // vectorise it on the baseline instruction set.
      using L = std::numeric_limits<Dst>;
      const float magic = 12582912.0f;
      float c = v == v ? v : 0.0f;
      c = std::min(std::max(c, static_cast<float>(L::min())), static_cast<float>(L::max()));
      return static_cast<Dst>((c + magic) - magic);
    } else if constexpr (std::is_floating_point_v<Src> && !std::is_floating_point_v<Dst>) {
      return saturate<Dst>(roundHalfEven(v));
    } else {
      return saturate<Dst>(v);
    }
  }
};

// Conversion policy: saturate(trunc(x)), rounding toward zero.
template <class Dst>
struct SatTrunc {
  template <class Src>
  Dst operator()(Src v) const {
    if constexpr (std::is_floating_point_v<Src> && !std::is_floating_point_v<Dst>)
      return saturate<Dst>(std::trunc(v));
    else
      return saturate<Dst>(v);
  }
};

// Conversion policy: saturate(roundHalfEven(x * 2^-sf)); sf may be negative.
template <class Dst>
struct SatRoundScaled {
  int sf;
  template <class Src>
  Dst operator()(Src v) const {
    return saturate<Dst>(roundHalfEven(std::ldexp(static_cast<double>(v), -sf)));
  }
};

template <class T>
inline T* rowAt(T* base, int step, int y) {
  return reinterpret_cast<T*>(reinterpret_cast<std::conditional_t<std::is_const_v<T>, const char*, char*>>(base) +
                              static_cast<std::ptrdiff_t>(step) * y);
}

// Checks a region against one buffer of `rowElems` elements of T per row.
template <class T>
inline Status checkRegion(const T* p, int step, Size roi, int rowElems) {
  if (!p) return errNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  if (roi.height > 1 &&
      static_cast<std::size_t>(step < 0 ? -step : step) < sizeof(T) * static_cast<std::size_t>(rowElems))
    return errStep;
  return ok;
}

// Runs body(srcRow, dstRow) over every row once both regions pass their checks.
template <class S, class D, class Body>
inline Status forRows(const S* src, int srcStep, int srcRowElems, D* dst, int dstStep, int dstRowElems, Size roi,
                      Body&& body) {
  if (Status s = checkRegion(src, srcStep, roi, srcRowElems); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, dstRowElems); s != ok) return s;
  for (int y = 0; y < roi.height; ++y) body(rowAt(src, srcStep, y), rowAt(dst, dstStep, y));
  return ok;
}

// Two-source form of forRows: body(src1Row, src2Row, dstRow); both sources hold
// `srcRowElems` elements a row.
template <class A, class B, class D, class Body>
inline Status forRows2(const A* src1, int src1Step, const B* src2, int src2Step, int srcRowElems, D* dst, int dstStep,
                       int dstRowElems, Size roi, Body&& body) {
  if (Status s = checkRegion(src2, src2Step, roi, srcRowElems); s != ok) return s;
  int y = 0;
  return forRows(src1, src1Step, srcRowElems, dst, dstStep, dstRowElems, roi,
                 [&](const A* a, D* d) { body(a, rowAt(src2, src2Step, y++), d); });
}

// In-place form of forRows.
template <class D, class Body>
inline Status forRowsInPlace(D* p, int step, int rowElems, Size roi, Body&& body) {
  if (Status s = checkRegion(p, step, roi, rowElems); s != ok) return s;
  for (int y = 0; y < roi.height; ++y) body(rowAt(p, step, y));
  return ok;
}

}  // namespace imaging
