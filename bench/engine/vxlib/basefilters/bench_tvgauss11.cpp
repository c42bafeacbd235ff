// The 9-tap Gaussian and the medians by mask-size code on a 2048 x 2048 plane, single-threaded
// as the engine calls them. Items are pixels, so the rate reads as pixels per second.
#include <benchmark/benchmark.h>

#include <random>

#include "ovutils/containers/implane.h"
#include "vxlib/basefilters/tvgauss11.h"

namespace {

constexpr int kSide = 2048;

template <class T>
void fillRandom(const ImPlane<T>& p, int hi) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(0, hi);
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) p.row(y)[x] = static_cast<T>(d(rng));
}

template <class T>
void gauss9(benchmark::State& state, int hi) {
  ImPlane<T> plane, tmp;
  PlaneRelease<ImPlane<T>> r1(plane), r2(tmp);
  allocPlane(plane, kSide, kSide);
  allocPlane(tmp, kSide, kSide);
  fillRandom(plane, hi);
  for (auto _ : state) {
    guass9Filter(plane, 1.5f, 1.5f, tmp);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void Gauss9_16s(benchmark::State& state) { gauss9<short>(state, 32767); }
void Gauss9_8u(benchmark::State& state) { gauss9<unsigned char>(state, 255); }

// Argument: the mask-size code (1 3x3 cross, 2 3x3, 3 5x5, 4 7x7).
void MedianBySize_16s(benchmark::State& state) {
  ImPlane<short> plane, tmp;
  PlaneRelease<ImPlane<short>> r1(plane), r2(tmp);
  allocPlane(plane, kSide, kSide);
  fillRandom(plane, 32767);  // the selection networks do the same work for any data
  const int code = static_cast<int>(state.range(0));
  for (auto _ : state) {
    medianFilterBySize(plane, code, tmp);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

}  // namespace

BENCHMARK(Gauss9_16s)->Unit(benchmark::kMillisecond);
BENCHMARK(Gauss9_8u)->Unit(benchmark::kMillisecond);
BENCHMARK(MedianBySize_16s)->Arg(3)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
