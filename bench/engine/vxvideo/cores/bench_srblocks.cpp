// Building blocks of the multi-frame cores on one 274 x 178 window (the window of a two-times
// tile of a 720 x 576 frame) cut from a photograph: one candidate (a pair kernel and a
// three-level stack insert), and each whole-window primitive that candidate chains, in
// nanoseconds per window pixel on one thread.
#include <benchmark/benchmark.h>

#include "imaging/arith.h"
#include "imaging/box.h"
#include "imaging/compare.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "videoscene.h"
#include "vxvideo/cores/rankstack.h"
#include "vxvideo/cores/srkernel.h"

namespace {

// Times one candidate step of the multi-frame cores as a whole, then the single-plane operations
// it is made of. Setup owns the frames, planes and stack, and its candidate() method computes a
// pair's difference, mean and key and inserts them into the stack. The benchmark of the same name
// repeats that on a cleared stack, while primitive() runs the step once, untimed, and then repeats
// a single operation on the planes it left. Each benchmark builds its own Setup, so planes
// overwritten in one do not affect the next.
constexpr int kW = 274, kH = 178, kPad = 6;

// Three frames of the window with a border of kPad, moving one pixel a frame, and the planes a
// core keeps for its candidates.
struct Setup {
  // The frames carry the border, 286 x 190, while the mean and the single planes are only the 274
  // x 178 window.
  ImPlane3<unsigned char> frames[3], mean;
  ImPlane<unsigned char> diff, key, work, mask;
  RankStack_8uP3 stack;
  Setup() {
    // The 8 extra pixels, with the window placed at (4, 4), leave room for the outer frames to
    // shift by one pixel either way without leaving the source.
    scene::Image src = scene::photoSource("astronaut.png", 100, 60, kW + 2 * kPad + 8, kH + 2 * kPad + 8);
    // An empty image means the photograph could not be loaded; a generated texture of the same
    // size takes its place.
    if (src.width() == 0) src = scene::textureSource(kW + 2 * kPad + 8, kH + 2 * kPad + 8, 1);
    const auto win = scene::window(src, 3, kW + 2 * kPad, kH + 2 * kPad, 1, 4, 4, 1, 1);
    for (int k = 0; k < 3; ++k) {
      allocPlanes3(frames[k], kW + 2 * kPad, kH + 2 * kPad);
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH + 2 * kPad; ++y)
          for (int x = 0; x < kW + 2 * kPad; ++x)
            imaging::rowAt(frames[k].plane(c), frames[k].step, y)[x] = win[k].p[c].at(x, y);
    }
    allocPlanes3(mean, kW, kH);
    for (auto* p : {&diff, &key, &work, &mask}) allocPlane(*p, kW, kH);
    rankStackInit_8uP3(stack, kW, kH, kPad, kPad, 3, true, false);
  }
  ~Setup() {
    rankStackFree_8uP3(stack);
    for (auto& f : frames) freePlanes3(&f);
    freePlanes3(&mean);
    for (auto* p : {&diff, &key, &work, &mask}) freePlane(p);
  }
  void candidate() {
    // The middle frame is read from (6, 6) and the outer two from (5, 5) and (7, 7). Even the last
    // ends at column 281 of 286, so the border still has pixels beyond the window. This call must
    // come first, since the insert consumes the difference, mean and key it produces.
    pairDiffMean_8uP3(frames[1], frames[0], frames[2], 64, 96, kPad, kPad, kPad - 1, kPad - 1, kPad + 1, kPad + 1, diff,
                      mean, key, work);
    rankStackInsert_8uP3(stack, diff, mean, key, 0, 2);
  }
};

void nsPerPixel(benchmark::State& state) {
  // The library multiplies the value by the iterations, divides by the time and inverts the
  // result. The window has 48772 pixels, so a pass of 48.772 microseconds reads as 1 ns/pixel.
  state.counters["ns/pixel"] = benchmark::Counter(
      double(kW) * kH * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void candidate(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    // Without the clear, later iterations would insert into a stack already holding earlier
    // candidates. Its cost is part of the measured time.
    rankStackClear(s.stack);
    s.candidate();
    benchmark::ClobberMemory();
  }
  nsPerPixel(state);
}
BENCHMARK(candidate)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One primitive of the chain over the window.
template <class F>
void primitive(benchmark::State& state, F f) {
  Setup s;
  s.candidate();  // realistic contents in every plane
  const imaging::Size roi{kW, kH};
  const auto& d = s.diff;
  const auto& k = s.key;
  const unsigned char* y0 = s.frames[0].p0;
  const int fs = s.frames[0].step;
  for (auto _ : state) {
    // The planes arrive as const references, but that protects only the plane descriptors; the
    // operations still write pixels through their data pointers.
    f(s, roi, d, k, y0, fs);
    benchmark::ClobberMemory();
  }
  nsPerPixel(state);
}

using P8 = ImPlane<unsigned char>;
void absDiff(benchmark::State& st) {
  primitive(st, [](Setup&, imaging::Size roi, const P8& d, const P8& k, const unsigned char* y0, int fs) {
    imaging::absDiff(y0, fs, k.data, k.step, d.data, d.step, roi);
  });
}
void average(benchmark::State& st) {
  primitive(st, [](Setup&, imaging::Size roi, const P8& d, const P8& k, const unsigned char*, int) {
    // The result goes back into its first operand, so each iteration starts from the previous
    // one's output.
    imaging::addScaled(d.data, d.step, k.data, k.step, d.data, d.step, roi, 1);
  });
}
void mulC64(benchmark::State& st) {
  primitive(st, [](Setup&, imaging::Size roi, const P8& d, const P8&, const unsigned char*, int) {
    imaging::mulCScaled(d.data, d.step, 65, d.data, d.step, roi, 6);
  });
}
void copyPlane(benchmark::State& st) {
  primitive(st, [](Setup&, imaging::Size roi, const P8& d, const P8& k, const unsigned char*, int) {
    imaging::copy(d.data, d.step, k.data, k.step, roi);
  });
}
void medianCross3(benchmark::State& st) {
  primitive(st, [](Setup&, imaging::Size roi, const P8& d, const P8& k, const unsigned char*, int) {
    // These planes have no border, so the filter starts at (1, 1) and covers 272 x 176 to keep its
    // 3-wide mask inside. The reported figure still divides by the whole window.
    imaging::filterMedianCross(k.row(1) + 1, k.step, d.row(1) + 1, d.step, {roi.width - 2, roi.height - 2}, 3);
  });
}
void box5x5(benchmark::State& st) {
  primitive(st, [](Setup&, imaging::Size roi, const P8& d, const P8& k, const unsigned char*, int) {
    // A 5 x 5 box reaches 2 pixels out, hence the inset of 2 and the 270 x 174 area, about 96
    // percent of the pixels the rate counts.
    imaging::filterBox(k.row(2) + 2, k.step, d.row(2) + 2, d.step, {roi.width - 4, roi.height - 4}, 5);
  });
}
void compareLess(benchmark::State& st) {
  primitive(st, [](Setup& s, imaging::Size roi, const P8& d, const P8& k, const unsigned char*, int) {
    imaging::compare(d.data, d.step, k.data, k.step, s.mask.data, s.mask.step, roi, imaging::CmpOp::less);
  });
}
void copyMasked(benchmark::State& st) {
  primitive(st, [](Setup& s, imaging::Size roi, const P8& d, const P8& k, const unsigned char*, int) {
    imaging::copyMasked(d.data, d.step, k.data, k.step, roi, s.mask.data, s.mask.step);
  });
}
BENCHMARK(absDiff)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(average)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(mulC64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(copyPlane)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(medianCross3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(box5x5)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(compareLess)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(copyMasked)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
