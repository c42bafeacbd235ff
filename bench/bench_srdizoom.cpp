// Stages of the eight-frame video pipeline on generated frames: field-order detection and
// noise levels of a 720 x 576 interlaced window and a 1920 x 1080 progressive one, and the
// output stage (crop, resize, levels and sharpening) into 1440 x 1152 and 1920 x 1080.
// Each case reports the process's peak resident memory (peak_MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "vxlib/srdizoom.h"

namespace {

double peakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Eight frames of a texture moving 2 pixels a field; interlaced frames take their even lines
// one field time before their odd lines.
struct Window {
  int w, h, step;
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char*> ptrs;
  Window(int width, int height, bool interlaced) : w(width), h(height), step(4 * width), frames(8) {
    for (int k = 0; k < 8; ++k) {
      frames[k].resize(static_cast<std::size_t>(step) * h);
      for (int y = 0; y < h; ++y) {
        const double t = interlaced ? 2 * k + (y % 2) : 2 * k;
        for (int x = 0; x < w; ++x) {
          const double u = x - 2 * t;
          unsigned char* p = &frames[k][static_cast<std::size_t>(y) * step + 4 * x];
          p[0] = static_cast<unsigned char>(128 + 60 * std::sin(0.21 * u) * std::cos(0.13 * y));
          p[1] = static_cast<unsigned char>(120 + 50 * std::sin(0.05 * u + 0.03 * y));
          p[2] = static_cast<unsigned char>(110 + 40 * std::cos(0.09 * u - 0.02 * y));
          p[3] = 255;
        }
      }
      ptrs.push_back(frames[k].data());
    }
  }
};

void detectFieldOrder(benchmark::State& state) {
  const Window win(720, 576, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(detectFieldOrder_8uC4(win.ptrs.data(), 8, win.step, win.w, win.h, 0.015));
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(detectFieldOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void noiseLevels(benchmark::State& state) {
  const Window win(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
  NoiseLevels n{3, 3, 3};
  for (auto _ : state) benchmark::DoNotOptimize(noiseEstYCbCr(win.ptrs.data(), 8, win.step, win.w, win.h, &n));
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(noiseLevels)->Args({720, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Work buffer of w x h to an output of dw x dh: a plain copy at the same size, Lanczos
// otherwise; then levels at strength 1 and sharpening 2.
void outputStage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  const Window src(w, h, false);
  std::vector<unsigned char> dst(static_cast<std::size_t>(dw) * dh * 4);
  for (auto _ : state) {
    cropResize_8uC4(src.ptrs[3], src.step, w, h, 0, 0, 0, 0, dst.data(), 4 * dw, dw, dh);
    benchmark::DoNotOptimize(
        enhanceOutput_8uC4(dst.data(), 4 * dw, dw, dh, 2.0f, float(dw) / w, float(dh) / h, 1.0f, 1.0f));
  }
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(outputStage)
    ->Args({1440, 1152, 1440, 1152})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({1440, 1152, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
