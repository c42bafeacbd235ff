// The max-tree area filter on a generated 12-megapixel 8-bit image, and the area series, the
// structure simplification and the edge map on 2-megapixel float planes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "ovenhlib/detail/Maxtree.h"
#include "ovenhlib/detail/Simplify.h"

namespace {

// Smooth gradients with texture and noise, so that the tree has a photograph's kind of depth.
template <class T>
void generate(GIMG<T>& img, float scale) {
  std::uint32_t s = 12345;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      s = s * 1664525u + 1013904223u;
      const double v = 128 + 60 * std::sin(0.004 * x) * std::cos(0.003 * y) + 25 * std::sin(0.21 * x + 0.17 * y) +
                       static_cast<int>(s >> 28) - 8;
      img.row(y)[x] = static_cast<T>(std::lround(v) * scale);
    }
}

void maxtree12mp(benchmark::State& state) {
  GIMG<unsigned char> img(4000, 3000);
  MaxtreeParams params;
  params.area = static_cast<double>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    generate(img, 1.0f);
    state.ResumeTiming();
    benchmark::DoNotOptimize(maxtreeFilter8u(params, img));
  }
  state.counters["MP/s"] = benchmark::Counter(12.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(maxtree12mp)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void planes2mp(benchmark::State& state) {
  GIMG<float> a(1920, 1080), b(1920, 1080), c(1920, 1080);
  GIMG<float>* planes[3] = {&a, &b, &c};
  CAreaSimplify s;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto* p : planes) generate(*p, 1.0f / 255.0f);
    state.ResumeTiming();
    if (state.range(0) == 0) s.Simplify(planes, 1.5f, 100);
    if (state.range(0) == 1) s.Edge(planes, 0, 4.0f, 1.0f, 4, 8.0f, 1.0f);
    if (state.range(0) == 2) s.Bandpass(a, 10, 0.3f, 200, 2.0f, 0.7f);
  }
  state.counters["MP/s"] = benchmark::Counter(2.07, benchmark::Counter::kIsIterationInvariantRate);
}
// 0: Simplify (toggle 1.5, area 100), 1: Edge (mode 0, dilation), 2: Bandpass (one plane).
BENCHMARK(planes2mp)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
