// YUV display rendering of a 1920 x 1080 frame (square pixels, and the 0.9 aspect that needs
// a resize), and the float-plane colour conversions on 12-megapixel images (4000 x 3000).
#include <benchmark/benchmark.h>

#include <random>

#include "ovutils/containers/implanecolour.h"
#include "ovutils/filters/YuvDisplay.h"

namespace {

// The step goes to rowAt to find each row, while rowElems counts samples rather than pixels, so
// interleaved images pass channels times width. The generator is seeded afresh on each call, so
// equal calls give equal data and runs stay comparable.
template <class T>
void fillRandom(T* p, int step, int rowElems, int rows, float lo, float hi) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(lo, hi);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < rowElems; ++x) imaging::rowAt(p, step, y)[x] = static_cast<T>(u(rng));
}

void BM_YuvDisplayRender(benchmark::State& state) {
  const int w = 1920, h = 1080;
  ImPlane<float> y, u, v;
  ImPlane<unsigned char> out;
  PlaneRelease<ImPlane<float>> ry(y), ru(u), rv(v);
  PlaneRelease<ImPlane<unsigned char>> ro(out);
  for (ImPlane<float>* p : {&y, &u, &v}) {
    allocPlane(*p, w, h);
    fillRandom(p->data, p->step, w, h, 0.0f, 255.0f);
  }
  YuvDisplay d;
  // Benchmark arguments are integers, so the aspect comes in hundredths: 90 gives 0.9 and 100
  // gives 1.0.
  d.aspect = static_cast<float>(state.range(0)) / 100.0f;
  for (auto _ : state) {
    d.render(y, u, v, out);
    benchmark::DoNotOptimize(out.data);
  }
  // Counts source pixels, 1920 x 1080 or 2.0736 MP per iteration, at either aspect, so the two
  // rates compare directly.
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(w) * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_YuvDisplayRender)->Arg(100)->Arg(90)->Unit(benchmark::kMillisecond);

void BM_AnalogYuvFloat(benchmark::State& state) {
  const int w = 4000, h = 3000;
  ImPlane<float> img;
  ImPlane3<float> planes;
  PlaneRelease<ImPlane<float>> ri(img);
  PlaneRelease<ImPlane3<float>> rp(planes);
  allocPlane(img, w, h, 3);
  allocPlanes3(planes, w, h);
  // Three interleaved samples per pixel make 12000 floats in a row.
  fillRandom(img.data, img.step, 3 * w, h, 0.0f, 1.0f);
  const ImRect all(0, 0, w, h);
  for (auto _ : state) {
    // Argument 0 times interleaved RGB to planar YUV, 1 the way back.
    if (state.range(0))
      yuv2rgb_32fP3C3(planes, img, all);
    else
      rgb2yuv_32fC3P3(img, planes, all);
    benchmark::DoNotOptimize(img.data);
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(w) * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnalogYuvFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both conversions work in place, so each iteration starts from the pixels the previous round trip
// left.
void BM_StudioYcbcr16uC4(benchmark::State& state) {
  const int w = 4000, h = 3000;
  ImPlane<unsigned short> img;
  PlaneRelease<ImPlane<unsigned short>> ri(img);
  allocPlane(img, w, h, 4);
  fillRandom(img.data, img.step, 4 * w, h, 0.0f, 32768.0f);
  for (auto _ : state) {
    rgb2ycbcr_16uC4I(img.data, img.step, w, h);
    ycbcr2rgb_16uC4I(img.data, img.step, w, h);
    benchmark::DoNotOptimize(img.data);
  }
  // The factor 2 counts both conversions: 24 MP per iteration for a 12 MP image.
  state.counters["MP/s"] = benchmark::Counter(2.0 * w * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StudioYcbcr16uC4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
