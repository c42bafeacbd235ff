// Plane-level noise units on a 1024 x 1024 plane (the size of a denoise block): the
// Richardson-Lucy luma sharpening at the engine's sigmas, a detail-band pyramid build and
// collapse, and wavelet-threshold denoising of three colour planes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ovenhlib/denoise/DeblurLR.h"
#include "ovenhlib/nonlocal/CImagePyramid.h"
#include "ovenhlib/wavelets/WLTDenoise.h"

namespace {

// Three noise units run on planes that fillPlane generates from fixed seeds, so repeated runs of a
// build see the same data. Each benchmark ends by passing its state to setPixels, which turns the
// finished iteration count into a rate. What is built inside a loop is part of the measured time,
// and what is built before it is not.
constexpr int kSide = 1024;

void fillPlane(GIMG<float>& p, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const float base =
          0.5f + 0.3f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + ((x / 128 + y / 128) % 2 ? 0.1f : -0.1f);
      // The base spans 0.1 to 0.9, so noise beyond about 3.3 sigma could leave [0, 1] without the
      // clamp.
      p.row(y)[x] = std::clamp(base + noise(rng), 0.0f, 1.0f);
    }
}

void setPixels(benchmark::State& state) {
  // Uses the total number of iterations, so it must be called after the loop; ten iterations give
  // 10.49 megapixels, divided by the elapsed time.
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// sigma x 100: 50 (3 x 3, 5 iterations), 100 (7 x 7, 15), 150 (9 x 9, 20).
void BM_DeblurLR(benchmark::State& state) {
  GIMG<float> src(kSide, kSide), dst(kSide, kSide);
  fillPlane(src, 1);
  const float sigma = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    DeblurLR d;
    d.Setup(sigma, 0, -1.0f);
    d.run(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  setPixels(state);
}
BENCHMARK(BM_DeblurLR)->Arg(50)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_PyramidDetailBands(benchmark::State& state) {
  GIMG<float> src(kSide, kSide), out(kSide, kSide);
  fillPlane(src, 2);
  CImagePyramid p;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The pyramid object is reused, and collapse needs the bands that build has just made.
    p.build(src, n, true);
    p.collapse(out);
    benchmark::DoNotOptimize(out.data);
  }
  setPixels(state);
}
BENCHMARK(BM_PyramidDetailBands)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_WltDenoise(benchmark::State& state) {
  GIMG<float> r(kSide, kSide), g(kSide, kSide), b(kSide, kSide);
  GIMG<float>* planes[3] = {&r, &g, &b};
  const float strengths[2] = {0.02f, 0.02f};
  WLTDenoise d;
  for (auto _ : state) {
    // The filter has no separate output, so without a refill later iterations would denoise
    // already smoothed planes.
    state.PauseTiming();
    fillPlane(r, 3);
    fillPlane(g, 4);
    fillPlane(b, 5);
    state.ResumeTiming();
    d.wltDenoise(planes, strengths);
  }
  setPixels(state);
}
BENCHMARK(BM_WltDenoise)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
