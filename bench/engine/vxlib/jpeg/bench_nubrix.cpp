// JPEG-artefact removal on a generated 12-megapixel 8-bit RGB image at the live caller's shift
// step 1 (64 re-compressions) and at step 4 (4 re-compressions).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vxlib/jpeg/nubrix.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;  // 12 megapixels

// Smooth gradients with texture and noise, so that the encoder has work of a photograph's kind.
std::vector<unsigned char> generated() {
  std::vector<unsigned char> img(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t s = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        s = s * 1664525u + 1013904223u;
        const double v = 128 + 60 * std::sin(0.004 * x + 1.3 * c) * std::cos(0.003 * y) +
                         25 * std::sin(0.21 * x + 0.17 * y) + static_cast<int>(s >> 28) - 8;
        img[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] = static_cast<unsigned char>(std::lround(v));
      }
  return img;
}

void nubrix8(benchmark::State& state) {
  const int shiftStep = static_cast<int>(state.range(0));
  const std::vector<unsigned char> src = generated();
  std::vector<unsigned char> img(src.size());
  for (auto _ : state) {
    state.PauseTiming();
    img = src;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ov_nubrix(0, img.data(), 3, 3 * kWidth, kWidth, kHeight, 75, 0x01, shiftStep));
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Argument: the shift step.
BENCHMARK(nubrix8)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
