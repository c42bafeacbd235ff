// The bilateral grid on a 2048 x 2048 plane, as the tone filter's detail layer runs it on
// every 2048-pixel block (spatial sampling 16; one pass at range sampling 0.04, or the first
// pass of two at 0.1), and as the denoise engine smooths luma (8, 0.005); each on one
// thread and on all of them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "ovenhlib/bilateral/BilateralFilter.h"

namespace {

// A smooth gradient with edges and noise, in [0, 1].
void fillPlane(GIMG<float>& p) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.03f);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const float base =
          0.5f + 0.3f * std::sin(x * 0.01f) * std::cos(y * 0.013f) + ((x / 256 + y / 256) % 2 ? 0.1f : -0.1f);
      p.row(y)[x] = std::clamp(base + noise(rng), 0.0f, 1.0f);
    }
}

void BM_BilateralGrid(benchmark::State& state) {
  const int n = 2048;
  const int sampling = static_cast<int>(state.range(0));
  const float rangeSampling = static_cast<float>(state.range(1)) / 1000.0f;
  const int threads = state.range(2) ? omp_get_num_procs() : 1;
  GIMG<float> source(n, n), plane(n, n);
  fillPlane(source);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  BilateralFilter f;
  if (f.init(n, n, 0.0f, 1.0f, sampling, rangeSampling, 0) != 0) state.SkipWithError("init refused");
  for (auto _ : state) {
    state.PauseTiming();
    for (int y = 0; y < n; ++y) std::copy_n(source.row(y), n, plane.row(y));
    state.ResumeTiming();
    f.run(plane, plane, 0.0f);
    benchmark::DoNotOptimize(plane.data);
  }
  omp_set_num_threads(saved);
  state.counters["threads"] = threads;
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(n) * n * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Arguments: spatial sampling, range sampling in thousandths, all threads (1) or one (0).
BENCHMARK(BM_BilateralGrid)
    ->Args({16, 40, 0})
    ->Args({16, 40, 1})
    ->Args({16, 100, 0})
    ->Args({16, 100, 1})
    ->Args({8, 5, 0})
    ->Args({8, 5, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
