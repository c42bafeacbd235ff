// Weighted-least-squares smoothing of one tile of the detail decomposition's size.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ovenhlib/detail/CWlsFilter.h"

// Times the smoothing of a 348 x 348 plane at 30 and at 15 iterations. Before each call, with the
// clock stopped, all three planes are rewritten with the same wave, so no call starts from an
// earlier result and the result plane begins equal to the input.
static void BM_WlsSmoothTile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int iterations = static_cast<int>(state.range(1));
  GIMG<float> input(n, n), result(n, n), guide(n, n);
  CWlsFilter f;
  for (auto _ : state) {
    state.PauseTiming();
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        input.row(y)[x] = result.row(y)[x] = guide.row(y)[x] = 0.5f + 0.4f * std::sin(0.05f * x) * std::cos(0.07f * y);
    state.ResumeTiming();
    f.wlsSmooth(&input, &result, &guide, 0.3f / 3.5f, 1.2f, true, iterations);
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WlsSmoothTile)->Args({348, 30})->Args({348, 15})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
