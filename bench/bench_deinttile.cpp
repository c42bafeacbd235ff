// Deinterlacing of a 720 x 576 luma frame by the single-plane tile driver, in 64 x 64 tiles on
// one thread, beside line doubling and line averaging: interlaced windows rendered from a
// photograph (a texture when the photographs are not installed) with the progressive truth at
// the centre field's time, static, moving one pixel a field across, one line a field down,
// each without and with noise of sigma 3. Prints the PSNR of the luma over the frame inset by 4.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "videoscene.h"
#include "vxlib/deinttile.h"

namespace {

constexpr int kW = 720, kH = 576, kTile = 64, kInset = 4;

struct Case {
  std::vector<scene::Image> frames;
  scene::Image truth;
};

Case makeCase(int mx, int my, double sigma) {
  const int sw = kW + 64, sh = kH + 64;
  scene::Image src = scene::photoSource("astronaut.png", 0, 0, sw, sh);
  if (src.width() == 0) src = scene::textureSource(sw, sh, 3);
  Case c;
  // Two fine pixels a frame: one a field.
  c.frames = scene::interlacedWindow(src, 5, kW, kH, 1, 24, 24, mx, my, true);
  c.truth = scene::crop(src, 24, 24, kW, kH);
  if (sigma > 0)
    for (int k = 0; k < 5; ++k) scene::addNoise(c.frames[k], sigma, 100 + k, false);
  return c;
}

struct Planes {
  ImPlane<unsigned char> f[5], out;
  ImPlane<unsigned char>* list[5];
  explicit Planes(const Case& c) {
    for (int k = 0; k < 5; ++k) {
      allocPlane(f[k], kW, kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) f[k].row(y)[x] = c.frames[k].p[0].at(x, y);
      list[k] = &f[k];
    }
    allocPlane(out, kW, kH);
  }
  ~Planes() {
    for (auto& p : f) freePlane(&p);
    freePlane(&out);
  }
};

double psnrOf(const ImPlane<unsigned char>& p, const scene::Image& truth) {
  scene::Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) img.p[0].at(x, y) = p.row(y)[x];
  return scene::psnr(img, truth, 0, kInset);
}

// The odd lines from the even ones: copies of the line above, or the mean of both neighbours.
void interpolate(const ImPlane<unsigned char>& f, ImPlane<unsigned char>& out, bool average) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int above = f.row(y & ~1)[x], below = y + 1 < kH ? f.row(y + 1)[x] : above;
      out.row(y)[x] = static_cast<unsigned char>(y % 2 == 0 ? f.row(y)[x] : average ? (above + below + 1) / 2 : above);
    }
}

void run(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  static const int motions[3][2] = {{0, 0}, {2, 0}, {0, 2}};
  const int* m = motions[state.range(1)];
  const Case c = makeCase(m[0], m[1], state.range(2) ? 3.0 : 0.0);
  Planes p(c);
  for (auto _ : state) {
    if (method == 0) {
      // The centre field keeps the even lines; the frame's own lines stay where no tile writes.
      for (int y = 0; y < kH; ++y) std::copy_n(p.f[2].row(y), kW, p.out.row(y));
      for (int y = 0; y < kH; y += kTile)
        for (int x = 0; x < kW; x += kTile)
          deintFieldTile_8u(p.list, 5, &p.out, x, y, kTile, kTile, 1, 1, 6.0f, 0.5f, 3, 0.5f);
    } else {
      interpolate(p.f[2], p.out, method == 2);
    }
  }
  state.counters["PSNR"] = psnrOf(p.out, c.truth);
}
// method: 0 the tile driver, 1 line doubling, 2 line averaging; motion: static, across, down;
// noise off / on.
BENCHMARK(run)
    ->ArgNames({"method", "motion", "noise"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
