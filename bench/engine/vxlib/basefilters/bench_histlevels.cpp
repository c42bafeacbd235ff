// The log-Gabor tile filter on a 1024 x 1024 8-bit plane with 6 orientations: the histogram
// pass (every second 128-pixel tile measured) and the filtering pass (68-pixel tile steps),
// and the complex 128 x 128 FFT they are built on.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include "vxlib/basefilters/HistLevelsCtx.h"

namespace {

void fillPlane(ImPlane<unsigned char>& p) {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) {
      const float v = 100.0f + 0.05f * (x + y) + ((x / 40 + y / 40) % 2 ? 30.0f : 0.0f) + noise(rng);
      p.row(y)[x] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
    }
}

void BM_HistLevels(benchmark::State& state) {
  const int n = 1024;
  const bool filter = state.range(0) != 0;
  ImPlane<unsigned char> src;
  PlaneRelease<ImPlane<unsigned char>> release(src);
  allocPlane(src, n, n);
  fillPlane(src);
  HistLevelsCtx ctx;
  histCtxInit(ctx, 6);
  const float fractions[] = {0.6f, 0.5f, 0.4f, 0.3f};
  histCtxSetFractions(ctx, fractions);
  histCtxProcessAccumulate(ctx, src);
  for (auto _ : state) {
    if (filter)
      histCtxProcess(ctx, src);
    else
      histCtxProcessAccumulate(ctx, src);
    benchmark::DoNotOptimize(ctx.outputPlane.data);
  }
  state.counters["MP/s"] = benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HistLevels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Fft128(benchmark::State& state) {
  imaging::Fft2D fft;
  fft.init(7, 7, imaging::FftNorm::inverseByN);
  std::vector<std::complex<float>> a(128 * 128, {1.0f, 0.5f}), b(a.size());
  for (auto _ : state) {
    fft.forward(a.data(), 1024, b.data(), 1024);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_Fft128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
