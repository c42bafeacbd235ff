// The oriented denoise and edge filters on a generated 1920 x 1080 frame padded by 20 pixels,
// the size the video frame drivers hand them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ovutils/containers/implane.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/waveletedge/tdwl_accent.h"
#include "vxlib/waveletedge/tdwl_denoise.h"
#include "vxlib/waveletedge/tdwl_edge.h"

namespace {

constexpr int kWidth = 1960, kHeight = 1120;

template <class T>
void fill(T* row, int y, int plane, double scale) {
  // The starting state depends only on the row and the plane, so a row comes out the same whatever
  // order the rows are filled in.
  std::uint32_t s = 977u * static_cast<std::uint32_t>(y + 1) + 31u * static_cast<std::uint32_t>(plane);
  for (int x = 0; x < kWidth; ++x) {
    s = s * 1664525u + 1013904223u;
    const double v = 0.5 + 0.3 * std::sin(0.01 * x + plane) * std::cos(0.007 * y) + 0.1 * std::sin(0.3 * x + 0.2 * y) +
                     ((s >> 24) - 128) / 4096.0;
    row[x] = static_cast<T>(v * scale);
  }
}

void denoiseFloat3(benchmark::State& state) {
  ImPlane3<float> img(kWidth, kHeight), work(kWidth, kHeight);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < kHeight; ++y) fill(imaging::rowAt(img.plane(k), img.step, y), y, k, 1.0);
  const std::vector<float> noise(12, 0.004f), divisor(12, 2.0f), upper(4, 1.0f);
  for (auto _ : state) {
    // The filter is given no separate output, so the work plane is renewed from the source;
    // otherwise a later iteration would run on an already filtered image.
    copyPlane(img, work);
    benchmark::DoNotOptimize(tdwldn4scale_32fRGB_P3IR(work, noise.data(), divisor.data(), upper.data(), 0.0f,
                                                      static_cast<int>(state.range(0)), 4));
  }
  // Read after the loop, when the iteration count is final; with UseRealTime the rate is taken
  // over wall-clock time.
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  freePlanes3(&img);
  freePlanes3(&work);
}
BENCHMARK(denoiseFloat3)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void edge16(benchmark::State& state) {
  ImPlane<short> img, work;
  allocPlane(img, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) fill(img.row(y), y, 0, 16000.0);
  const float sigma[2] = {1.5f, 1.5f}, weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (auto _ : state) {
    copyPlane(img, work);
    // The argument, 4 or 8 from the registration below, goes straight to the filter as its last
    // parameter.
    benchmark::DoNotOptimize(
        tdwledge_16s_C1IR(work, sigma, 2, 60.0f, 1.2f, 0.8f, weights, 0.0f, static_cast<int>(state.range(0))));
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  freePlane(&img);
  freePlane(&work);
}
BENCHMARK(edge16)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void accentDetail16(benchmark::State& state) {
  ImPlane<short> img, work;
  allocPlane(img, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) fill(img.row(y), y, 0, 16000.0);
  const float sigma[2] = {1.5f, 1.5f};
  for (auto _ : state) {
    copyPlane(img, work);
    benchmark::DoNotOptimize(tdwlAccentDetail_16s(work, sigma, 2.0f, 40.0f, 0.8f));
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight * state.iterations() / 1e6, benchmark::Counter::kIsRate);
  freePlane(&img);
  freePlane(&work);
}
BENCHMARK(accentDetail16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
