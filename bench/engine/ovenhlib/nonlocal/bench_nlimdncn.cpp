// The colour non-local-means denoiser on a 1024 x 1024 tile at the denoise engine's two
// common geometries: the first call of an object (construction with FFTW planning from no
// wisdom, then one pass) and the steady state (one more pass), on one thread and on all.
// Args: block size, search size, step, maxStack, threads (0: all), matching/filtered planes.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "ovenhlib/nonlocal/NLImDnCn.h"
#include "ovutils/runtime/fftwlock.h"

namespace {

constexpr int kSize = 1024;

// A noisy scene: shading, edges and texture under Gaussian noise of sigma 0.03.
std::vector<std::unique_ptr<GIMG<float>>> makeTile(int planes) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0, 0.03f);
  std::vector<std::unique_ptr<GIMG<float>>> tile;
  for (int p = 0; p < planes; ++p) {
    auto plane = std::make_unique<GIMG<float>>(kSize, kSize);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        float v = 0.3f + 0.3f * x / kSize + 0.1f * p;
        if ((x / 128 + y / 96) % 3 == 0) v += 0.25f;
        if (y > 700) v += 0.1f * std::sin(0.7f * x + p);
        plane->row(y)[x] = v + noise(rng);
      }
    tile.push_back(std::move(plane));
  }
  return tile;
}

struct Setup {
  int block, search, step, maxStack, threads, planes;
};

Setup setupOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)),
          static_cast<int>(state.range(1)),
          static_cast<int>(state.range(2)),
          static_cast<int>(state.range(3)),
          state.range(4) ? static_cast<int>(state.range(4)) : omp_get_num_procs(),
          static_cast<int>(state.range(5))};
}

std::unique_ptr<CNLImDnCn> makeDenoiser(const Setup& s) {
  auto dn = std::make_unique<CNLImDnCn>(s.maxStack, 2, s.block, s.search);
  dn->stepX = dn->stepY = s.step;
  dn->setParams(0.125f, 1.25f, 3, 0.03f, 1.5f, 0.03f, 1.5f, 1, 0.5f);
  return dn;
}

void runPass(CNLImDnCn& dn, const std::vector<std::unique_ptr<GIMG<float>>>& in,
             const std::vector<std::unique_ptr<GIMG<float>>>& out) {
  std::vector<GIMG<float>*> ins, outs;
  for (auto& p : in) ins.push_back(p.get());
  for (auto& p : out) outs.push_back(p.get());
  const int n = static_cast<int>(ins.size());
  if (dn.denoise(n, ins.data(), ins[0], nullptr, n, ins.data(), outs.data()) != 0) std::abort();
}

void BM_FirstCall(benchmark::State& state) {
  const Setup s = setupOf(state);
  omp_set_num_threads(s.threads);
  auto in = makeTile(s.planes), out = makeTile(s.planes);
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard<std::mutex> lock(fftwPlannerLock());
      fftwf_forget_wisdom();
    }
    state.ResumeTiming();
    auto dn = makeDenoiser(s);
    runPass(*dn, in, out);
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SteadyState(benchmark::State& state) {
  const Setup s = setupOf(state);
  omp_set_num_threads(s.threads);
  auto in = makeTile(s.planes), out = makeTile(s.planes);
  auto dn = makeDenoiser(s);
  runPass(*dn, in, out);  // the images of this size exist from now on
  for (auto _ : state) runPass(*dn, in, out);
  state.counters["Mpix/s"] =
      benchmark::Counter(static_cast<double>(kSize) * kSize * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// The engine's settings for low and for medium noise (maxStack, block, step, search).
void engineSettings(benchmark::internal::Benchmark* b) {
  for (int planes : {1, 3})
    for (int threads : {1, 0}) {
      b->Args({8, 32, 4, 8, threads, planes});
      b->Args({12, 48, 6, 12, threads, planes});
    }
  b->ArgNames({"block", "search", "step", "maxStack", "threads", "planes"});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FirstCall)->Apply(engineSettings)->Iterations(1);
BENCHMARK(BM_SteadyState)->Apply(engineSettings)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
