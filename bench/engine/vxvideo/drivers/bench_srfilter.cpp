// Temporal filtering of a 1920 x 1080 window: five frames of a moving texture with Gaussian
// noise of sigma 5, filtered tile by tile (128 x 128) on one thread through the four-byte
// frame driver; prints the PSNR of the middle frame's luma against the clean one before and
// after.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "videoscene.h"
#include "vxvideo/drivers/srtiledrivers.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFrames = 5, kTile = 128;

// Y, Cb, Cr of the scene written as R, G, B bytes 0..2 of four-byte pixels: the driver's
// YCbCr round trip then acts on these values like on any colour.
std::vector<unsigned char> toFrame(const scene::Image& im) {
  std::vector<unsigned char> f(static_cast<size_t>(4) * kW * kH, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) f[(static_cast<size_t>(y) * kW + x) * 4 + c] = im.p[c].at(x, y);
  return f;
}

scene::Image firstChannels(const std::vector<unsigned char>& f) {
  scene::Image im(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) im.p[c].at(x, y) = f[(static_cast<size_t>(y) * kW + x) * 4 + c];
  return im;
}

void temporalFilter1080(benchmark::State& state) {
  const scene::Image src = scene::textureSource(kW + 32, kH + 32, 21);
  const auto clean = scene::window(src, kFrames, kW, kH, 1, 16, 16, 1, 1);
  std::vector<std::vector<unsigned char>> noisy;
  for (int i = 0; i < kFrames; ++i) {
    scene::Image n = clean[i];
    scene::addNoise(n, 5.0, 100 + i);
    noisy.push_back(toFrame(n));
  }
  std::vector<unsigned char*> ptrs;
  std::vector<int> steps(kFrames, 4 * kW);
  for (auto& f : noisy) ptrs.push_back(f.data());
  std::vector<unsigned char> out(static_cast<size_t>(4) * kW * kH, 0);
  const int levels[2] = {3, 4};
  for (auto _ : state)
    for (int y = 0; y < kH; y += kTile)
      for (int x = 0; x < kW; x += kTile)
        sr_filt_NFrameTile_8u(0, ptrs.data(), 0, steps.data(), kW, kH, kFrames, x, y, kTile, kTile, out.data(), 4 * kW,
                              12.0f, 1.0f, 1.0f, 1.0f, levels, 0.5f, 0);
  const double before = scene::psnr(firstChannels(noisy[kFrames / 2]), clean[kFrames / 2], 0, 0);
  const double after = scene::psnr(firstChannels(out), clean[kFrames / 2], 0, 0);
  state.counters["PSNR_before_dB"] = before;
  state.counters["PSNR_after_dB"] = after;
  std::printf("luma PSNR against the clean middle frame: noisy %.2f dB, filtered %.2f dB\n", before, after);
}
BENCHMARK(temporalFilter1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
