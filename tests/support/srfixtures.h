// Plane records that release themselves, for the multi-frame unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/implane.h"
#include "videoscene.h"

template <class T>
struct OwnedPlane {
  ImPlane<T> p;
  OwnedPlane(int w, int h) { allocPlane(p, w, h); }
  OwnedPlane(int w, int h, T value) : OwnedPlane(w, h) { setPlane(value, p); }
  OwnedPlane(const OwnedPlane&) = delete;
  OwnedPlane& operator=(const OwnedPlane&) = delete;
  ~OwnedPlane() { freePlane(&p); }
  T& operator()(int x, int y) const { return p.row(y)[x]; }
  void fillRandom(std::mt19937& rng, int lo, int hi) const {
    std::uniform_int_distribution<int> d(lo, hi);
    for (int y = 0; y < p.size.height; ++y)
      for (int x = 0; x < p.size.width; ++x) (*this)(x, y) = static_cast<T>(d(rng));
  }
};

template <class T>
struct OwnedPlanes3 {
  ImPlane3<T> p;
  OwnedPlanes3(int w, int h) { allocPlanes3(p, w, h); }
  OwnedPlanes3(const OwnedPlanes3&) = delete;
  OwnedPlanes3& operator=(const OwnedPlanes3&) = delete;
  ~OwnedPlanes3() { freePlanes3(&p); }
  T& operator()(int c, int x, int y) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(p.plane(c)) + static_cast<std::ptrdiff_t>(y) * p.step)[x];
  }
  ImPlane<T> view(int c) const { return ImPlane<T>{p.plane(c), p.step, p.size}; }
  void fillRandom(std::mt19937& rng, int lo, int hi) const {
    std::uniform_int_distribution<int> d(lo, hi);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < p.size.height; ++y)
        for (int x = 0; x < p.size.width; ++x) (*this)(c, x, y) = static_cast<T>(d(rng));
  }
};

// Rendered frames as three-plane 8-bit records.
struct SceneFrames {
  std::vector<std::unique_ptr<OwnedPlanes3<unsigned char>>> own;
  std::vector<ImPlane3<unsigned char>> recs;
  explicit SceneFrames(const std::vector<scene::Image>& imgs) {
    for (const auto& im : imgs) {
      own.push_back(std::make_unique<OwnedPlanes3<unsigned char>>(im.width(), im.height()));
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < im.height(); ++y)
          for (int x = 0; x < im.width(); ++x) (*own.back())(c, x, y) = im.p[c].at(x, y);
      recs.push_back(own.back()->p);
    }
  }
  const OwnedPlanes3<unsigned char>& operator[](int i) const { return *own[i]; }
};

// Runs fn (which returns a comparable result) with fresh allocations filled with 0x00, then with
// 0xFF, and expects equal results: no uninitialised sample reaches the output.
template <class Fn>
void underBothFillBytes(Fn&& fn) {
  decltype(fn()) results[2];
  for (int k = 0; k < 2; ++k) {
    imaging::setAllocFillByte(k == 0 ? 0x00 : 0xFF);
    results[k] = fn();
    imaging::setAllocFillByte(-1);
  }
  EXPECT_EQ(results[0], results[1]);
}
