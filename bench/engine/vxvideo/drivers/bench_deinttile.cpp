// Deinterlacing of a 720 x 576 frame on one thread, beside line doubling and line averaging:
// the single-plane tile driver in 64 x 64 tiles, the four-byte pixel driver in the tiles the
// sequence drivers cut, the two whole-frame drivers on interleaved RGB and the five-field YCbCr
// core on whole fields. Interlaced windows rendered from a photograph mirrored at its edges (a
// texture when it is not installed) with the progressive truth at the centre field's time (the
// even lines, first in their frame): static, moving one pixel a field across, one line a field
// down, each without and with noise of sigma 3. Prints the PSNR of the luma (studio range, from
// RGB where a driver works on RGB) over the frame inset by 4.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "videoscene.h"
#include "vxvideo/deinterlace/sr_direct.h"
#include "vxvideo/drivers/deinttile.h"
#include "vxvideo/drivers/srdizoom_drivers.h"

namespace {

constexpr int kW = 720, kH = 576, kTile = 64, kInset = 4;

struct Case {
  std::vector<scene::Image> frames;
  scene::Image truth;
};

Case makeCase(int mx, int my, double sigma) {
  const int sw = kW + 64, sh = kH + 64;
  scene::Image src = scene::mirroredPhotoSource("astronaut.png", sw, sh);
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

unsigned char sat(double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// Interleaved RGB of `bpp` bytes a pixel (colour from byte 0) from a YCbCr scene image.
std::vector<unsigned char> toRgb(const scene::Image& im, int bpp) {
  std::vector<unsigned char> out(static_cast<std::size_t>(bpp) * kW * kH, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double Y = 1.164 * (im.p[0].at(x, y) - 16), cb = im.p[1].at(x, y) - 128, cr = im.p[2].at(x, y) - 128;
      unsigned char* q = &out[static_cast<std::size_t>(bpp) * (y * kW + x)];
      q[0] = sat(Y + 1.596 * cr);
      q[1] = sat(Y - 0.813 * cr - 0.392 * cb);
      q[2] = sat(Y + 2.017 * cb);
    }
  return out;
}

double psnrOfRgb(const std::vector<unsigned char>& rgb, int bpp, const scene::Image& truth) {
  scene::Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned char* q = &rgb[static_cast<std::size_t>(bpp) * (y * kW + x)];
      img.p[0].at(x, y) = sat(0.257 * q[0] + 0.504 * q[1] + 0.098 * q[2] + 16);
    }
  return scene::psnr(img, truth, 0, kInset);
}

// Rows r of the lines o, o + 2, ... of a frame as a W x H / 2 YCbCr field.
void fieldOf(const scene::Image& im, int o, ImPlane3<unsigned char>& f) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < kH / 2; ++r)
      for (int x = 0; x < kW; ++x) f.plane(c)[r * f.step + x] = im.p[c].at(x, 2 * r + o);
}

// The five-field core on whole fields: kept = the even lines of frame 2, the neighbours the
// fields around it in time; the lines interleaved back into a frame.
double runFiveField(const Case& c, benchmark::State& state) {
  ImPlane3<unsigned char> f[7];
  const int fieldOf5[5][2] = {{2, 0}, {1, 1}, {1, 0}, {2, 1}, {3, 0}};  // kept, before1, before2, after1, after2
  for (auto& p : f) allocPlanes3(p, kW, kH / 2);
  for (int k = 0; k < 5; ++k) fieldOf(c.frames[fieldOf5[k][0]], fieldOf5[k][1], f[k]);
  // The outputs keep what they hold outside the core's inner area (the interpolation's outer
  // ring, the kept lines' border): start both as the kept field.
  fieldOf(c.frames[2], 0, f[5]);
  fieldOf(c.frames[2], 0, f[6]);
  for (auto _ : state)
    sr_DI5YFieldYCbCr(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], 0, 6.0f, 6.0f, 1.0f, 0.05f, 0);
  scene::Image img(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) img.p[0].at(x, y) = f[5 + y % 2].p0[(y / 2) * f[5].step + x];
  for (auto& p : f) freePlanes3(&p);
  return scene::psnr(img, c.truth, 0, kInset);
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
  omp_set_num_threads(1);
  const int method = static_cast<int>(state.range(0));
  static const int motions[3][2] = {{0, 0}, {2, 0}, {0, 2}};
  const int* m = motions[state.range(1)];
  const Case c = makeCase(m[0], m[1], state.range(2) ? 3.0 : 0.0);
  Planes p(c);
  double psnr = 0;
  if (method == 3) {
    // Four-byte frames in the sequence drivers' grid, with their constants; the lines no tile
    // writes keep the middle frame's pixels.
    std::vector<unsigned char> rgb[5];
    const unsigned char* frames[5];
    for (int k = 0; k < 5; ++k) frames[k] = (rgb[k] = toRgb(c.frames[k], 4)).data();
    const int steps[5] = {4 * kW, 4 * kW, 4 * kW, 4 * kW, 4 * kW};
    const srdizoom::Grid g = srdizoom::deinterlaceGrid(kW, kH);
    std::vector<unsigned char> out;
    for (auto _ : state) {
      out = rgb[2];
      for (int i = 0; i < g.count(); ++i)
        deintFieldTileC4_8u(frames, 0, steps, 5, out.data(), 4 * kW, kW, kH, (i % g.tilesX) * g.tileW,
                            (i / g.tilesX) * g.tileH, g.tileW, g.tileH, 1, 1, 6.0f, 0.05f, 2, 0.62f, 0);
    }
    psnr = psnrOfRgb(out, 4, c.truth);
  } else if (method == 4 || method == 5) {
    std::vector<unsigned char> rgb[5];
    for (int k = 0; k < 5; ++k) rgb[k] = toRgb(c.frames[k], 3);
    const std::vector<unsigned char> middle = rgb[2];
    unsigned char* frames[5] = {rgb[0].data(), rgb[1].data(), rgb[2].data(), rgb[3].data(), rgb[4].data()};
    const float costSigmas[2] = {4.0f, 4.0f};
    for (auto _ : state) {
      rgb[2] = middle;
      if (method == 4)
        deintFieldTile_8uP3(frames, kW, kH, 1, 1, 6.0f, 0.05f, 1.0f, 2, 0.62f, costSigmas, 0);
      else
        deintFieldTileYCbCr(frames, kW, kH, 1, 1, 0, 6.0f, 6.0f, 4);
    }
    psnr = psnrOfRgb(rgb[2], 3, c.truth);
  } else if (method == 6) {
    psnr = runFiveField(c, state);
  } else {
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
    psnr = psnrOf(p.out, c.truth);
  }
  state.counters["PSNR"] = psnr;
}
// method: 0 the single-plane tile driver, 1 line doubling, 2 line averaging, 3 the four-byte
// tile driver, 4 and 5 the whole-frame five- and nine-field drivers, 6 the five-field YCbCr
// core; motion: static, across, down; noise off / on.
BENCHMARK(run)
    ->ArgNames({"method", "motion", "noise"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
