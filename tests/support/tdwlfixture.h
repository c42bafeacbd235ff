// Planes for the tests of the oriented wavelet units: one- and three-plane records that free
// themselves, with sample access, their samples as one vector (rows without padding) and
// a seeded fill; and the working rectangle those units leave their 8-sample margin around.
#pragma once

#include <random>
#include <vector>

#include "imaging/core.h"
#include "ovutils/containers/implane.h"

// A one-plane record that frees itself.
template <class T>
struct Rec1 {
  ImPlane<T> p;
  Rec1(int w, int h) { allocPlane(p, w, h); }
  ~Rec1() { freePlane(&p); }
  T& at(int x, int y) const { return p.row(y)[x]; }
  std::vector<T> values() const {
    std::vector<T> v;
    for (int y = 0; y < p.size.height; ++y) v.insert(v.end(), p.row(y), p.row(y) + p.size.width);
    return v;
  }
};

// A three-plane record that frees itself.
template <class T>
struct Rec3 {
  ImPlane3<T> r;
  Rec3(int w, int h) { allocPlanes3(r, w, h); }
  ~Rec3() { freePlanes3(&r); }
  T& at(int k, int x, int y) const { return imaging::rowAt(r.plane(k), r.step, y)[x]; }
  ImPlane<T> plane(int k) const { return {r.plane(k), r.step, r.size}; }
  std::vector<T> values() const {
    std::vector<T> v;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < r.size.height; ++y) v.insert(v.end(), &at(k, 0, y), &at(k, 0, y) + r.size.width);
    return v;
  }
};

using Plane16 = Rec1<short>;
using Planes16 = Rec3<short>;

inline void fillRandom(const Plane16& p, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(lo, hi);
  for (int y = 0; y < p.p.size.height; ++y)
    for (int x = 0; x < p.p.size.width; ++x) p.at(x, y) = static_cast<short>(u(rng));
}

inline bool inWork(ImSize s, int x, int y) { return x >= 8 && y >= 8 && x < s.width - 8 && y < s.height - 8; }
