// Two-times multi-frame enlargement of a 720 x 576 window: seven frames sampled from a
// photograph (mirrored into a larger fine grid) moving by half a pixel a frame in each
// direction, enlarged tile by tile (256 x 256) on one thread through the four-byte frame
// driver; prints the luma PSNR against the middle frame's two-times ground truth beside those of
// the fixed polyphase interpolation and of a Catmull-Rom interpolation of the middle frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "videoscene.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/drivers/srtiledrivers.h"

namespace {

constexpr int kW = 720, kH = 576, kFrames = 7, kTile = 256, kMargin = 16;

std::vector<unsigned char> toFrame(const scene::Image& im) {
  std::vector<unsigned char> f(static_cast<size_t>(4) * kW * kH, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) f[(static_cast<size_t>(y) * kW + x) * 4 + c] = im.p[c].at(x, y);
  return f;
}

// Colour bytes of a 2kW x 2kH four-byte frame as the three planes of an image.
scene::Image fromFrame(const std::vector<unsigned char>& f) {
  scene::Image im(2 * kW, 2 * kH);
  for (int y = 0; y < 2 * kH; ++y)
    for (int x = 0; x < 2 * kW; ++x)
      for (int c = 0; c < 3; ++c) im.p[c].at(x, y) = f[(static_cast<size_t>(y) * 2 * kW + x) * 4 + c];
  return im;
}

// Luma of the middle frame enlarged by the fixed polyphase filters.
scene::Image polyphase(const scene::Image& mid) {
  ImPlane<unsigned char> src, ph[4];
  allocPlane(src, kW, kH);
  for (int y = 0; y < kH; ++y) std::copy_n(&mid.p[0].v[static_cast<size_t>(y) * kW], kW, src.row(y));
  scene::Image out(2 * kW, 2 * kH);
  for (int k = 0; k < 4; ++k) {
    allocPlane(ph[k], kW, kH);
    filterPhase_8u(src, ph[k], k & 1, k >> 1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.p[0].at(2 * x + (k & 1), 2 * y + (k >> 1)) = ph[k].row(y)[x];
    freePlane(&ph[k]);
  }
  freePlane(&src);
  return out;
}

void twoTimes576(benchmark::State& state) {
  constexpr int kOx = 40, kOy = 40;
  const scene::Image src = scene::mirroredPhotoSource("astronaut.png", 2 * kW + 2 * kOx, 2 * kH + 2 * kOy);
  const auto frames = scene::window(src, kFrames, kW, kH, 2, kOx, kOy, 1, 1);  // (0.5, 0.5) a frame
  const scene::Image truth = scene::crop(src, kOx, kOy, 2 * kW, 2 * kH);
  std::vector<std::vector<unsigned char>> bufs;
  for (const auto& f : frames) bufs.push_back(toFrame(f));
  std::vector<unsigned char*> ptrs;
  for (auto& b : bufs) ptrs.push_back(b.data());
  std::vector<int> steps(kFrames, 4 * kW);
  std::vector<unsigned char> out(static_cast<size_t>(16) * kW * kH, 0);
  const float spread[4] = {10, 10, 10, 10}, refWeight[4] = {0.5f, 0.5f, 0.5f, 0.5f}, chroma[4] = {1, 1, 1, 1};
  const float share[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const int levels[2] = {3, 4};
  for (auto _ : state)
    for (int y = 0; y < kH; y += kTile)
      for (int x = 0; x < kW; x += kTile)
        sr_2X_NFrameTile_8uC4(ptrs.data(), 0, steps.data(), kW, kH, kFrames, x, y, kTile, kTile, out.data(), 8 * kW,
                              spread, 1.0f, refWeight, chroma, levels, share, 0);
  const double sr = scene::psnr(fromFrame(out), truth, 0, kMargin);
  const double poly = scene::psnr(polyphase(frames[kFrames / 2]), truth, 0, kMargin);
  const double cubic = scene::psnr(scene::catmullRomTwoTimes(frames[kFrames / 2], 0), truth, 0, kMargin);
  state.counters["PSNR_sr_dB"] = sr;
  state.counters["PSNR_polyphase_dB"] = poly;
  state.counters["PSNR_catmullrom_dB"] = cubic;
  std::printf("luma PSNR against the two-times truth: multi-frame %.2f dB, polyphase %.2f dB, Catmull-Rom %.2f dB\n",
              sr, poly, cubic);
}
BENCHMARK(twoTimes576)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
