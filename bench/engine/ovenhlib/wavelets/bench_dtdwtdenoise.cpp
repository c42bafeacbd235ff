// The dual-tree wavelet chroma denoiser as the denoise engine runs it (set up once, 6 levels,
// one tile per iteration: four forward transforms, the shrinkage, two inverse ones), and the
// power-subtraction smoother beside it. Throughput in megapixels of the tile per second.
// Args: tile side.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "ovenhlib/wavelets/CDTDWT2dDenoise.h"
#include "ovenhlib/wavelets/CDTDWT2dDnCbCr.h"

namespace {

using Plane = std::unique_ptr<GIMG<float>>;

Plane randomPlane(int n, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  auto p = std::make_unique<GIMG<float>>(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) p->row(y)[x] = u(rng);
  return p;
}

void setRate(benchmark::State& state, int n) {
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(n) * n * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DTDWT2dDnCbCr(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Plane yb = randomPlane(n, 1, 0.0f, 1.0f), ya = randomPlane(n, 2, 0.0f, 1.0f);
  Plane c1 = randomPlane(n, 3, -0.1f, 0.1f), c2 = randomPlane(n, 4, -0.1f, 0.1f);
  CDTDWT2dDnCbCr d;
  if (d.setup(n, n, 6) != 0) state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (d.denoiseC(yb.get(), ya.get(), c1.get(), c2.get(), 0.05f, 0.03f, 0.8125f, 0.01f, 0.65f) != 0)
      state.SkipWithError("denoise failed");
  setRate(state, n);
}

void BM_DTDWT2dSmooth(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Plane p = randomPlane(n, 5, 0.0f, 1.0f);
  CDTDWT2dDenoise d;
  if (d.setup(n, n, 6) != 0) state.SkipWithError("set-up failed");
  for (auto _ : state)
    if (d.Smooth(p.get(), 0.02f) != 0) state.SkipWithError("smooth failed");
  setRate(state, n);
}

BENCHMARK(BM_DTDWT2dDnCbCr)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DTDWT2dSmooth)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
