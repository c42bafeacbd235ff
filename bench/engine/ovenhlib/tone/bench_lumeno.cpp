// Throughput of the luminance and saturation stages on one 2048 x 2048 block plane, the size
// the filter's tiles hand them. Settings: the editor's defaults, as the filter export maps them
// for a 2048-pixel image (four exposure regions: radius 512; one saturation region: radius
// 2048; highlight and shadow 0.02; detail threshold 0.15, radius 25, strength and boost 1),
// with the adaptive exposure and saturation at 0.5, which the defaults leave off; the detail
// split is timed off (mode 0) and on (mode 1), and the saturation with and without a boost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ovenhlib/tone/LLumeno.h"
#include "ovenhlib/tone/SLumeno.h"

namespace {

constexpr int kSide = 2048;

// Smooth shading, edges and fine noise in 0..1, like the lightness of a photograph.
void fillScene(GIMG<float>& p) {
  std::uint32_t s = 2024;
  for (int y = 0; y < kSide; ++y) {
    float* r = p.row(y);
    for (int x = 0; x < kSide; ++x) {
      s = s * 1664525u + 1013904223u;
      const float noise = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      const float shade = 0.5f + 0.3f * std::sin(x * 0.003f) * std::cos(y * 0.002f);
      const float edge = ((x / 256 + y / 192) & 1) ? 0.15f : -0.15f;
      r[x] = std::fmin(1.0f, std::fmax(0.0f, shade + edge + 0.04f * noise));
    }
  }
}

void copyPlane(const GIMG<float>& src, GIMG<float>& dst) {
  for (int y = 0; y < kSide; ++y) std::memcpy(dst.row(y), src.row(y), sizeof(float) * kSide);
}

// Strength and clip strength as the export derives them from an adaptive exposure of 0.5.
void configure(LLumeno& l, bool detailFirst) {
  const float a = 0.5f;
  l.strength = static_cast<float>(1 - std::exp(-static_cast<double>(a * a) / 0.05));
  l.clipStrength = 0.2f * (a + 4 * a * a * a * a);
  l.exposureRadius = kSide / 4;
  l.contrast = 0;
  l.brightness = 0;
  l.highlight = 0.02f;
  l.shadow = 0.02f;
  l.detailThreshold = 0.15f;
  l.detailRadius = 25;
  l.detailStrength = 1;
  l.detailExponent = 1;
  l.detailFirst = detailFirst;
}

void luminance(benchmark::State& state) {
  GIMG<float> source(kSide, kSide), plane(kSide, kSide);
  fillScene(source);
  LLumeno l;
  configure(l, state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    copyPlane(source, plane);
    state.ResumeTiming();
    l.procNow(plane);
    benchmark::DoNotOptimize(plane.data);
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(luminance)->ArgName("detailSplit")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void saturation(benchmark::State& state) {
  GIMG<float> source(kSide, kSide), plane(kSide, kSide);
  fillScene(source);
  SLumeno s;
  s.mode = 0;
  s.strength = 0.5f;
  s.radius = kSide;
  s.saturation = 1;
  s.boostExponent = state.range(0) ? 1 / 1.5f : 1;
  for (auto _ : state) {
    state.PauseTiming();
    copyPlane(source, plane);
    state.ResumeTiming();
    s.procNow(plane);
    benchmark::DoNotOptimize(plane.data);
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kSide) * kSide * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(saturation)->ArgName("boost")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
