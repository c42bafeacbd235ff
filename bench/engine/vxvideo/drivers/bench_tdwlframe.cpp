// The frame-level wavelet driver on a generated 1920 x 1080 8-bit RGB frame: the whole frame
// less the margin, in YUV with the chroma accent and on R, G, B, serial and parallel filters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vxvideo/drivers/tdwlframe.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kMargin = 8;

std::vector<unsigned char> frame() {
  std::vector<unsigned char> f(3 * kWidth * kHeight);
  std::uint32_t s = 99u;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        s = s * 1664525u + 1013904223u;
        const double v = 128 + 70 * std::sin(0.01 * x + c) * std::cos(0.007 * y) + 25 * std::sin(0.3 * x + 0.2 * y) +
                         ((s >> 24) % 17) - 8.0;
        f[(y * kWidth + x) * 3 + c] = static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
      }
  return f;
}

void frameC3(benchmark::State& state) {
  static const std::vector<unsigned char> src = frame();
  std::vector<unsigned char> work(src.size());
  const int flags = static_cast<int>(state.range(0)), variant = static_cast<int>(state.range(1));
  const float sigmas[2] = {1.5f, 1.5f}, chroma[2] = {1.0f, 1.0f}, weights[4] = {1, 1, 1, 1};
  for (auto _ : state) {
    state.PauseTiming();
    work = src;
    state.ResumeTiming();
    benchmark::DoNotOptimize(tdwlFrame_C3(0, work.data(), kWidth, kHeight, kMargin, kMargin, kWidth - 2 * kMargin,
                                          kHeight - 2 * kMargin, 2, sigmas, 6.0f, 1.2f, 0.8f, 0, 4, flags, chroma, 2.0f,
                                          4.0f, 0.8f, 1.3f, 1.0f, 0, variant, const_cast<float*>(weights)));
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
// flags 5: YUV with the filter stage; 4: R, G, B. variant 0 serial, 1 the parallel edge filter.
BENCHMARK(frameC3)
    ->ArgNames({"flags", "variant"})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
