// Edge-enhanced resizing, 2x phase enlargement of YUV planes and guided 2x upsampling on
// generated frames of 1920 x 1080 (the enlargements take a 960 x 540 input).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "ovenhlib/detail/CUpsample2X16u.h"
#include "ovutils/containers/implane.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxlib/enlarge/enlarge.h"

namespace {

// Times three resizing filters, each on input made from pattern() before the timed loop, and
// reports megapixels per second through setRate. The rate counts 1920 x 1080 pixels in each case:
// the four 960 x 540 phase planes of sn2x together hold the same 2,073,600. setRate has to follow
// the loop, because the iteration count it multiplies by is complete only then.
constexpr int kWidth = 1920, kHeight = 1080;

// The result stays between 0.05 and 0.95 (0.5 plus or minus 0.45), so the scaled values fit their
// types: at most about 242 as a byte, 30400 as short and 57000 as unsigned short.
double pattern(int x, int y, int plane) {
  return 0.5 + 0.3 * std::sin(0.01 * x + plane) * std::cos(0.007 * y) + 0.15 * std::sin(0.3 * x + 0.2 * y);
}

void setRate(benchmark::State& state, double pixels) {
  state.counters["MP/s"] = benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void enhEdgeLuma(benchmark::State& state) {
  ImPlane<float> in, out;
  allocPlane(in, kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) in.row(y)[x] = static_cast<float>(pattern(x, y, 0));
  EnhEdge e(1.25f, 1.25f, 1e-4f, 1.0, 1.0);
  e.gain = 2.f;
  for (auto _ : state) benchmark::DoNotOptimize(e.enhance(in, out));
  setRate(state, double(kWidth) * kHeight);
  freePlane(&in);
  freePlane(&out);
}
BENCHMARK(enhEdgeLuma)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class T>
void sn2x(benchmark::State& state) {
  const int w = kWidth / 2, h = kHeight / 2;
  const double scale = sizeof(T) == 1 ? 255.0 : 32000.0;
  ImPlane3<T> in(w, h), o00(w, h), o10(w, h), o01(w, h), o11(w, h);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y) {
      // The step counts bytes, so the row offset is added to a char pointer; added to a short
      // pointer it would land twice as far.
      T* r = reinterpret_cast<T*>(reinterpret_cast<char*>(in.plane(k)) + std::ptrdiff_t(y) * in.step);
      for (int x = 0; x < w; ++x) r[x] = static_cast<T>(pattern(x, y, k) * scale);
    }
  // 12 of 255 and 1500 of 32000 are both about 4.7 percent of the sample scale, which keeps the
  // two types comparable.
  const float s8[4] = {12, 12, 12, 12}, s16[4] = {1500, 1500, 1500, 1500}, r[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  for (auto _ : state) {
    if constexpr (sizeof(T) == 1)
      benchmark::DoNotOptimize(sn2x_8uYUV(in, o00, o10, o01, o11, s8, r, 1, 0));
    else
      benchmark::DoNotOptimize(sn2x_16sYUV(in, o00, o10, o01, o11, s16, r, 1, 0));
  }
  setRate(state, double(kWidth) * kHeight);
  for (auto* p : {&in, &o00, &o10, &o01, &o11}) freePlanes3(p);
}
BENCHMARK(sn2x<unsigned char>)->Name("sn2x_8uYUV")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sn2x<short>)->Name("sn2x_16sYUV")->Unit(benchmark::kMillisecond)->UseRealTime();

void upsample16u(benchmark::State& state) {
  GIMG<unsigned short> low(kWidth / 2, kHeight / 2), out(kWidth, kHeight), guide(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      guide.roiRow(y)[x] = static_cast<unsigned short>(pattern(x, y, 0) * 60000);
      // The low plane samples at doubled coordinates, so its pixel (10, 5) lies on guide pixel
      // (20, 10).
      if (x < kWidth / 2 && y < kHeight / 2)
        low.roiRow(y)[x] = static_cast<unsigned short>(pattern(2 * x, 2 * y, 1) * 60000);
    }
  IMG<unsigned short, 1>* lows[] = {&low};
  IMG<unsigned short, 1>* outs[] = {&out};
  IMG<unsigned short, 1>* gs[] = {&guide};
  for (auto _ : state) benchmark::DoNotOptimize(CUpSampleOV2X(lows, outs, 1, gs, 1, 1024.f));
  setRate(state, double(kWidth) * kHeight);
}
BENCHMARK(upsample16u)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
