// The multi-frame structure-preserving smoothers on a 1024 x 1024 region of three aligned
// frames (sigma 1.5, so a 7 x 7 window). Items are region pixels.
#include <benchmark/benchmark.h>

#include <random>

#include "ovutils/containers/implane.h"
#include "vxlib/smoothing/snfilter_32f.h"
#include "vxlib/smoothing/snfilter_8u.h"

namespace {

// Runs four smoothers, RGB and YUV in bytes and floats, through one template, run(), which owns
// the frames, the destination and the timing; each benchmark supplies only a lambda with its call.
// The planes are 1040 pixels a side, and the smoothed region starts at (8, 8), so a 7 x 7 window,
// reaching 3 pixels out, stays inside them.
constexpr int kSide = 1024, kPad = 8;

template <class T>
void fillRandom(const ImPlane3<T>& p, unsigned seed) {
  // A fixed seed makes the fill repeatable: equal seeds and sizes give equal planes. The values,
  // 90 to 160, fit a byte as well as a float.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(90, 160);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < p.size.height; ++y) {
      T* row = reinterpret_cast<T*>(reinterpret_cast<char*>(p.plane(c)) + static_cast<std::ptrdiff_t>(y) * p.step);
      for (int x = 0; x < p.size.width; ++x) row[x] = static_cast<T>(d(rng));
    }
}

template <class T, class Smooth>
void run(benchmark::State& state, Smooth smooth) {
  ImPlane3<T> f[3] = {ImPlane3<T>(kSide + 2 * kPad, kSide + 2 * kPad), ImPlane3<T>(kSide + 2 * kPad, kSide + 2 * kPad),
                      ImPlane3<T>(kSide + 2 * kPad, kSide + 2 * kPad)};
  // The seeds are 1, 2 and 3, so the frames hold unrelated noise.
  for (int k = 0; k < 3; ++k) fillRandom(f[k], k + 1);
  ImPlane3<T> dst(kSide + 2 * kPad, kSide + 2 * kPad);
  const ImPlane3<T>* frames[3] = {&f[0], &f[1], &f[2]};
  const float t[3] = {20, 20, 20}, s[3] = {1.5f, 1.5f, 1.5f}, w[3] = {0.9f, 1.0f, 0.9f};
  const ImRect rc(kPad, kPad, kSide, kSide);
  for (auto _ : state) {
    state.PauseTiming();
    // Seed 2 is also the middle frame's, so each call starts with a destination equal to that
    // frame instead of the previous call's output. The pause keeps this refill out of the measured
    // time.
    fillRandom(dst, 2);
    state.ResumeTiming();
    benchmark::DoNotOptimize(smooth(frames, &dst, &rc, t, s, w));
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
  for (auto& p : f) freePlanes3(&p);
  freePlanes3(&dst);
}

void rgb8u(benchmark::State& state) {
  run<unsigned char>(state, [](auto f, auto d, auto r, auto t, auto s, auto w) {
    return snSmoothing_8uRGBFn(f, 3, d, r, t, s, w, 0);
  });
}
void yuv8u(benchmark::State& state) {
  run<unsigned char>(state, [](auto f, auto d, auto r, auto t, auto s, auto w) {
    return snSmoothing_8uYUVFn(f, 3, d, r, t, s, w, 0);
  });
}
void rgb32f(benchmark::State& state) {
  run<float>(state, [](auto f, auto d, auto r, auto t, auto s, auto w) {
    return snSmoothing_32fRGBFn(f, 3, d, r, t, s, w, 0);
  });
}
void yuv32f(benchmark::State& state) {
  run<float>(state, [](auto f, auto d, auto r, auto t, auto s, auto w) {
    return snSmoothing_32fYUVFn(f, 3, d, r, t, s, w, 0);
  });
}

}  // namespace

BENCHMARK(rgb8u)->Unit(benchmark::kMillisecond);
BENCHMARK(yuv8u)->Unit(benchmark::kMillisecond);
BENCHMARK(rgb32f)->Unit(benchmark::kMillisecond);
BENCHMARK(yuv32f)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
