// Forward plus inverse dual-tree transform of one float plane, as the chroma denoiser runs it
// per plane: 2048 x 2048 at 6 levels (and 1024 x 1024 for scale).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ovenhlib/wavelets/CDTDWT2d.h"

namespace {

void BM_DTDWT2dForwardInverse(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int levels = static_cast<int>(state.range(1));
  std::vector<float> plane(static_cast<std::size_t>(n) * n);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (float& v : plane) v = u(rng);
  CDTDWT2d t({n, n}, levels);
  t.image->copyIn(plane.data(), n * static_cast<int>(sizeof(float)), {n, n});
  for (auto _ : state) {
    if (t.forward() != 0 || t.inverse(false) != 0) state.SkipWithError("transform failed");
    benchmark::DoNotOptimize(t.image->image->roi);
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(n) * n * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_DTDWT2dForwardInverse)->Args({2048, 6})->Args({1024, 6})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
