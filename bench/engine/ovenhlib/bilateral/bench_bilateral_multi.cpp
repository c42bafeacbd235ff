// The multi-channel bilateral grid (three planes, one guide) and the two direct bilateral
// filters (three float planes at R = 6 and 3, three 8-bit planes at R = 3) on a 1024 x 1024
// image, on all worker threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ovenhlib/bilateral/BLF3CnJoint.h"
#include "ovenhlib/bilateral/BilateralFilterCn.h"
#include "ovenhlib/bilateral/CBLF8u.h"

namespace {

// Each benchmark fills its planes from the one formula in pattern, then times a filter call per
// iteration and reports items per second. A pixel counts as one item even though three channels
// are filtered. The inputs are written once, before the loop, and are not restored between
// iterations.
constexpr int kSide = 1024;

float pattern(int k, int x, int y) {
  // Stays within 0.1 to 0.9 (0.5 plus or minus 0.3 and 0.1), so 255 times it is at most 229.5 and
  // fits a byte. At k = x = y = 0 the sine is 0 and the square is even, giving 0.4.
  return 0.5f + 0.3f * std::sin(x * 0.01f + k) * std::cos(y * 0.013f) + ((x / 128 + y / 128) % 2 ? 0.1f : -0.1f);
}

struct FloatPlanes {
  std::unique_ptr<GIMG<float>> p[3];
  GIMG<float>* ptr[3];
  FloatPlanes() {
    for (int k = 0; k < 3; ++k) {
      p[k] = std::make_unique<GIMG<float>>(kSide, kSide);
      // Borrowed from p, which owns the plane, so ptr is valid only while this struct lives.
      ptr[k] = p[k].get();
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) p[k]->row(y)[x] = pattern(k, x, y);
    }
  }
};

void BM_BilateralGrid3(benchmark::State& state) {
  FloatPlanes planes;
  GIMG<float> guide(kSide, kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) guide.row(y)[x] = pattern(0, x, y);
  BilateralFilterCn f;
  // An error set before the loop leaves it with no iterations, so run is not reached after a
  // refused init.
  if (f.init(3, kSide, kSide, 0, 1, 16, 0.1f) != 0) state.SkipWithError("init refused");
  for (auto _ : state) f.run(planes.ptr, &guide);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_BilateralGrid3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Joint3Float(benchmark::State& state) {
  FloatPlanes values, guides;
  // The argument is in tenths: 25 gives a sigma of 2.5.
  const float sigma = static_cast<float>(state.range(0)) / 10, sr = 0.1f;
  const float s[3] = {sigma, sigma, sigma};
  // A new filter object per iteration puts its construction inside the timing.
  for (auto _ : state) BLF3CnJoint().Proc(values.ptr, guides.ptr, &sr, s);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Joint3Float)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Bilateral8u(benchmark::State& state) {
  std::vector<unsigned char> data(3 * kSide * kSide);
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < kSide * kSide; ++i)
      data[k * kSide * kSide + i] = static_cast<unsigned char>(255 * pattern(k, i % kSide, i / kSide));
  unsigned char* planes[3] = {data.data(), data.data() + kSide * kSide, data.data() + 2 * kSide * kSide};
  // The guides are the same bytes as the planes, unlike the separate float guides above.
  const unsigned char* guides[3] = {planes[0], planes[1], planes[2]};
  for (auto _ : state) CBLFRGB(kSide, kSide, planes, kSide, 3, guides, kSide, 3, 3, 20, 2, 0.1f);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Bilateral8u)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
