// Tests of lumeno_if (the filter export).
// The filter export, called through the shared library as the editor does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include "exporthost.h"
#include "hls_reference.h"
#include "ovilumeno40.h"

namespace {

using FilterFn = decltype(&ovLumenoRgb4);

FilterFn filterFn() {
  static void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<FilterFn>(dlsym(lib, "ovLumenoRgb4")) : nullptr;
}

// The tone arguments, at the editor's defaults for an image whose larger side is 4000.
struct Tone {
  int mode = 0;
  float exposure = 0, exposureRadius = 1000, contrast = 0, brightness = 0, highlight = 0.02f, shadow = 0.02f;
  float detailThreshold = 0.15f, detailRadius = 25, detailExponent = 1, detailStrength = 1, sharpen = 1;
  float adaptiveSaturation = 0, saturationRadius = 4000, saturation = 1, boostExponent = 1, hue = 0;
};

int filter(const HostImageIO& io, const Tone& t) {
  const NoiseProfile profile{0.5f, 0.01f, 0, 0.5f, 0.0035f, 0};
  return filterFn()(&io, t.mode, t.exposure, t.exposureRadius, t.contrast, t.brightness, t.highlight, t.shadow,
                    t.detailThreshold, t.detailRadius, t.detailExponent, t.detailStrength, t.sharpen,
                    t.adaptiveSaturation, t.saturationRadius, t.saturation, t.boostExponent, t.hue, 0, &profile, 0.25f,
                    0, 0);
}

int filter(const RgbImage& src, RgbImage& dst, const Tone& t, ExportHost* host = nullptr, int scale = 1) {
  return filter(ioFor(src, dst, host, scale), t);
}

RgbImage photo(int type, const char* name = "coffee.png") { return photoImage(type, name, true); }

// A photograph mirrored side by side until `width`, so that a wide image spanning three blocks
// has photographic content everywhere and no artificial edges; its rows are sheared apart so
// that the picture's own vertical edges do not line up in any one column, and it is darkened
// toward its left end, so that the blocks adapt to it differently.
RgbImage widePhoto(int width) {
  const RgbImage p = photo(1);
  RgbImage img(1, width, p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < width; ++x) {
      const int period = (x + 3 * y) % (2 * p.w), sx = period < p.w ? period : 2 * p.w - 1 - period;
      const double light = 0.3 + 0.7 * x / width;
      for (int c = 0; c < 3; ++c) img.set(x, y, c, static_cast<unsigned>(p.at(sx, y, c) * light));
    }
  return img;
}

int maxLevelDifference(const RgbImage& a, const RgbImage& b) {
  int worst = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(static_cast<int>(a.at(x, y, c)) - static_cast<int>(b.at(x, y, c))));
  return worst;
}

// Mean over the image of one HLS channel.
double meanHls(const RgbImage& img, int channel) {
  const double full = img.type == 1 ? 256.0 : 32768.0;
  double sum = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      double hls[3];
      refRgbToHls(img.at(x, y, 0) / full, img.at(x, y, 1) / full, img.at(x, y, 2) / full, hls);
      sum += hls[channel];
    }
  return sum / (static_cast<double>(img.w) * img.h);
}

TEST(FilterExport, BadArgumentsAreRefusedBeforeAnythingIsTouched) {
  ASSERT_NE(filterFn(), nullptr);
  RgbImage src(1, 40, 30), dst(1, 40, 30);
  src.randomise(1);
  std::fill(dst.bytes.begin(), dst.bytes.end(), 0xAB);
  const std::vector<unsigned char> untouched = dst.bytes;
  const std::function<void(HostImageIO&)> breaks[] = {
      [](HostImageIO& io) { io.src = nullptr; },   [](HostImageIO& io) { io.dst = nullptr; },
      [](HostImageIO& io) { io.srcStride = 0; },   [](HostImageIO& io) { io.srcStride = -130; },
      [](HostImageIO& io) { io.dstStride = 0; },   [](HostImageIO& io) { io.dstStride = -130; },
      [](HostImageIO& io) { io.width = 0; },       [](HostImageIO& io) { io.width = -40; },
      [](HostImageIO& io) { io.height = 0; },      [](HostImageIO& io) { io.height = -30; },
      [](HostImageIO& io) { io.scale = 0; },       [](HostImageIO& io) { io.format = 5; },
      [](HostImageIO& io) { io.format = 6; },      [](HostImageIO& io) { io.format = 7; },
      [](HostImageIO& io) { io.format = 2; },      [](HostImageIO& io) { io.srcStride = 119; },
      [](HostImageIO& io) { io.dstStride = 119; },
  };
  for (std::size_t i = 0; i < std::size(breaks); ++i) {
    ExportHost host;
    HostImageIO io = ioFor(src, dst, &host);
    breaks[i](io);
    EXPECT_EQ(filter(io, Tone{}), -3) << "case " << i;
    EXPECT_TRUE(host.reports.empty() && host.allocs == 0) << "case " << i;
    EXPECT_EQ(dst.bytes, untouched) << "case " << i;
  }
  EXPECT_EQ(filterFn()(nullptr, 0, 0, 1, 0, 0, 0, 0, 0.15f, 25, 1, 1, 1, 0, 1, 1, 1, 0, 0, nullptr, 0, 0, 0), -3);

  // Source and destination in one buffer: refused before any block is set up.
  ExportHost host;
  HostImageIO io = ioFor(src, src, &host);
  const std::vector<unsigned char> before = src.bytes;
  EXPECT_EQ(filter(io, Tone{}), -3);
  EXPECT_EQ(src.bytes, before);
  EXPECT_EQ(host.allocs, 0);
}

// 3700 x 16 is cut into three 2048-pixel blocks.
TEST(FilterExport, ReportsEveryBlockAndStopsWhenAsked) {
  RgbImage src(1, 3700, 16), dst(1, 3700, 16), quiet(1, 3700, 16);
  src.randomise(2);
  ExportHost host;
  ASSERT_EQ(filter(src, dst, Tone{}, &host), 1);
  // The closing report brings a finished call to its total.
  EXPECT_EQ(host.reports,
            (std::vector<std::pair<int, int>>{{3333, 10000}, {6666, 10000}, {9999, 10000}, {10000, 10000}}));
  EXPECT_GT(host.allocs, 0) << "the strip comes from the caller's allocator";
  EXPECT_EQ(host.allocs, host.frees);

  ASSERT_EQ(filter(src, quiet, Tone{}), 1) << "no callbacks at all";
  EXPECT_TRUE(quiet.samePixels(dst));

  for (int stopAt : {0, 1, 2}) {
    RgbImage out(1, 3700, 16);
    std::fill(out.bytes.begin(), out.bytes.end(), 0xAB);
    const std::vector<unsigned char> untouched = out.bytes;
    ExportHost stopping;
    stopping.stopAt = stopAt;
    EXPECT_EQ(filter(src, out, Tone{}, &stopping), 0);
    EXPECT_EQ(stopping.reports.size(), static_cast<std::size_t>(stopAt + 1));
    // One row of blocks reaches the destination only after its last block.
    EXPECT_EQ(out.bytes, untouched) << stopAt;
    EXPECT_EQ(stopping.allocs, stopping.frees);
  }
}

TEST(FilterExport, FailuresInsideBecomeResultCodes) {
  RgbImage src(3, 3700, 16), dst(3, 3700, 16);
  src.randomise(3);
  struct Case {
    std::function<void()> raise;
    int want;
  };
  const Case cases[] = {{[] { throw 100; }, -900},
                        {[] { throw 103; }, -897},
                        {[] { throw std::bad_alloc(); }, -1000},
                        {[] { throw std::runtime_error("host failure"); }, -1000}};
  for (const Case& c : cases) {
    ExportHost host;
    host.raiseAt = 1;
    host.raise = c.raise;
    EXPECT_EQ(filter(src, dst, Tone{}, &host), c.want);
    EXPECT_EQ(host.allocs, host.frees) << c.want;
  }

  // An overwritten guard byte behind the caller's strip memory is found at its release; the
  // damaged buffer is not handed back.
  ExportHost host;
  host.damageStrip = true;
  EXPECT_EQ(filter(src, dst, Tone{}, &host), -896);
  EXPECT_EQ(host.live.size(), 1u);
  for (auto& [p, size] : host.live) std::free(p);
}

TEST(FilterExport, NeutralParametersReturnTheImage) {
  for (int type : {1, 3}) {
    RgbImage wide(type, 3700, 24), wideOut(type, 3700, 24);
    wide.randomise(4 + type);
    ASSERT_EQ(filter(wide, wideOut, Tone{}), 1);
    EXPECT_LE(maxLevelDifference(wide, wideOut), 1) << type;

    const RgbImage p = photo(type);
    RgbImage out(type, p.w, p.h);
    ASSERT_EQ(filter(p, out, Tone{}), 1);
    EXPECT_LE(maxLevelDifference(p, out), 1) << type;
  }
}

// Per column boundary x, |m(x + 1) - m(x)| averaged over the samples, m(x) being the mean
// over the rows of what the filter changed (output minus input) in column x. A block edge
// that is not faded moves every row alike and shows as a spike; edges of the picture move
// rows differently and mostly average out.
std::vector<double> changeSteps(const RgbImage& in, const RgbImage& out, bool alongRows) {
  const int n = alongRows ? in.w : in.h, m = alongRows ? in.h : in.w;
  std::vector<double> mean(static_cast<std::size_t>(n) * 3, 0.0), steps(n - 1, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j)
      for (int c = 0; c < 3; ++c) {
        const int x = alongRows ? i : j, y = alongRows ? j : i;
        mean[3 * i + c] += (static_cast<double>(out.at(x, y, c)) - static_cast<double>(in.at(x, y, c))) / m;
      }
  for (int i = 0; i + 1 < n; ++i)
    for (int c = 0; c < 3; ++c) steps[i] += std::abs(mean[3 * (i + 1) + c] - mean[3 * i + c]) / 3;
  return steps;
}

// Strong settings make the blocks' own adaptations differ; across the overlaps (columns
// 1077..2047 and 2152..3124 of a 4200-wide image, rows likewise) the change must blend no
// more steeply than it varies inside the blocks.
TEST(FilterExport, OverlapsShowNoSeam) {
  Tone strong;
  strong.exposure = 0.8f;
  strong.contrast = 1;
  strong.detailStrength = 2;
  strong.adaptiveSaturation = 0.6f;
  strong.exposureRadius = strong.saturationRadius = 700;

  RgbImage across(3, 4200, 32), down(3, 32, 4200);
  for (int i = 0; i < 4200; ++i)
    for (int j = 0; j < 32; ++j) {
      const double t = i / 4200.0;
      // A warm tone brightening along the image, its channels never crossing: a changing hue
      // would change the output sharply wherever it turns, blocks or no blocks.
      const unsigned v[3] = {static_cast<unsigned>(6000 + 20000 * t), static_cast<unsigned>(5000 + 15000 * t),
                             static_cast<unsigned>(3000 + 8000 * t)};
      for (int c = 0; c < 3; ++c) {
        across.set(i, j, c, v[c]);
        down.set(j, i, c, v[c]);
      }
    }
  const RgbImage wide = widePhoto(4200);
  struct Case {
    const RgbImage* in;
    bool alongRows;
  };
  for (const Case c : {Case{&across, true}, Case{&down, false}, Case{&wide, true}}) {
    RgbImage out(c.in->type, c.in->w, c.in->h);
    ASSERT_EQ(filter(*c.in, out, strong), 1);
    const std::vector<double> steps = changeSteps(*c.in, out, c.alongRows);
    auto inOverlap = [](int i) { return (i >= 1077 && i < 2048) || (i >= 2152 && i < 3125); };
    double overlap = 0, inside = 0;
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
      double& worst = inOverlap(i) ? overlap : inside;
      worst = std::max(worst, steps[i]);
    }
    EXPECT_LE(overlap, inside) << (c.in == &wide ? "photograph" : c.alongRows ? "across" : "down");
  }
}

TEST(FilterExport, ControlsMoveTheOutputTheirWay) {
  const RgbImage p = photo(3);
  auto run = [&](const RgbImage& in, const Tone& t) {
    RgbImage out(in.type, in.w, in.h);
    EXPECT_EQ(filter(in, out, t), 1);
    return out;
  };
  // A dark version of the photograph.
  RgbImage dark = p;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c) dark.set(x, y, c, p.at(x, y, c) / 4);
  Tone exposure;
  exposure.exposure = 0.8f;
  exposure.exposureRadius = 150;
  EXPECT_GT(meanHls(run(dark, exposure), 1), meanHls(run(dark, Tone{}), 1) + 0.05) << "adaptive exposure brightens";

  // Contrast of the exposure step: the spread of the lightness grows with it.
  auto spread = [](const RgbImage& img) {
    const double m = meanHls(img, 1);
    double v = 0;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) {
        double hls[3];
        refRgbToHls(img.at(x, y, 0) / 32768.0, img.at(x, y, 1) / 32768.0, img.at(x, y, 2) / 32768.0, hls);
        v += (hls[1] - m) * (hls[1] - m);
      }
    return std::sqrt(v / (static_cast<double>(img.w) * img.h));
  };
  Tone low = exposure, high = exposure;
  low.contrast = -2;
  high.contrast = 2;
  EXPECT_GT(spread(run(p, high)), spread(run(p, low)) + 0.01) << "contrast";

  Tone more, less;
  more.saturation = 1.5f;
  less.saturation = 0.5f;
  const double s0 = meanHls(p, 2);
  EXPECT_GT(meanHls(run(p, more), 2), s0 + 0.05) << "saturation";
  EXPECT_LT(meanHls(run(p, less), 2), s0 - 0.05) << "saturation";
}

// A patch of one colour, rotated by 0.1 turn both ways, against the per-pixel formula.
TEST(FilterExport, HueTurnsColours) {
  RgbImage patch(1, 64, 48);
  const unsigned rgb[3] = {200, 90, 40};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) patch.set(x, y, c, rgb[c]);
  for (float turn : {0.1f, -0.1f, 1.0f / 3}) {
    Tone t;
    t.hue = turn;
    RgbImage out(1, 64, 48);
    ASSERT_EQ(filter(patch, out, t), 1);
    double hls[3], want[3];
    refRgbToHls((rgb[0] + 0.49) / 256, (rgb[1] + 0.49) / 256, (rgb[2] + 0.49) / 256, hls);
    refHlsToRgb(hls[0] + turn - std::floor(hls[0] + turn), hls[1], hls[2], want);
    // The block reader's 0.49 of a level is taken off again on the way out.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.at(10, 10, c), want[c] * 256 - 0.49, 0.6) << turn << " c" << c;
  }
}

// A preview at scale 4 shrinks the sharpening sigma of `sharpen` 1.1 to 0.3375, below the
// mask's threshold: the result is that of no sharpening. At full size it sharpens.
TEST(FilterExport, PreviewScaleShrinksTheSharpening) {
  const RgbImage p = photo(1);
  Tone sharp;
  sharp.sharpen = 1.1f;
  for (int scale : {4, 1}) {
    RgbImage plain(1, p.w, p.h), sharpened(1, p.w, p.h);
    ASSERT_EQ(filter(p, plain, Tone{}, nullptr, scale), 1);
    ASSERT_EQ(filter(p, sharpened, sharp, nullptr, scale), 1);
    EXPECT_EQ(plain.samePixels(sharpened), scale == 4) << scale;
  }
}

// The engine shares this process's OpenMP runtime, so the team size set here is the one its
// regions use. Every stage splits its work so that no sum depends on who did which part.
TEST(FilterExport, OutputDoesNotDependOnTheThreadCount) {
  Tone strong;
  strong.exposure = 0.8f;
  strong.contrast = 1;
  strong.brightness = 0.4f;
  strong.detailStrength = 2;
  strong.detailExponent = 0.7f;
  strong.sharpen = 1.5f;
  strong.adaptiveSaturation = 0.6f;
  strong.saturation = 1.3f;
  strong.boostExponent = 0.8f;
  strong.exposureRadius = strong.saturationRadius = 300;
  Tone detailFirst = strong;
  detailFirst.mode = 1;
  detailFirst.detailRadius = 6;
  detailFirst.detailThreshold = 0.01f;
  struct Case {
    RgbImage in;
    Tone tone;
  };
  const Case cases[] = {{photo(3), strong}, {widePhoto(4200), detailFirst}};
  const int saved = omp_get_max_threads();
  for (const Case& c : cases) {
    RgbImage alone(c.in.type, c.in.w, c.in.h);
    omp_set_num_threads(1);
    ASSERT_EQ(filter(c.in, alone, c.tone), 1);
    for (int threads : {3, 8}) {
      RgbImage team(c.in.type, c.in.w, c.in.h);
      omp_set_num_threads(threads);
      ASSERT_EQ(filter(c.in, team, c.tone), 1);
      EXPECT_TRUE(team.samePixels(alone)) << c.in.w << " wide, " << threads << " threads";
    }
  }
  omp_set_num_threads(saved);
}

}  // namespace
