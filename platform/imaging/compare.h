// Per-pixel comparisons into 8-bit masks, and copies and fills under such a mask.
// A mask sample is 255 where its comparison holds and 0 elsewhere; the masked operations
// act wherever the mask sample is not 0.
#pragma once

#include "imaging/core.h"

namespace imaging {

enum class CmpOp { less, lessEq, equal, greaterEq, greater };

namespace compare_detail {
// Runs body(rowIndex) over the region once every buffer has passed its checks.
template <class Body>
inline Status forMaskRows(Status a, Status b, Status c, Size roi, Body&& body) {
  for (Status s : {a, b, c})
    if (s != ok) return s;
  for (int y = 0; y < roi.height; ++y) body(y);
  return ok;
}

template <class T, class Cmp>
inline void compareRow(const T* a, const T* b, unsigned char* m, int w, Cmp cmp) {
  for (int x = 0; x < w; ++x) m[x] = cmp(a[x], b[x]) ? 255 : 0;
}

template <class T, class Cmp>
inline void compareRowC(const T* a, T c, unsigned char* m, int w, Cmp cmp) {
  for (int x = 0; x < w; ++x) m[x] = cmp(a[x], c) ? 255 : 0;
}

// Masked moves of 8- and 16-bit samples as bit blends d = (s & sel) | (d & ~sel), sel all
// ones where the mask is set: every sample is read and written, so the loops vectorise.
template <class T>
inline constexpr bool kBlendable = std::is_integral_v<T> && sizeof(T) <= 2;

template <class T>
inline void blendRow(const T* s, T* d, const unsigned char* m, int w) {
  using U = std::make_unsigned_t<T>;
  for (int x = 0; x < w; ++x) {
    const U sel = static_cast<U>(-static_cast<int>(m[x] != 0));
    d[x] = static_cast<T>((static_cast<U>(s[x]) & sel) | (static_cast<U>(d[x]) & static_cast<U>(~sel)));
  }
}

template <class T>
inline void blendRowC(T value, T* d, const unsigned char* m, int w) {
  using U = std::make_unsigned_t<T>;
  const U v = static_cast<U>(value);
  for (int x = 0; x < w; ++x) {
    const U sel = static_cast<U>(-static_cast<int>(m[x] != 0));
    d[x] = static_cast<T>((v & sel) | (static_cast<U>(d[x]) & static_cast<U>(~sel)));
  }
}

// Calls f with a comparison function object for op.
template <class F>
inline void withCmp(CmpOp op, F&& f) {
  switch (op) {
    case CmpOp::less:
      return f([](auto a, auto b) { return a < b; });
    case CmpOp::lessEq:
      return f([](auto a, auto b) { return a <= b; });
    case CmpOp::equal:
      return f([](auto a, auto b) { return a == b; });
    case CmpOp::greaterEq:
      return f([](auto a, auto b) { return a >= b; });
    case CmpOp::greater:
      return f([](auto a, auto b) { return a > b; });
  }
}
}  // namespace compare_detail

// mask = 255 where src1 op src2, else 0.
template <class T>
Status compare(const T* src1, int src1Step, const T* src2, int src2Step, unsigned char* mask, int maskStep, Size roi,
               CmpOp op) {
  return compare_detail::forMaskRows(checkRegion(src1, src1Step, roi, roi.width),
                                     checkRegion(src2, src2Step, roi, roi.width),
                                     checkRegion(mask, maskStep, roi, roi.width), roi, [&](int y) {
                                       compare_detail::withCmp(op, [&](auto cmp) {
                                         compare_detail::compareRow(rowAt(src1, src1Step, y), rowAt(src2, src2Step, y),
                                                                    rowAt(mask, maskStep, y), roi.width, cmp);
                                       });
                                     });
}

// mask = 255 where src op value, else 0.
template <class T>
Status compareC(const T* src, int srcStep, T value, unsigned char* mask, int maskStep, Size roi, CmpOp op) {
  return compare_detail::forMaskRows(
      checkRegion(src, srcStep, roi, roi.width), ok, checkRegion(mask, maskStep, roi, roi.width), roi, [&](int y) {
        compare_detail::withCmp(op, [&](auto cmp) {
          compare_detail::compareRowC(rowAt(src, srcStep, y), value, rowAt(mask, maskStep, y), roi.width, cmp);
        });
      });
}

// dst = src where the mask is set; all `channels` samples of a pixel move together.
template <class T>
Status copyMasked(const T* src, int srcStep, T* dst, int dstStep, Size roi, const unsigned char* mask, int maskStep,
                  int channels = 1) {
  const int w = roi.width, n = w * channels;
  return compare_detail::forMaskRows(checkRegion(src, srcStep, roi, n), checkRegion(dst, dstStep, roi, n),
                                     checkRegion(mask, maskStep, roi, w), roi, [&](int y) {
                                       const T* s = rowAt(src, srcStep, y);
                                       T* d = rowAt(dst, dstStep, y);
                                       const unsigned char* m = rowAt(mask, maskStep, y);
                                       if constexpr (compare_detail::kBlendable<T>) {
                                         if (channels == 1) return compare_detail::blendRow(s, d, m, w);
                                       }
                                       if (channels == 1) {
                                         for (int x = 0; x < w; ++x) d[x] = m[x] ? s[x] : d[x];
                                       } else {
                                         for (int x = 0; x < w; ++x)
                                           if (m[x])
                                             for (int c = 0; c < channels; ++c)
                                               d[x * channels + c] = s[x * channels + c];
                                       }
                                     });
}

// dst = value where the mask is set.
template <class T>
Status setMasked(T value, T* dst, int dstStep, Size roi, const unsigned char* mask, int maskStep, int channels = 1) {
  const int w = roi.width, n = w * channels;
  return compare_detail::forMaskRows(ok, checkRegion(dst, dstStep, roi, n), checkRegion(mask, maskStep, roi, w), roi,
                                     [&](int y) {
                                       T* d = rowAt(dst, dstStep, y);
                                       const unsigned char* m = rowAt(mask, maskStep, y);
                                       if constexpr (compare_detail::kBlendable<T>) {
                                         if (channels == 1) return compare_detail::blendRowC(value, d, m, w);
                                       }
                                       for (int x = 0; x < w; ++x)
                                         if (m[x])
                                           for (int c = 0; c < channels; ++c) d[x * channels + c] = value;
                                     });
}

}  // namespace imaging
