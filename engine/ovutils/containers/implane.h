// Plane records: pointer, row step and size, with no constructor that allocates (but one),
// no destructor and no virtual operations. Units declare them zeroed, allocate them with the
// functions below and release each one on every way out; a released record is all zero.
#pragma once

#include "imaging/alloc.h"
#include "imaging/copy.h"
#include "imaging/core.h"
#include "ovutils/containers/overrors.h"

struct ImSize {
  int width = 0;
  int height = 0;
  ImSize() = default;
  ImSize(int w, int h) : width(w), height(h) {}
  bool operator==(const ImSize&) const = default;
};

struct ImRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  ImRect() = default;
  ImRect(int x0, int y0, int w, int h) : x(x0), y(y0), width(w), height(h) {}
};

// A record's size as a size of the image primitives.
inline imaging::Size toSize(ImSize s) { return {s.width, s.height}; }
inline imaging::Size toSize(const ImRect& r) { return {r.width, r.height}; }

template <class T>
struct ImPlane {
  T* data = nullptr;
  int step = 0;
  ImSize size;

  T* row(int y) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(data) + static_cast<std::ptrdiff_t>(y) * step);
  }
};

// Sample (x, y) of a plane (of its first channel when interleaved).
template <class T>
T* pixelAt(const ImPlane<T>& p, int x, int y, int channels = 1) {
  return p.row(y) + static_cast<std::ptrdiff_t>(x) * channels;
}
// Sample (x, y) of a buffer with the given row step in bytes.
template <class T>
T* pixelAt(T* base, int step, int x, int y) {
  return imaging::rowAt(base, step, y) + x;
}

template <class T>
struct ImPlane3 {
  T* p0 = nullptr;
  T* p1 = nullptr;
  T* p2 = nullptr;
  int step = 0;
  ImSize size;

  ImPlane3() = default;
  ImPlane3(int width, int height);
  T* plane(int i) const { return i == 0 ? p0 : i == 1 ? p1 : p2; }
};

// Plane k of a three-plane record, as a single-plane record that owns nothing.
template <class T>
ImPlane<T> planeOf(const ImPlane3<T>& r, int k) {
  return ImPlane<T>{r.plane(k), r.step, r.size};
}

template <class T>
struct ImPlane4 {
  T* p0 = nullptr;
  T* p1 = nullptr;
  T* p2 = nullptr;
  T* p3 = nullptr;
  int step = 0;
  ImSize size;
};

namespace implane_detail {
// One block of width * bytesPerPixel by planes * height rows; the MemoryException of the
// plane records, also for a row or a row count beyond what the allocator's int can carry.
inline void* allocBlock(int width, int bytesPerPixel, int height, int planes, int* step) {
  const long long rowBytes = static_cast<long long>(width) * bytesPerPixel;
  const long long rows = static_cast<long long>(height) * planes;
  void* p = rowBytes > 0x7fffffff || rows > 0x7fffffff
                ? nullptr
                : imaging::allocImage(static_cast<int>(rowBytes), static_cast<int>(rows), step);
  if (!p) throw MemoryException();
  return p;
}

// A zero side gives an empty record; the sides are compared one by one because their int
// product wraps to 0 for sizes such as 65536 x 65536.
inline bool emptySize(int width, int height) { return width == 0 || height == 0; }
}  // namespace implane_detail

// `channels` > 1 allocates interleaved rows of that many samples a pixel.
template <class T>
void allocPlane(ImPlane<T>& p, int width, int height, int channels = 1) {
  p.size = ImSize(width, height);
  if (implane_detail::emptySize(width, height)) {
    p.data = nullptr;
    p.step = 0;
    return;
  }
  int step = 0;
  p.data = static_cast<T*>(implane_detail::allocBlock(width, static_cast<int>(sizeof(T)) * channels, height, 1, &step));
  p.step = step;
}

template <class T>
void allocPlanes3(ImPlane3<T>& p, int width, int height) {
  p.size = ImSize(width, height);
  if (implane_detail::emptySize(width, height)) {
    p.p0 = p.p1 = p.p2 = nullptr;
    p.step = 0;
    return;
  }
  int step = 0;
  p.p0 = static_cast<T*>(implane_detail::allocBlock(width, static_cast<int>(sizeof(T)), height, 3, &step));
  p.step = step;
  p.p1 = reinterpret_cast<T*>(reinterpret_cast<char*>(p.p0) + static_cast<std::ptrdiff_t>(height) * step);
  p.p2 = reinterpret_cast<T*>(reinterpret_cast<char*>(p.p1) + static_cast<std::ptrdiff_t>(height) * step);
}

template <class T>
void allocPlanes4(ImPlane4<T>& p, int width, int height) {
  p.size = ImSize(width, height);
  if (implane_detail::emptySize(width, height)) {
    p.p0 = p.p1 = p.p2 = p.p3 = nullptr;
    p.step = 0;
    return;
  }
  int step = 0;
  p.p0 = static_cast<T*>(implane_detail::allocBlock(width, static_cast<int>(sizeof(T)), height, 4, &step));
  p.step = step;
  const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(height) * step;
  p.p1 = reinterpret_cast<T*>(reinterpret_cast<char*>(p.p0) + plane);
  p.p2 = reinterpret_cast<T*>(reinterpret_cast<char*>(p.p1) + plane);
  p.p3 = reinterpret_cast<T*>(reinterpret_cast<char*>(p.p2) + plane);
}

template <class T>
ImPlane3<T>::ImPlane3(int width, int height) {
  allocPlanes3(*this, width, height);
}

template <class T>
void freePlane(ImPlane<T>* p) {
  if (!p) return;
  imaging::freeImage(p->data);
  *p = ImPlane<T>{};
}

// Data form: a record with no block is left exactly as it is, size included.
template <class T>
void freePlane(ImPlane<T>& p) {
  if (!p.data) return;
  freePlane(&p);
}

template <class T>
void freePlanes3(ImPlane3<T>* p) {
  if (!p) return;
  imaging::freeImage(p->p0);
  *p = ImPlane3<T>{};
}

template <class T>
void freePlanes4(ImPlane4<T>* p) {
  if (!p) return;
  imaging::freeImage(p->p0);
  *p = ImPlane4<T>{};
}

// Keeps the block (and its contents) when the size already matches. A record left with its
// size but no block by a failed allocation is allocated again rather than kept.
template <class T>
void reallocPlane(ImPlane<T>& p, int width, int height) {
  if (p.size == ImSize(width, height) && (p.data || implane_detail::emptySize(width, height))) return;
  freePlane(&p);
  allocPlane(p, width, height);
}

template <class T>
void setPlane(T value, const ImPlane<T>& p) {
  imaging::set(value, p.data, p.step, {p.size.width, p.size.height});
}

// 8-bit sets take three bytes, one per plane; 16-bit and float sets fill all planes alike.
inline void setPlanes3(const unsigned char* values, const ImPlane3<unsigned char>& p) {
  for (int i = 0; i < 3; ++i) imaging::set(values[i], p.plane(i), p.step, {p.size.width, p.size.height});
}

template <class T>
void setPlanes3(T value, const ImPlane3<T>& p) {
  for (int i = 0; i < 3; ++i) imaging::set(value, p.plane(i), p.step, {p.size.width, p.size.height});
}

// Releases a plane record when the scope ends, also while an exception passes.
template <class Rec>
class PlaneRelease {
 public:
  explicit PlaneRelease(Rec& r) : rec_(r) {}
  PlaneRelease(const PlaneRelease&) = delete;
  PlaneRelease& operator=(const PlaneRelease&) = delete;
  ~PlaneRelease() {
    if constexpr (requires { rec_.data; })
      freePlane(&rec_);
    else if constexpr (requires { rec_.p3; })
      freePlanes4(&rec_);
    else
      freePlanes3(&rec_);
  }

 private:
  Rec& rec_;
};
