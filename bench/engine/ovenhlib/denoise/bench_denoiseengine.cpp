// The denoise engine on one 1024 x 1024 tile of luma and colour-difference planes, as the
// filter export sets it up (mode 1, no refine pass), on the high-quality controls and on the
// fast ones at noise strength 1; the engine is set up once, outside the timing, and the
// planes are restored before every run. Also the tiled interface on a 12-megapixel 8-bit
// image with the fast controls and a context made beforehand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovenhlib/denoise/DenoiseTiled.h"

namespace {

constexpr int kSize = 1024;
const NoiseProfile kProfile{0.5f, 0.04f, 0, 0.5f, 0.014f, 0};

struct Tile {
  std::vector<std::unique_ptr<GIMG<float>>> planes, noisy;
  Tile() {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 0.03f);
    for (int p = 0; p < 3; ++p) {
      planes.push_back(std::make_unique<GIMG<float>>(kSize, kSize));
      noisy.push_back(std::make_unique<GIMG<float>>(kSize, kSize));
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          float v = p == 0 ? 0.3f + 0.3f * x / kSize + ((x / 128 + y / 96) % 3 == 0 ? 0.25f : 0.0f)
                           : 0.05f * std::sin(0.01f * x + p);
          noisy[p]->row(y)[x] = v + (p == 0 ? 1.0f : 0.5f) * noise(rng);
        }
    }
  }
  void restore() {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < kSize; ++y) std::copy(noisy[p]->row(y), noisy[p]->row(y) + kSize, planes[p]->row(y));
  }
};

void BM_EngineRun(benchmark::State& state) {
  const bool highQuality = state.range(0) != 0;
  CDenoiseEngine engine;
  engine.setup(kProfile, true, false);
  Tile tile;
  GIMG<float>* planes[3] = {tile.planes[0].get(), tile.planes[1].get(), tile.planes[2].get()};
  const float nt = 1.0f;
  for (auto _ : state) {
    state.PauseTiming();
    tile.restore();
    state.ResumeTiming();
    if (highQuality)
      engine.run(planes, 0.1f, 1.25f * nt, 0.65f, 3.0f, 1.5f, 0, 0, 0.2f, 0, 0, 0.65f, 0);
    else
      engine.run(planes, 0.1f, 0, 0.65f, 3.0f, 1.5f, 0, nt, 0.2f, 0, 0, 0.65f, nt);
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiledFast(benchmark::State& state) {
  const int w = 4000, h = 3000, stride = 3 * w;
  std::vector<unsigned char> src(static_cast<std::size_t>(stride) * h), dst(src.size());
  std::mt19937 rng(5);
  for (auto& v : src) v = static_cast<unsigned char>(96 + rng() % 64);
  HostImageIO io{OV_PIX_RGB8, src.data(), stride, dst.data(), stride, w, h, 1, nullptr, nullptr, nullptr, nullptr};
  DenoiseContext* ctx = nullptr;
  createDenoiseContext(1, &kProfile, 1, &ctx);  // the engine's set-up stays outside the timing
  for (auto _ : state) denoiseTiledCtx(&io, &kProfile, 0.005f, 1.0f, 0.65f, 0, 0, 0.2f, 1.0f, 0, 0, 0, 0.1f, &ctx);
  freeDenoiseContext(ctx);
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(w) * h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TiledFast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
