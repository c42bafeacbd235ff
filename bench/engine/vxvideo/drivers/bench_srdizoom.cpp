// Stages of the eight-frame video pipeline on generated frames: field-order detection and
// noise levels of a 720 x 576 interlaced window and a 1920 x 1080 progressive one, and the
// output stage (crop, resize, levels and sharpening) into 1440 x 1152 and 1920 x 1080. Then
// the whole entry, 720 x 576 interlaced to 1440 x 1152 and 1920 x 1080 progressive to
// 1920 x 1080, on windows rendered from a photograph mirrored at its edges (a texture when it
// is not installed) with noise of sigma 3, sharpening and levels 0: each stage's time (from the
// progress calls) and the luma PSNR of the output against the rendered truth, beside a bicubic
// enlargement of the middle frame (two times) or the noisy middle frame (same size).
// Each case reports the process's peak resident memory (peak_MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "imaging/resize.h"
#include "videoscene.h"
#include "vxvideo/drivers/srdizoom.h"

namespace {

double peakMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Eight frames of a texture moving 2 pixels a field; interlaced frames take their even lines
// one field time before their odd lines.
struct Window {
  int w, h, step;
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char*> ptrs;
  Window(int width, int height, bool interlaced) : w(width), h(height), step(4 * width), frames(8) {
    for (int k = 0; k < 8; ++k) {
      frames[k].resize(static_cast<std::size_t>(step) * h);
      for (int y = 0; y < h; ++y) {
        const double t = interlaced ? 2 * k + (y % 2) : 2 * k;
        for (int x = 0; x < w; ++x) {
          const double u = x - 2 * t;
          unsigned char* p = &frames[k][static_cast<std::size_t>(y) * step + 4 * x];
          p[0] = static_cast<unsigned char>(128 + 60 * std::sin(0.21 * u) * std::cos(0.13 * y));
          p[1] = static_cast<unsigned char>(120 + 50 * std::sin(0.05 * u + 0.03 * y));
          p[2] = static_cast<unsigned char>(110 + 40 * std::cos(0.09 * u - 0.02 * y));
          p[3] = 255;
        }
      }
      ptrs.push_back(frames[k].data());
    }
  }
};

void detectFieldOrder(benchmark::State& state) {
  const Window win(720, 576, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(detectFieldOrder_8uC4(win.ptrs.data(), 8, win.step, win.w, win.h, 0.015));
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(detectFieldOrder)->Unit(benchmark::kMillisecond)->UseRealTime();

void noiseLevels(benchmark::State& state) {
  const Window win(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
  NoiseLevels n{3, 3, 3};
  for (auto _ : state) benchmark::DoNotOptimize(noiseEstYCbCr(win.ptrs.data(), 8, win.step, win.w, win.h, &n));
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(noiseLevels)->Args({720, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Work buffer of w x h to an output of dw x dh: a plain copy at the same size, Lanczos
// otherwise; then levels at strength 1 and sharpening 2.
void outputStage(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1)),
            dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  const Window src(w, h, false);
  std::vector<unsigned char> dst(static_cast<std::size_t>(dw) * dh * 4);
  for (auto _ : state) {
    cropResize_8uC4(src.ptrs[3], src.step, w, h, 0, 0, 0, 0, dst.data(), 4 * dw, dw, dh);
    benchmark::DoNotOptimize(
        enhanceOutput_8uC4(dst.data(), 4 * dw, dw, dh, 2.0f, float(dw) / w, float(dh) / h, 1.0f, 1.0f));
  }
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(outputStage)
    ->Args({1440, 1152, 1440, 1152})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({1440, 1152, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The whole entry ---------------------------------------------------------------------------

unsigned char sat(double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// Four-byte RGB (bytes 0..2) of a YCbCr scene image, and the studio luma of such pixels.
std::vector<unsigned char> toRgb(const scene::Image& im) {
  std::vector<unsigned char> out(static_cast<std::size_t>(4) * im.width() * im.height(), 255);
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) {
      const double Y = 1.164 * (im.p[0].at(x, y) - 16), cb = im.p[1].at(x, y) - 128, cr = im.p[2].at(x, y) - 128;
      unsigned char* q = &out[static_cast<std::size_t>(4) * (y * im.width() + x)];
      q[0] = sat(Y + 1.596 * cr);
      q[1] = sat(Y - 0.813 * cr - 0.392 * cb);
      q[2] = sat(Y + 2.017 * cb);
    }
  return out;
}

double lumaPsnr(const unsigned char* rgb, int w, int h, const scene::Image& truth, int margin) {
  scene::Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* q = rgb + static_cast<std::size_t>(4) * (y * w + x);
      img.p[0].at(x, y) = sat(0.257 * q[0] + 0.504 * q[1] + 0.098 * q[2] + 16);
    }
  return scene::psnr(img, truth, 0, margin);
}

// Progress values with the time they arrived.
struct Trace {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start;
  std::vector<std::pair<int, Clock::time_point>> calls;
  static int call(void* self, int value) {
    static_cast<Trace*>(self)->calls.emplace_back(value, Clock::now());
    return 1;
  }
  // Milliseconds from the last call below `from` (or the start) to the first call at or above `to`.
  double ms(int from, int to) const {
    Clock::time_point a = start, b = start;
    for (const auto& [v, t] : calls)
      if (v < from) a = t;
    for (const auto& [v, t] : calls)
      if (v >= to) {
        b = t;
        break;
      }
    return std::chrono::duration<double, std::milli>(b - a).count();
  }
};

// interlaced: 720 x 576 to 1440 x 1152, fields moving half a pixel across; else 1920 x 1080 to
// the same size, moving one pixel a frame.
void entry(benchmark::State& state) {
  const bool interlaced = state.range(0) != 0;
  const int w = interlaced ? 720 : 1920, h = interlaced ? 576 : 1080;
  const int dw = interlaced ? 1440 : 1920, dh = interlaced ? 1152 : 1080;
  const int stride = interlaced ? 2 : 1, mx = interlaced ? 2 : 1;
  const int sw = stride * w + 96, sh = stride * h + 96;
  scene::Image src = scene::mirroredPhotoSource("astronaut.png", sw, sh);
  if (src.width() == 0) src = scene::textureSource(sw, sh, 5);
  auto images = interlaced ? scene::interlacedWindow(src, 8, w, h, stride, 48, 48, mx, 0, true)
                           : scene::window(src, 8, w, h, stride, 48, 48, mx, 0);
  for (int k = 0; k < 8; ++k) scene::addNoise(images[k], 3.0, 300 + k);
  // The output shows frame 3, which samples the source mx further on than the reference frame
  // 4; interlaced, its second field, half a frame later.
  const scene::Image truth = scene::crop(src, 48 + (interlaced ? mx / 2 : mx), 48, dw, dh);
  std::vector<std::vector<unsigned char>> input;
  for (const auto& im : images) input.push_back(toRgb(im));
  std::vector<std::vector<unsigned char>> frames = input;
  std::vector<unsigned char*> ptrs(8);
  std::vector<unsigned char> out(static_cast<std::size_t>(4) * dw * dh);
  Trace trace;
  for (auto _ : state) {
    state.PauseTiming();
    frames = input;
    for (int k = 0; k < 8; ++k) ptrs[k] = frames[k].data();
    trace.calls.clear();
    trace.start = Trace::Clock::now();
    state.ResumeTiming();
    benchmark::DoNotOptimize(srdizoom8Frames_v5(ptrs.data(), 8, 4 * w, w, h, out.data(), 4 * dw, dw, dh, 0, 0, 0, 0,
                                                1.0f, 0.0f, 0.0f, 0.0f, interlaced ? 0 : 1, 0, &Trace::call, &trace));
  }
  state.counters["analysis_ms"] = trace.ms(0, 50);
  if (interlaced) state.counters["deinterlace_ms"] = trace.ms(51, 498);
  state.counters["denoise_ms"] = trace.ms(interlaced ? 499 : 51, 905);
  state.counters["resize_ms"] = trace.ms(905, 950);
  state.counters["enhance_ms"] = trace.ms(950, 1000);
  const int margin = 16;
  state.counters["PSNR"] = lumaPsnr(out.data(), dw, dh, truth, margin);
  // The denoising stage alone, on the window as the entry left it (deinterlaced), with the
  // noise levels of the input: its output before the enhancement, which changes the image
  // even at sharpening 0.
  NoiseLevels noise{3, 3, 3};
  std::vector<unsigned char*> in(8);
  for (int k = 0; k < 8; ++k) in[k] = const_cast<unsigned char*>(input[k].data());
  noiseEstYCbCr(in.data(), 8, 4 * w, w, h, &noise);
  std::vector<unsigned char> stage(out.size(), 255);
  (interlaced ? denoiseAnd2X_v5 : denoiseAndEnhance_v5)(ptrs.data(), 7, 4 * w, w, h, stage.data(), 4 * dw, &noise, 1.0f,
                                                        interlaced ? 1.2f : 1.1f, nullptr, nullptr, 0, 0);
  state.counters["PSNR_stage"] = lumaPsnr(stage.data(), dw, dh, truth, margin);
  if (interlaced) {
    std::vector<unsigned char> cubic(out.size());
    imaging::resizeCubic8uC4(frames[3].data(), 4 * w, {w, h}, cubic.data(), 4 * dw, {dw, dh}, 2.0, 2.0);
    state.counters["PSNR_bicubic"] = lumaPsnr(cubic.data(), dw, dh, truth, margin);
  } else {
    state.counters["PSNR_input"] = lumaPsnr(input[3].data(), w, h, truth, margin);
  }
  state.counters["peak_MB"] = peakMB();
}
BENCHMARK(entry)->ArgName("interlaced")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
