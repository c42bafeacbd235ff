// The whole-plane non-local-means drivers (steady state: set up once, one plane per
// iteration), the polyphase split and merge they run around the denoiser, and the median
// and bilateral plane prefilter. Throughput in megapixels per second.
// Args: width, height and, for the drivers, the mode.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "ovenhlib/denoise/PlanePrefilter.h"
#include "ovenhlib/nonlocal/NLDenoiser.h"
#include "ovenhlib/nonlocal/PolyphaseSet.h"

namespace {

using Plane = std::unique_ptr<GIMG<float>>;

// Shading, blocks and a fine texture under Gaussian noise of sigma 0.03.
Plane noisyScene(int w, int h, unsigned seed) {
  // The generator is local, so equal sizes and seeds give equal planes, while different seeds
  // change only the noise.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 0.03f);
  auto p = std::make_unique<GIMG<float>>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rises from 0.3 at the left edge to just under 0.6 at the right.
      float v = 0.3f + 0.3f * x / w;
      // At x = 256, y = 96 the indices 2 and 1 add up to 3, so that block is raised.
      if ((x / 128 + y / 96) % 3 == 0) v += 0.25f;
      // Only the bottom third has the texture, from row 1025 when h is 1536, with a period of
      // about 9 pixels.
      if (y > 2 * h / 3) v += 0.1f * std::sin(0.7f * x);
      // Not clamped, so the noise keeps its Gaussian shape everywhere.
      p->row(y)[x] = v + noise(rng);
    }
  return p;
}

void copyInto(const GIMG<float>& src, GIMG<float>& dst) {
  // Goes row by row over the source's size; dst must be at least as large, as nothing checks it.
  for (int y = 0; y < src.height; ++y) std::copy(src.row(y), src.row(y) + src.width, dst.row(y));
}

void setRate(benchmark::State& state, int w, int h) {
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(w) * h * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_NLDenoiser(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  NLDenoiser d;
  d.setup(static_cast<int>(state.range(2)), 32, false);
  // Generating work here only gives it its size, since copyInto overwrites it before the first
  // call.
  Plane src = noisyScene(w, h, 1), work = noisyScene(w, h, 1);
  for (auto _ : state) {
    state.PauseTiming();
    // The driver works in place, so each iteration needs the noisy plane back.
    copyInto(*src, *work);
    state.ResumeTiming();
    // Declared inside the loop so that every call starts with the same two values, even if the
    // array is written to.
    float noise[2] = {0.03f, 0};
    // A failed call ends the whole program, so its time is never reported as a result.
    if (d.denoiseNLPlane(*work, noise, 1.2f, 3.0f, 1.5f) != 0) std::abort();
  }
  setRate(state, w, h);
}
BENCHMARK(BM_NLDenoiser)
    ->Args({2048, 1536, 1})
    ->Args({2048, 1536, 2})
    ->Args({2048, 1536, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_NLDenoiserRgb(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  NLDenoiserRgb d;
  d.setup(static_cast<int>(state.range(2)), 32, false);
  Plane src[3] = {noisyScene(w, h, 1), noisyScene(w, h, 2), noisyScene(w, h, 3)};
  Plane work[3] = {noisyScene(w, h, 1), noisyScene(w, h, 2), noisyScene(w, h, 3)};
  // These pointers stay valid throughout, because the restore copies into the existing planes and
  // does not replace them.
  GIMG<float>* planes[] = {work[0].get(), work[1].get(), work[2].get()};
  for (auto _ : state) {
    state.PauseTiming();
    for (int c = 0; c < 3; ++c) copyInto(*src[c], *work[c]);
    state.ResumeTiming();
    float noise[2] = {0.03f, 0};
    if (d.denoiseNLPlanes(planes, noise, 1.2f, 3.0f, 1.5f) != 0) std::abort();
  }
  // Counts w x h once for the three planes together: 3.15 megapixels an iteration at 2048 x 1536.
  setRate(state, w, h);
}
BENCHMARK(BM_NLDenoiserRgb)->Args({2048, 1536, 1})->Args({2048, 1536, 2})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PolyphaseSplitMerge(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int l = static_cast<int>(state.range(2));
  Plane p = noisyScene(w, h, 1);
  GIMG<float>* planes[] = {p.get()};
  for (auto _ : state) {
    // A new set per iteration, so its set-up and release are timed along with the split and merge.
    PolyphaseSet set;
    // The same factor is passed twice; 4000 and 3000 both divide evenly by 2 and by 4.
    set.split(1, planes, l, l);
    // Must follow the split, whose data it puts back into the same plane; the next iteration then
    // splits that plane without a restore.
    if (set.merge(1, planes) != 0) std::abort();
  }
  setRate(state, w, h);
}
BENCHMARK(BM_PolyphaseSplitMerge)
    ->Args({4000, 3000, 2})
    ->Args({4000, 3000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlanePrefilter(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  PlanePrefilter f;
  // Set before the loop, so every run uses the same range.
  f.bilateralRange = 0.02f;
  Plane src = noisyScene(w, h, 1), work = noisyScene(w, h, 1);
  for (auto _ : state) {
    state.PauseTiming();
    copyInto(*src, *work);
    state.ResumeTiming();
    if (f.run(*work) != 0) std::abort();
  }
  setRate(state, w, h);
}
BENCHMARK(BM_PlanePrefilter)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
