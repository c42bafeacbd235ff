// Block motion search on a rendered 1920 x 1080 pair, the current frame the reference moved
// by a known half-pixel vector, range 16: time a frame and the share of blocks that find the
// true vector, in map (diamond) and exhaustive mode. The search is single-threaded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vxvideo/frames/blockmotion.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRange = 16, kOrigin = 32;
constexpr int kCols = (kWidth - 2 * kOrigin) / 16, kRows = (kHeight - 2 * kOrigin) / 16;
// (5.5, -3) pixels: interpolated right, whole rows.
constexpr int kTrueX = 11, kTrueY = -6;

struct Pair {
  std::vector<unsigned char> ref, cur;
  Pair() : ref(kWidth * kHeight), cur(kWidth * kHeight) {
    std::uint32_t s = 12345u;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        s = s * 1664525u + 1013904223u;
        const double v = 120 + 45 * std::sin(0.021 * x + 0.6 * std::sin(0.013 * y)) +
                         35 * std::cos(0.017 * y - 0.009 * x) + 25 * std::sin(0.09 * x) * std::cos(0.07 * y) +
                         ((s >> 24) % 9) - 4.0;
        ref[y * kWidth + x] = static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
      }
    const int dx = kTrueX >> 1, dy = kTrueY >> 1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const int bx = std::min(std::max(x + dx, 0), kWidth - 2), by = std::min(std::max(y + dy, 0), kHeight - 1);
        const unsigned char* r = &ref[by * kWidth + bx];
        cur[y * kWidth + x] = static_cast<unsigned char>((r[0] + r[1] + 1) >> 1);
      }
  }
};

const Pair& pair() {
  static const Pair p;
  return p;
}

void search(benchmark::State& state) {
  const Pair& p = pair();
  const int useMap = static_cast<int>(state.range(0));
  std::vector<int> mvx(kCols * kRows), mvy(kCols * kRows);
  for (auto _ : state) {
    std::fill(mvx.begin(), mvx.end(), 0);
    std::fill(mvy.begin(), mvy.end(), 0);
    motionSearchBlocks(mvx.data(), mvy.data(), p.ref.data(), p.cur.data(), kWidth, kOrigin, kOrigin, kCols, kRows,
                       kRange, kRange, useMap);
  }
  int found = 0;
  for (std::size_t k = 0; k < mvx.size(); ++k) found += mvx[k] == kTrueX && mvy[k] == kTrueY;
  state.counters["true_share"] = double(found) / double(mvx.size());
  state.counters["blocks"] = double(mvx.size());
}
BENCHMARK(search)->ArgName("useMap")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
