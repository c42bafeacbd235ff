// Frame graph stepping through 20 frames of a rendered 720 x 576 sequence (a photograph, mirrored
// into a larger grid, moving at constant speed) with the default OpenMP team: seconds a frame
// of the two-times node (8 and 16 bits, chroma the median of three) with the luma PSNR against
// the two-times truth beside Catmull-Rom enlargement, and of the deinterlacing node on an
// interlaced sequence with the PSNR against the progressive truth beside line doubling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "videoscene.h"
#include "vxvideo/frames/Frame2X.h"
#include "vxvideo/frames/FrameDIY.h"

namespace {

constexpr int kW = 720, kH = 576, kSteps = 20, kOrigin = 40;

// Frame t samples the fine source at (kOrigin + t mx + stride X, kOrigin + t my + stride Y);
// with `interlaced` the odd lines sample half a frame later.
template <class T>
struct RenderedNode : CFrameP<T> {
  const scene::Image* source;
  int stride, mx, my, scale;
  bool interlaced;
  RenderedNode(const scene::Image& s, int stride_, int mx_, int my_, bool interlaced_)
      : source(&s), stride(stride_), mx(mx_), my(my_), scale(sizeof(T) == 1 ? 1 : 128), interlaced(interlaced_) {
    this->planeCount = 3;
    for (int k = 0; k < 3; ++k) allocPlane(this->planes[k], kW, kH);
  }
  ~RenderedNode() override {
    for (auto& p : this->planes) freePlane(&p);
  }
  int computeFrame() override {
    const int t2 = 2 * this->frameIndex;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < kH; ++y) {
        const int late = interlaced && y % 2 ? 1 : 0;
        const int ox = kOrigin + (t2 + late) * mx / 2, oy = kOrigin + (t2 + late) * my / 2;
        for (int x = 0; x < kW; ++x)
          this->planes[k].row(y)[x] = static_cast<T>(source->p[k].at(ox + stride * x, oy + stride * y) * scale);
      }
    return 0;
  }
};

struct Window : FrameSettings {
  int half;
  explicit Window(int h) : half(h) {}
  int selectInputs(int t) override {
    count = 2 * half + 1;
    for (int i = 0; i < count; ++i) wanted[i] = t - half + i;
    return 0;
  }
};

template <class T>
struct Chain {
  std::vector<std::unique_ptr<RenderedNode<T>>> sources;
  std::vector<Frame*> list;
  FrameInputList inputs;
  Window settings;
  Chain(const scene::Image& src, int n, int stride, int mx, int my, bool interlaced) : settings(n / 2) {
    for (int i = 0; i < n; ++i) {
      sources.push_back(std::make_unique<RenderedNode<T>>(src, stride, mx, my, interlaced));
      list.push_back(sources.back().get());
    }
    inputs.count = n;
    inputs.frames = list.data();
  }
};

scene::Image lumaOf(const ImPlane<unsigned char>& p) {
  scene::Image im(p.size.width, p.size.height);
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) im.p[0].at(x, y) = p.row(y)[x];
  return im;
}
scene::Image lumaOf(const ImPlane<short>& p) {
  scene::Image im(p.size.width, p.size.height);
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) im.p[0].at(x, y) = static_cast<unsigned char>((p.row(y)[x] + 64) / 128);
  return im;
}

template <class T>
void twoTimesGraph(benchmark::State& state) {
  const scene::Image src = scene::mirroredPhotoSource("astronaut.png", 2 * kW + 2 * kOrigin + 2 * kSteps + 16,
                                                      2 * kH + 2 * kOrigin + 2 * kSteps + 16);
  Chain<T> chain(src, 7, 2, 1, 1, false);  // half a pixel a frame both ways
  Frame2XParams params;
  params.offGridSpread = params.gridSpread = 10;
  params.temporalShare = 0.5f;
  params.lumaGain = 1;
  params.sharpen = 1;
  params.bandLevels = 3;
  params.chromaMode = 1;
  CFrame2XP<T> node;
  node.inputs = &chain.inputs;
  node.settings = &chain.settings;
  node.params = &params;
  node.doChroma = 1;
  node.planeCount = 3;
  for (int k = 0; k < 3; ++k) allocPlane(node.planes[k], 2 * kW, 2 * kH);
  double seconds = 0, psnr = 0, cubic = 0;
  for (auto _ : state)
    for (int t = 10; t < 10 + kSteps; ++t) {
      const auto start = std::chrono::steady_clock::now();
      node.updateFrame(t);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const scene::Image truth = scene::crop(src, kOrigin + t, kOrigin + t, 2 * kW, 2 * kH);
      psnr += scene::psnr(lumaOf(node.planes[0]), truth, 0, 16);
      cubic += scene::psnr(
          scene::catmullRomTwoTimes(lumaOf(static_cast<RenderedNode<T>*>(chain.list[3])->planes[0]), 0), truth, 0, 16);
    }
  for (auto& p : node.planes) freePlane(&p);
  state.counters["s_per_frame"] = seconds / kSteps;
  state.counters["PSNR_dB"] = psnr / kSteps;
  state.counters["PSNR_catmullrom_dB"] = cubic / kSteps;
  std::printf("two-times %d-bit: %.3f s a frame, luma PSNR %.2f dB (Catmull-Rom %.2f dB)\n", 8 * int(sizeof(T)),
              seconds / kSteps, psnr / kSteps, cubic / kSteps);
}

void deinterlaceGraph(benchmark::State& state) {
  const scene::Image src = scene::mirroredPhotoSource("astronaut.png", kW + 2 * kOrigin + 2 * kSteps + 64,
                                                      kH + 2 * kOrigin + 2 * kSteps + 64);
  Chain<unsigned char> chain(src, 5, 1, 2, 2, true);  // two pixels a frame, one a field
  FrameDIParams params;
  params.levelCount = 4;
  params.spread = 8;
  params.refWeight = 1;
  params.balance = 0.6f;
  CFrameDIP<unsigned char> node;
  node.inputs = &chain.inputs;
  node.settings = &chain.settings;
  node.params = &params;
  node.planeCount = 3;
  for (int k = 0; k < 3; ++k) allocPlane(node.planes[k], kW, kH);
  double seconds = 0, psnr = 0, doubled = 0;
  for (auto _ : state)
    for (int t = 10; t < 10 + kSteps; ++t) {
      const auto start = std::chrono::steady_clock::now();
      node.updateFrame(t);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The even field comes first and is kept: the truth is the progressive frame at its time.
      const scene::Image truth = scene::crop(src, kOrigin + 2 * t, kOrigin + 2 * t, kW, kH);
      psnr += scene::psnr(lumaOf(node.planes[0]), truth, 0, 8);
      scene::Image lines = lumaOf(static_cast<RenderedNode<unsigned char>*>(chain.list[2])->planes[0]);
      for (int y = 1; y < kH; y += 2) std::copy_n(&lines.p[0].at(0, y - 1), kW, &lines.p[0].at(0, y));
      doubled += scene::psnr(lines, truth, 0, 8);
    }
  for (auto& p : node.planes) freePlane(&p);
  state.counters["s_per_frame"] = seconds / kSteps;
  state.counters["PSNR_dB"] = psnr / kSteps;
  state.counters["PSNR_linedoubling_dB"] = doubled / kSteps;
  std::printf("deinterlace 8-bit: %.3f s a frame, luma PSNR %.2f dB (line doubling %.2f dB)\n", seconds / kSteps,
              psnr / kSteps, doubled / kSteps);
}

BENCHMARK(twoTimesGraph<unsigned char>)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(twoTimesGraph<short>)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(deinterlaceGraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
