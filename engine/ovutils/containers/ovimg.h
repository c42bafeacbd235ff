// Interleaved image containers with a region of interest and a guard row after the last
// row, checked at release so that a unit writing past the bottom of an image is caught.
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>

#include "imaging/alloc.h"
#include "imaging/copy.h"
#include "imaging/core.h"
#include "ovutils/containers/overrors.h"

template <class T>
struct GuardValue;
template <>
struct GuardValue<unsigned char> {
  static constexpr unsigned char value = 0x6D;
};
template <>
struct GuardValue<short> {
  static constexpr short value = 0x6D6E;
};
template <>
struct GuardValue<unsigned short> {
  static constexpr unsigned short value = 0x6D6F;
};
template <>
struct GuardValue<float> {
  static constexpr std::uint32_t bits = 0x6D676EFFu;  // compared as a bit pattern, not a value
};

// Heap fallback of the containers: step for the aligned allocator's reported step `s`,
// and the raise that tells an allocation failure apart by size.
int fallbackStep(int alignedStep);
[[noreturn]] void raiseImageAlloc(int width, int height);

template <class T, int N>
class IMG {
 public:
  T* data = nullptr;
  unsigned char allocKind = 0;  // 1: aligned allocator, 0: heap (or external)
  unsigned char external = 0;   // 1: the caller's buffer, no guard row
  T* roi = nullptr;
  int step = 0;
  int width;
  int height;
  int roiWidth;
  int roiHeight;
  int status = 1;  // last primitive status a unit stored; never read here

  IMG(int w, int h, T* buffer, int bufferStep) : width(w), height(h), roiWidth(w), roiHeight(h) {
    if (buffer) {
      external = 1;
      step = bufferStep;
      data = roi = buffer;
      return;
    }
    int s = 0;
    const long long rowBytes = static_cast<long long>(w) * N * static_cast<long long>(sizeof(T));
    // A row or a row count the int step cannot carry has no fallback step that would hold it.
    if (rowBytes > 0x7fffffff || h == 0x7fffffff) raiseImageAlloc(w, h);
    void* p = imaging::allocImage(static_cast<int>(rowBytes), h + 1, &s);
    if (p) {
      allocKind = 1;
      step = s;
    } else {
      step = fallbackStep(s);
      if (h >= 0) p = imaging::allocBytes(static_cast<std::size_t>(step) * (static_cast<std::size_t>(h) + 1));
      if (!p) raiseImageAlloc(w, h);
    }
    data = roi = static_cast<T*>(p);
    T* guard = guardRow();
    for (int i = 0; i < width; ++i) std::memcpy(guard + i, guardBytes(), sizeof(T));
  }

  IMG(const IMG&) = delete;
  IMG& operator=(const IMG&) = delete;

  virtual void shiftRoi(int dx, int dy) {
    roi = reinterpret_cast<T*>(reinterpret_cast<char*>(roi) + static_cast<std::ptrdiff_t>(dx) * N * sizeof(T) +
                               static_cast<std::ptrdiff_t>(dy) * step);
    roiWidth -= dx;
    roiHeight -= dy;
  }

  virtual void resetRoi() {
    roi = data;
    roiWidth = width;
    roiHeight = height;
  }

  // Raises 103 on a damaged guard row (the buffer then stays allocated) unless another
  // exception is already propagating, when a second raise would end the process.
  virtual ~IMG() noexcept(false) {
    if (external) return;
    const T* guard = guardRow();
    for (int i = 0; i < width; ++i) {
      if (std::memcmp(guard + i, guardBytes(), sizeof(T)) != 0) {
        if (std::uncaught_exceptions() == 0) throw static_cast<int>(errGuardRow);
        break;
      }
    }
    if (!data) return;
    if (allocKind)
      imaging::freeImage(data);
    else
      imaging::freeBytes(reinterpret_cast<unsigned char*>(data));
  }

  T* row(int y) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(data) + static_cast<std::ptrdiff_t>(y) * step);
  }
  T* roiRow(int y) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(roi) + static_cast<std::ptrdiff_t>(y) * step);
  }

 private:
  T* guardRow() const { return row(height); }
  static const void* guardBytes() {
    if constexpr (std::is_same_v<T, float>)
      return &GuardValue<float>::bits;
    else
      return &GuardValue<T>::value;
  }
};

template <class T>
class GIMG : public IMG<T, 1> {
 public:
  GIMG(int w, int h, T* buffer = nullptr, int bufferStep = 0) : IMG<T, 1>(w, h, buffer, bufferStep) {}
};

template <class T>
class IMG3 : public IMG<T, 3> {
 public:
  IMG3(int w, int h, T* buffer = nullptr, int bufferStep = 0) : IMG<T, 3>(w, h, buffer, bufferStep) {}
};

// Checks whether n (at most 8) float RGB images of one size fit in memory together;
// returns 1, or raises the containers' allocation code.
int probeImg3Alloc(int width, int height, int n);

// ---- Addressing ---------------------------------------------------------------------
// The region and the whole image as sizes of the image primitives.
template <class T, int N>
imaging::Size roiSize(const IMG<T, N>& img) {
  return {img.roiWidth, img.roiHeight};
}
template <class T, int N>
imaging::Size fullSize(const IMG<T, N>& img) {
  return {img.width, img.height};
}

// First sample of pixel (x, y) of the region.
template <class T, int N>
T* roiPixel(const IMG<T, N>& img, int x, int y) {
  return img.roiRow(y) + static_cast<std::ptrdiff_t>(x) * N;
}

// The region seen as an image of its own over the same samples (no guard row of its own).
template <class T>
GIMG<T> regionView(const GIMG<T>& img) {
  return GIMG<T>(img.roiWidth, img.roiHeight, img.roi, img.step);
}
template <class T>
IMG3<T> regionView(const IMG3<T>& img) {
  return IMG3<T>(img.roiWidth, img.roiHeight, img.roi, img.step);
}

// Copies src's region, at the size of dst's region, into dst's region; the primitive's status.
template <class T, int N>
imaging::Status copyRegion(const IMG<T, N>& src, IMG<T, N>& dst) {
  return imaging::copy(src.roi, src.step, dst.roi, dst.step, roiSize(dst), N);
}
// The same over the whole images, regions aside.
template <class T, int N>
imaging::Status copyWhole(const IMG<T, N>& src, IMG<T, N>& dst) {
  return imaging::copy(src.data, src.step, dst.data, dst.step, fullSize(dst), N);
}

// ---- Double-precision planes --------------------------------------------------------
// Integral images and other sums that must stay exact to float precision. The guard is the
// float pattern twice, compared as bytes like the float guard.
template <>
struct GuardValue<double> {
  static constexpr std::uint64_t value = 0x6D676EFF6D676EFFull;
};
