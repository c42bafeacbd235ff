// Plane records that release themselves, for the multi-frame unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/overrors.h"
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

// A three-plane 8-bit record (or one plane, as the luma with neutral chroma) as a scene image.
inline scene::Image imageOf(const ImPlane3<unsigned char>& p) {
  scene::Image im(p.size.width, p.size.height);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) im.p[c].at(x, y) = p.plane(c)[static_cast<std::ptrdiff_t>(y) * p.step + x];
  return im;
}
inline scene::Image imageOf(const ImPlane<unsigned char>& p) {
  scene::Image im(p.size.width, p.size.height);
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) im.p[0].at(x, y) = p.row(y)[x];
  return im;
}

// Four phase records (0,0), (1,0), (0,1), (1,1) of one size put together into the two-times
// image: phase px + 2 py at (x, y) becomes sample (2 x + px, 2 y + py).
template <class Rec>
scene::Image twoTimesOf(const Rec* const phases[4]) {
  scene::Image out(2 * phases[0]->size.width, 2 * phases[0]->size.height);
  for (int k = 0; k < 4; ++k) {
    const scene::Image ph = imageOf(*phases[k]);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < ph.height(); ++y)
        for (int x = 0; x < ph.width(); ++x) out.p[c].at(2 * x + (k & 1), 2 * y + (k >> 1)) = ph.p[c].at(x, y);
  }
  return out;
}

// The allocation-failure sweep of one call: make() builds fresh inputs, run(inputs) calls the
// unit and returns what it produced (result and outputs, comparable). Every allocation of the
// call fails in turn, the first, the second, and so on, until the call makes fewer: each failure
// must raise MemoryException (a unit that ignored one would go on with a missing buffer), and
// the run past the last allocation must give the undisturbed result. Leaks show in the
// sanitizer build. After the first 32 allocations only every `stride`th fails, for units that
// allocate the same buffers for candidate after candidate. Returns the number of allocations of
// the call (rounded up to the stride).
template <class Make, class Run>
int expectEveryAllocationFailureRaises(Make&& make, Run&& run, int stride = 1, int limit = 5000) {
  const auto want = [&] {
    auto in = make();
    return run(in);
  }();
  for (int after = 0; after < limit; after += after < 32 ? 1 : stride) {
    auto in = make();
    bool raised = false;
    decltype(run(in)) got{};
    imaging::injectAllocFailures(1, after);
    try {
      got = run(in);
    } catch (const MemoryException&) {
      raised = true;
    }
    // The call made fewer allocations than `after` when the failure is still pending: one of
    // the next few allocations (fewer than a stride) meets it.
    bool pending = false;
    for (int k = 0; k < stride && !pending; ++k) {
      unsigned char* probe = imaging::allocBytes(1);
      pending = !probe;
      imaging::freeBytes(probe);
    }
    imaging::injectAllocFailures(0);
    if (pending) {
      EXPECT_FALSE(raised);
      EXPECT_TRUE(got == want) << "the undisturbed run after " << after << " allocations differs";
      return after;
    }
    if (!raised) {
      ADD_FAILURE() << "allocation " << after << " failed without MemoryException";
      return after;
    }
  }
  ADD_FAILURE() << "more than " << limit << " allocations";
  return limit;
}
