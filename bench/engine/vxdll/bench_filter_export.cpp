// The filter export on generated photograph-like RGB images, called as the editor calls it:
// through the engine library loaded at run time. Full renders of 12 and 24 megapixels at 8
// and 16 bits with the default parameters and with a strong setting (adaptive exposure,
// details and saturation all on), with noise reduction (fast and high quality) and with the
// JPEG-artefact pass, and the fit-to-window preview of a 24-megapixel photograph (1200 x 800
// at scale 5), also with noise reduction; a 1-megapixel and a 40000 x 10 photograph show how
// the time follows the pixel count of small and thin images.
//
// Each case reports the processor time of the whole process beside the wall time (what the
// workers spend waiting shows as the difference between the thread counts), its first call apart (first_ms: cold caches
// and fresh pages), the warm calls as the benchmark's time, and the process's peak resident memory (peak_MB, with the
// part above what the images themselves take in engine_MB). Beside them it times, in the
// same process and on as many threads as the engine uses, the memory floor: one pass that
// reads the image into float samples and writes it back (floor_ms), so that a run on a busy
// machine still compares the export with what memory allows at that moment.
// scripts/bench.sh runs every case in a process of its own so that the peaks do not mix.
// The benchmark itself uses no OpenMP, so the engine's runtime starts as in the editor.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "ovilumeno40.h"

namespace {

struct Params {
  int mode;
  float exposure, exposureRegions, contrast, brightness, highlight, shadow;
  float detailStrength, detailBoost, detailThreshold, detailRadius, sharpen;
  float saturationAdapt, saturationRegions, saturation, saturationBoost, hue;
};

// The editor's defaults, and a strong setting of the same controls.
constexpr Params kDefault{0, 0, 4, 0, 0, 0.02f, 0.02f, 1, 1, 0.15f, 25, 1, 0, 1, 1, 1, 0};
constexpr Params kStrong{0, 0.7f, 6, 1.5f, 0.5f, 0.02f, 0.02f, 2, 1.5f, 0.15f, 25, 1.6f, 0.6f, 4, 1.3f, 1.5f, 0};

double peakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The worker count the engine uses: OMP_NUM_THREADS when set, else every processor.
int engineThreads() {
  const char* env = std::getenv("OMP_NUM_THREADS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// body(firstRow, endRow) on `threads` threads, each a contiguous run of rows.
template <class Body>
void onThreads(int threads, int height, Body body) {
  std::vector<std::thread> team;
  for (int t = 0; t < threads; ++t)
    team.emplace_back([=] {
      body(static_cast<int>(static_cast<long long>(height) * t / threads),
           static_cast<int>(static_cast<long long>(height) * (t + 1) / threads));
    });
  for (std::thread& t : team) t.join();
}

// Smooth light, a few hard-edged objects, fine texture and a little sensor noise, so that
// every stage of the filter has the kind of content it meets in a photograph.
std::vector<unsigned char> photograph(int type, int width, int height, int stride) {
  std::vector<unsigned char> img(static_cast<std::size_t>(stride) * height);
  const float full = type == OV_PIX_RGB16 ? 32768.0f : 255.0f;
  onThreads(engineThreads(), height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      std::uint32_t s = 2654435761u * static_cast<std::uint32_t>(y + 1);
      const float v = static_cast<float>(y) / height;
      for (int x = 0; x < width; ++x) {
        const float u = static_cast<float>(x) / width;
        const float light = 0.25f + 0.5f * u * (1 - 0.6f * v) + 0.15f * std::sin(6.0f * v + 2.0f * u);
        const float dx = u - 0.6f, dy = v - 0.45f;
        const bool disc = dx * dx + dy * dy < 0.04f;
        const bool bar = u > 0.1f && u < 0.3f && v > 0.2f;
        const float texture = 0.05f * std::sin(0.9f * x) * std::sin(0.7f * y);
        s = s * 1664525u + 1013904223u;
        const float noise = (static_cast<float>(s >> 8) / 16777216.0f - 0.5f) * 0.02f;
        float rgb[3] = {light, light * 0.9f, light * 0.7f};
        if (disc) rgb[0] = 0.8f, rgb[1] = 0.3f, rgb[2] = 0.2f;
        if (bar) rgb[0] *= 0.4f, rgb[1] *= 0.6f, rgb[2] += 0.2f;
        for (int c = 0; c < 3; ++c) {
          const float f = std::fmin(std::fmax(rgb[c] + texture + noise, 0.0f), 1.0f) * full;
          const std::size_t at = static_cast<std::size_t>(y) * stride;
          if (type == OV_PIX_RGB16)
            reinterpret_cast<unsigned short*>(&img[at])[3 * x + c] = static_cast<unsigned short>(f);
          else
            img[at + 3 * x + c] = static_cast<unsigned char>(f);
        }
      }
    }
  });
  return img;
}

// One read of the host image into float samples and one write back: the least any render
// through float planes costs.
template <class S>
void floorPassAs(const std::vector<unsigned char>& src, std::vector<unsigned char>& dst, std::vector<float>& work,
                 int width, int height, int stride, int threads) {
  const std::size_t n = 3 * static_cast<std::size_t>(width);
  onThreads(threads, height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const S* s = reinterpret_cast<const S*>(&src[static_cast<std::size_t>(y) * stride]);
      S* d = reinterpret_cast<S*>(&dst[static_cast<std::size_t>(y) * stride]);
      float* f = &work[y * n];
      for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<float>(s[i]) * (1.0f / 32768);
      for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<S>(f[i] * 32768.0f + 0.5f);
    }
  });
}

// The median of a few floor passes, in milliseconds.
double floorMs(int type, const std::vector<unsigned char>& src, std::vector<unsigned char>& dst, int width, int height,
               int stride) {
  std::vector<float> work(3 * static_cast<std::size_t>(width) * height);
  std::vector<double> ms;
  for (int i = 0; i < 6; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (type == OV_PIX_RGB16)
      floorPassAs<unsigned short>(src, dst, work, width, height, stride, engineThreads());
    else
      floorPassAs<unsigned char>(src, dst, work, width, height, stride, engineThreads());
    if (i) ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

using FilterFn = decltype(&ovLumenoRgb4);

// The filter export of the engine library, loaded once like the editor loads it: the one
// built beside this program, or another build's named by LUMENO_ENGINE to compare the two.
FilterFn engineFilter() {
  static FilterFn fn = [] {
    const char* other = std::getenv("LUMENO_ENGINE");
    void* lib = dlopen(other ? other : LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(1);
    }
    return reinterpret_cast<FilterFn>(dlsym(lib, "ovLumenoRgb4"));
  }();
  return fn;
}

void* heapAlloc(int size, void*) { return std::malloc(static_cast<std::size_t>(size)); }
void heapFree(void* p, void*) { std::free(p); }

// The noise stage of a case: off, fast or high-quality noise reduction, or the JPEG pass.
struct NoiseCase {
  float suppression, jpeg;
  int highQuality;
};
constexpr NoiseCase kNoise[] = {{0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {0, 0.5f, 0}};

// Arguments: type, width, height, scale, strong (0 or 1), noise (an index of kNoise). Radii
// follow the larger side of the full image, as the editor derives them.
void filterExport(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1)),
            h = static_cast<int>(state.range(2)), scale = static_cast<int>(state.range(3));
  const Params& p = state.range(4) ? kStrong : kDefault;
  const int stride = w * (type == OV_PIX_RGB16 ? 6 : 3);
  const std::vector<unsigned char> src = photograph(type, w, h, stride);
  std::vector<unsigned char> dst(src.size(), 0);
  HostImageIO io{type,      const_cast<unsigned char*>(src.data()),
                 stride,    dst.data(),
                 stride,    w,
                 h,         scale,
                 heapAlloc, heapFree,
                 nullptr,   nullptr};
  const float side = static_cast<float>(std::max(w, h) * scale);
  const NoiseProfile profile{0.5f, 0.02f, 0, 0.5f, 0.007f, 0};
  const NoiseCase& noise = kNoise[state.range(5)];
  const FilterFn filter = engineFilter();
  auto run = [&] {
    return filter(&io, p.mode, p.exposure, std::max(8.0f, side / p.exposureRegions), p.contrast, p.brightness,
                  p.highlight, p.shadow, p.detailThreshold, p.detailRadius, 1 / p.detailBoost, p.detailStrength,
                  p.sharpen, p.saturationAdapt, std::max(8.0f, side / p.saturationRegions), p.saturation,
                  1 / p.saturationBoost, p.hue, noise.suppression, &profile, 0.25f, noise.jpeg, noise.highQuality);
  };
  // The first call of a case in this process, with the memory it adds to the images;
  // repetitions only report them again.
  struct First {
    double ms, engineMB;
  };
  static std::map<std::vector<std::int64_t>, First> first;
  const std::vector<std::int64_t> key{state.range(0), state.range(1), state.range(2),
                                      state.range(3), state.range(4), state.range(5)};
  if (!first.count(key)) {
    const double before = peakMB();
    const auto t0 = std::chrono::steady_clock::now();
    if (run() != 1) state.SkipWithError("the export failed");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    first[key] = {ms, peakMB() - before};
  }
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.counters["floor_ms"] = floorMs(type, src, dst, w, h, stride);
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(w) * h * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["first_ms"] = first[key].ms;
  state.counters["peak_MB"] = peakMB();
  state.counters["engine_MB"] = first[key].engineMB;
}

}  // namespace

BENCHMARK(filterExport)
    ->ArgNames({"type", "w", "h", "scale", "strong", "noise"})
    ->ArgsProduct({{1, 3}, {4240}, {2832}, {1}, {0, 1}, {0}})
    ->ArgsProduct({{1, 3}, {6000}, {4000}, {1}, {0, 1}, {0}})
    ->ArgsProduct({{1, 3}, {1200}, {800}, {5}, {0, 1}, {0}})
    ->ArgsProduct({{1, 3}, {4240}, {2832}, {1}, {0}, {1, 2, 3}})
    ->ArgsProduct({{1, 3}, {6000}, {4000}, {1}, {0}, {1, 2, 3}})
    ->ArgsProduct({{1, 3}, {1200}, {800}, {5}, {0, 1}, {1}})
    ->ArgsProduct({{3}, {1224}, {816}, {1}, {1}, {0}})
    ->ArgsProduct({{3}, {40000}, {10}, {1}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK_MAIN();
