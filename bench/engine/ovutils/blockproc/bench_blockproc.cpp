// Throughput of the tiling machinery alone: an identity pass (read every block, write it
// back with the cross-fades) over generated 12-megapixel RGB images, in the configurations
// the filters use.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ovutils/blockproc/BlockProcC3P3.h"
#include "ovutils/containers/hostimage.h"

namespace {

constexpr int kWidth = 4240, kHeight = 2832;  // 12 megapixels

struct Config {
  bool planar;
  int request;
  float overlap;
};
const Config kConfigs[] = {{false, 1024, 0.015625f}, {false, 2048, 0.4f}, {true, 512, 0.08203125f}};

std::vector<unsigned char> generated(int type, int stride) {
  std::vector<unsigned char> img(static_cast<std::size_t>(stride) * kHeight);
  std::uint32_t s = 12345;
  for (std::size_t i = 0; i < img.size(); i += 2) {
    s = s * 1664525u + 1013904223u;
    img[i] = static_cast<unsigned char>(s >> 24);
    img[i + 1] = static_cast<unsigned char>(type == 3 ? (s >> 16) & 0x7F : s >> 16);
  }
  return img;
}

void identityPass(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const Config cfg = kConfigs[state.range(1)];
  const int stride = kWidth * bytesPerPixel(type);
  const std::vector<unsigned char> src = generated(type, stride);
  std::vector<unsigned char> dst(src.size());
  for (auto _ : state) {
    BlockProcC3P3 p(cfg.planar);
    p.init(type, src.data(), stride, dst.data(), stride, kWidth, kHeight, cfg.request, cfg.request, cfg.overlap,
           nullptr, nullptr, nullptr);
    if (cfg.planar)
      while (p.nextBlockPlanar()) p.setBlock();
    else
      while (p.nextBlock()) p.setBlock();
    benchmark::DoNotOptimize(dst.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Arguments: host type (1: 8-bit, 3: 16-bit), configuration (0: 1024/0.015625, 1: 2048/0.4,
// 2: planar 512/0.08203125).
BENCHMARK(identityPass)->ArgsProduct({{1, 3}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
