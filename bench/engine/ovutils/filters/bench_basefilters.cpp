// The float-image base filters on a 2048 x 2048 image: Gaussian blur, toggle contrast, the
// separable pipeline filter, the quantised median (one image, so one thread) and the
// range-normalised smoothing. Items are pixels, so the rate reads as pixels per second.
#include <benchmark/benchmark.h>

#include <random>

#include "ovenhlib/denoise/rangesmooth.h"
#include "ovutils/filters/gaussfilter.h"
#include "ovutils/filters/medianfilter.h"
#include "ovutils/filters/morphtoggle.h"
#include "ovutils/filters/sepfilterpipeline.h"

namespace {

constexpr int kSide = 2048;

void fillRandom(GIMG<float>& img) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[x] = u(rng);
}

template <class Body>
void run(benchmark::State& state, Body body) {
  GIMG<float> img(kSide, kSide);
  fillRandom(img);
  for (auto _ : state) {
    body(img);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void GuassFilter_32f(benchmark::State& state) {
  run(state, [](GIMG<float>& img) { guassFilter(img, 2.0f, 2.0f); });
}

// Argument: the number of dilation and erosion passes.
void MorphToggle_32f(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run(state, [n](GIMG<float>& img) { morphToggle_32f(img, n); });
}

void SepFilterPipeline_32f(benchmark::State& state) {
  GIMG<float> out(kSide, kSide);
  const float k[7] = {0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f};
  run(state, [&](GIMG<float>& img) {
    sepFilterPipeline_32f(img.data, img.step, out.data, out.step, kSide, kSide, k, 7, k, 7, 2, 0.0f);
  });
}

// Argument: the mask code.
void MedianFilter_32f(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  run(state, [code](GIMG<float>& img) {
    GIMG<float>* p = &img;
    medianFilter(&p, 1, 0.0f, 1.0f, &code);
  });
}

void RangeSmooth16u(benchmark::State& state) {
  GIMG<float> residual(kSide, kSide);
  run(state, [&](GIMG<float>& img) { rangeSmooth16u(RangeSmoothParams{}, img, 0.1f, residual); });
}

}  // namespace

BENCHMARK(GuassFilter_32f)->Unit(benchmark::kMillisecond);
BENCHMARK(MorphToggle_32f)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(SepFilterPipeline_32f)->Unit(benchmark::kMillisecond);
BENCHMARK(MedianFilter_32f)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RangeSmooth16u)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
