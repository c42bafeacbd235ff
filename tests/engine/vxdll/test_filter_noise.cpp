// Tests of stageone and denoisetile.
// The filter export's noise stages: the stage-one pass (JPEG-artefact pass and noise
// reduction block by block), the noise add-back, their progress and cancellation, called
// through the shared library as the editor does; the block step and the add-back also
// directly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "exporthost.h"
#include "jpeg/jpeg.h"
#include "ovilumeno40.h"
#include "vxdll/denoisetile.h"
#include "vxdll/nubrix_if.h"
#include "vxdll/stageone.h"

namespace {

using FilterFn = decltype(&ovLumenoRgb4);
using NubrixFn = decltype(&ovNubrix);

void* engineLib() {
  static void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib;
}
FilterFn filterFn() { return reinterpret_cast<FilterFn>(dlsym(engineLib(), "ovLumenoRgb4")); }
NubrixFn nubrixFn() { return reinterpret_cast<NubrixFn>(dlsym(engineLib(), "ovNubrix")); }

// The noise arguments of one call; the tone arguments are the editor's neutral defaults.
struct Noise {
  float suppression = 0;
  float weight = 0;
  float jpeg = 0;
  int highQuality = 0;
  NoiseProfile profile{0.5f, 0.04f, 0, 0.5f, 0.014f, 0};
};

int filter(const RgbImage& src, RgbImage& dst, const Noise& n, ExportHost* host = nullptr, int scale = 1) {
  const HostImageIO io = ioFor(src, dst, host, scale);
  return filterFn()(&io, 0, 0, 1000, 0, 0, 0.02f, 0.02f, 0.15f, 25, 1, 1, 1, 0, 4000, 1, 1, 0, n.suppression,
                    &n.profile, n.weight, n.jpeg, n.highQuality);
}

RgbImage run(const RgbImage& src, const Noise& n, int scale = 1) {
  RgbImage out(src.type, src.w, src.h);
  EXPECT_EQ(filter(src, out, n, nullptr, scale), 1);
  return out;
}

double fullScale(int type) { return type == 1 ? 255.0 : 32768.0; }

RgbImage photo(int type, const char* name = "chelsea.png") { return photoImage(type, name); }

// Seeded Gaussian noise of `sigma` 8-bit levels on every sample, clamped to the host range.
RgbImage withNoise(const RgbImage& clean, double sigma, unsigned seed) {
  RgbImage img = clean;
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, sigma * (clean.type == 1 ? 1 : 128));
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 3; ++c)
        img.set(x, y, c,
                static_cast<unsigned>(std::clamp(std::lround(clean.at(x, y, c) + noise(rng)), 0L,
                                                 static_cast<long>(fullScale(img.type)))));
  return img;
}

// Mean of one channel in host levels.
double channelMean(const RgbImage& img, int c) {
  double sum = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) sum += img.at(x, y, c);
  return sum / (static_cast<double>(img.w) * img.h);
}

unsigned maxSample(const RgbImage& img) {
  unsigned m = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      for (int c = 0; c < 3; ++c) m = std::max(m, img.at(x, y, c));
  return m;
}

RgbImage flat(int type, int w, int h, unsigned v) {
  RgbImage img(type, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.set(x, y, c, v);
  return img;
}

using Reports = std::vector<std::pair<int, int>>;

// 3030 pixels wide: three stage-one blocks and one tone block; 3700: four and three. The
// last report of a finished call is its total.
TEST(FilterNoise, ProgressCoversBothStagesAndEndsAtTheTotal) {
  ASSERT_NE(engineLib(), nullptr) << dlerror();
  struct Case {
    int width, highQuality;
    Reports want;
  };
  const Case cases[] = {
      {3030, 0, {{3333, 20000}, {6666, 20000}, {9999, 20000}, {19999, 20000}, {20000, 20000}}},
      {3030, 1, {{10000, 40000}, {20000, 40000}, {30000, 40000}, {40000, 40000}}},
      {3700,
       0,
       {{2500, 20000},
        {5000, 20000},
        {7500, 20000},
        {10000, 20000},
        {13333, 20000},
        {16666, 20000},
        {19999, 20000},
        {20000, 20000}}},
      {3141, 0, {{2500, 20000}, {5000, 20000}, {7500, 20000}, {10000, 20000}, {15000, 20000}, {20000, 20000}}},
  };
  for (const Case& c : cases) {
    RgbImage src(1, c.width, 8), dst(1, c.width, 8);
    src.randomise(1);
    ExportHost host;
    Noise n;
    n.suppression = 0.5f;
    n.highQuality = c.highQuality;
    ASSERT_EQ(filter(src, dst, n, &host), 1);
    EXPECT_EQ(host.reports, c.want) << c.width << " hq " << c.highQuality;
    EXPECT_EQ(host.allocs, host.frees);
  }
}

// A stop at the first block of either stage returns 0 with the destination untouched and
// everything released.
TEST(FilterNoise, CancelInEitherStageLeavesTheDestination) {
  RgbImage src(3, 3030, 8);
  src.randomise(2);
  for (int stopAt : {0, 3}) {
    RgbImage dst(3, 3030, 8);
    std::fill(dst.bytes.begin(), dst.bytes.end(), 0xAB);
    const std::vector<unsigned char> untouched = dst.bytes;
    ExportHost host;
    host.stopAt = stopAt;
    Noise n;
    n.suppression = 0.5f;
    EXPECT_EQ(filter(src, dst, n, &host), 0) << stopAt;
    EXPECT_EQ(host.reports.size(), static_cast<std::size_t>(stopAt + 1));
    EXPECT_EQ(dst.bytes, untouched) << stopAt;
    EXPECT_EQ(host.allocs, host.frees) << stopAt;
  }
}

TEST(FilterNoise, DamagedStageOneGuardIsReported) {
  RgbImage src(1, 64, 40), dst(1, 64, 40);
  src.randomise(3);
  ExportHost host;
  host.damageSize = stageOneStride(1, 64) * 42 + 1;  // two spare rows and the guard byte
  Noise n;
  n.suppression = 0.3f;
  EXPECT_EQ(filter(src, dst, n, &host), -896);
  EXPECT_EQ(host.live.size(), 1u) << "the damaged buffer is not handed back";
  for (auto& [p, size] : host.live) std::free(p);
}

TEST(FilterNoise, AddBackClampsAndTruncates) {
  struct Case {
    unsigned dst, src, buf;
    float weight;
    unsigned want8, want16;
  };
  const Case cases[] = {
      {250, 60, 20, 0.25f, 255, 260},    // 260 clamps at 255 for 8-bit
      {32760, 60, 20, 0.25f, 0, 32768},  // 16-bit clamps at full scale, not 65535
      {5, 0, 40, 0.5f, 0, 0},            // below 0
      {10, 29, 20, 0.1f, 10, 10},        // 10.9 truncates to 10
      {100, 120, 80, 0, 100, 100},       // weight 0 keeps the destination
      {100, 120, 80, 1, 140, 140},       // weight 1 restores the whole difference
  };
  for (const Case& c : cases) {
    if (c.dst <= 255) {
      const unsigned char s[3] = {static_cast<unsigned char>(c.src), 0, 0},
                          b[3] = {static_cast<unsigned char>(c.buf), 0, 0};
      unsigned char d[3] = {static_cast<unsigned char>(c.dst), 7, 7};
      addNoiseBack8u(s, 3, b, 3, d, 3, 1, 1, c.weight);
      EXPECT_EQ(d[0], c.want8) << c.dst << " " << c.weight;
      EXPECT_EQ(d[1], 7);
    }
    const unsigned short s[3] = {static_cast<unsigned short>(c.src), 0, 0},
                         b[3] = {static_cast<unsigned short>(c.buf), 0, 0};
    unsigned short d[3] = {static_cast<unsigned short>(c.dst), 7, 7};
    addNoiseBack16u(s, 6, b, 6, d, 6, 1, 1, c.weight);
    EXPECT_EQ(d[0], c.want16) << c.dst << " " << c.weight;
  }
}

TEST(FilterNoise, JpegQualityAndWhenThePassRuns) {
  EXPECT_EQ(jpegPassQuality(0.5f), 57);
  EXPECT_EQ(jpegPassQuality(1.0f), 15);
  EXPECT_EQ(jpegPassQuality(std::nextafter(0.02f, 1.0f)), 98);
  EXPECT_EQ(jpegPassQuality(0.0f), 99);
  EXPECT_FALSE(jpegPassRuns(0.02f, 1)) << "a float 0.02 is below the double 0.02";
  EXPECT_TRUE(jpegPassRuns(std::nextafter(0.02f, 1.0f), 1));
  EXPECT_FALSE(jpegPassRuns(1.0f, 2));

  // At scale 2 the export's stage one runs but changes nothing; at full size it cleans.
  const RgbImage p = photo(1);
  Noise none, jpeg;
  jpeg.jpeg = 1;
  EXPECT_TRUE(run(p, jpeg, 2).samePixels(run(p, none, 2)));
  EXPECT_FALSE(run(p, jpeg, 1).samePixels(run(p, none, 1)));
}

TEST(FilterNoise, OneEngineForAllBlocksAndNoneWithoutNoiseReduction) {
  IMG3<float> a(64, 48), b(64, 48);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.3f, 0.7f);
  for (IMG3<float>* img : {&a, &b})
    for (int y = 0; y < 48; ++y)
      for (int i = 0; i < 3 * 64; ++i) img->row(y)[i] = u(rng);
  const std::vector<float> before(a.row(0), a.row(0) + 3 * 64);

  CDenoiseEngine* engine = nullptr;
  const NoiseProfile first{0.5f, 0.04f, 0, 0.5f, 0.014f, 0}, other{0.9f, 0.3f, 0, 0.9f, 0.1f, 0};
  EXPECT_EQ(denoiseTile(a, 1, 0.001f, &first, 0, 1, &engine), 1);
  EXPECT_EQ(engine, nullptr) << "0.001 is not above the threshold";
  EXPECT_TRUE(std::equal(before.begin(), before.end(), a.row(0)));

  denoiseTile(a, 1, 0.5f, &first, 0, 0, &engine);
  ASSERT_NE(engine, nullptr);
  CDenoiseEngine* made = engine;
  denoiseTile(b, 1, 0.5f, &other, 0, 0, &engine);
  EXPECT_EQ(engine, made);
  EXPECT_EQ(engine->profile.sigmaFine, first.sigmaFine) << "set up once, with the first block's profile";
  EXPECT_EQ(engine->nlDenoiser, nullptr) << "the fast path makes no transform plans";
  delete engine;
}

// A noisy photograph comes out closer to the clean one with each path, 8- and 16-bit.
TEST(FilterNoise, NoisyPhotographComesOutCloser) {
  for (int type : {1, 3}) {
    const RgbImage clean = photo(type);
    const RgbImage noisy = withNoise(clean, 12, 5);
    const double before = rmsLevels(noisy, clean);
    for (int hq : {0, 1}) {
      Noise n;
      n.suppression = 1.0f;
      n.highQuality = hq;
      n.profile = {0.45f, 1.4f * 12 / 255, 0, 0.45f, 0.35f * 1.4f * 12 / 255, 0};
      const double after = rmsLevels(run(noisy, n), clean);
      EXPECT_LT(after, 0.9 * before) << "type " << type << " hq " << hq;
    }
  }

  // The artefact pass on a heavily compressed copy.
  const RgbImage clean = photo(1);
  RgbImage blocky = clean;
  imaging::JpegBuffer stream;
  ASSERT_EQ(imaging::encodeJpegRgb(clean.bytes.data(), clean.stride, {clean.w, clean.h}, {15}, stream), imaging::ok);
  ASSERT_EQ(imaging::decodeJpegRgb(stream.data(), stream.size(), blocky.data(), blocky.stride, {clean.w, clean.h}),
            imaging::ok);
  Noise jpeg;
  jpeg.jpeg = 1;
  EXPECT_LT(rmsLevels(run(blocky, jpeg), clean), rmsLevels(blocky, clean));
}

// With the whole removed noise added back and neutral tone, the source comes back within the
// tone stage's round trip through HLS.
TEST(FilterNoise, FullAddBackReturnsTheSource) {
  for (int type : {1, 3}) {
    const RgbImage noisy = withNoise(photo(type), 10, 6);
    Noise n;
    n.suppression = 0.6f;
    n.weight = 1;
    const RgbImage out = run(noisy, n);
    int worst = 0;
    for (int y = 0; y < out.h; ++y)
      for (int x = 0; x < out.w; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(static_cast<int>(out.at(x, y, c)) - static_cast<int>(noisy.at(x, y, c))));
    EXPECT_LE(worst, type == 1 ? 1 : 128) << type;
  }
}

// Processing keeps the mean: the block readers' 0.49-level offset is taken off again.
TEST(FilterNoise, StagesDoNotBrightenTheImage) {
  for (int type : {1, 3}) {
    const double level = type == 1 ? 1.0 : 128.0;
    // 8-bit greys come back exactly; 16-bit ones within the colour twist's round trip.
    for (unsigned grey : {64u, 128u, 200u}) {
      const RgbImage g = flat(type, 70, 50, grey * static_cast<unsigned>(level));
      Noise n;
      n.suppression = 0.3f;
      for (const RgbImage& out : {run(g, n), run(g, Noise{})}) {
        EXPECT_TRUE(type != 1 || out.samePixels(g)) << "grey " << grey;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(channelMean(out, c), grey * level, 0.05 * level) << type << " " << grey;
      }
    }
    const RgbImage p = photo(type);
    for (int hq : {0, 1}) {
      Noise mild;
      mild.suppression = 0.1f;
      mild.highQuality = hq;
      const RgbImage out = run(p, mild);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(channelMean(out, c), channelMean(p, c), 0.05 * level) << type << " hq " << hq << " c" << c;
    }
    const RgbImage tone = run(p, Noise{});
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(channelMean(tone, c), channelMean(p, c), 0.05 * level) << type;
  }
}

// 16-bit samples never pass the host's full scale, also where the noise stage lifts them.
TEST(FilterNoise, SixteenBitStaysWithinFullScale) {
  const RgbImage noisy = withNoise(flat(3, 80, 60, 32700), 30, 7);
  for (int hq : {0, 1}) {
    Noise n;
    n.suppression = 0.8f;
    n.highQuality = hq;
    EXPECT_LE(maxSample(run(noisy, n)), 32768u) << hq;
  }
}

// Images of any size are filtered: the engine's search window is filled by repeating the
// block's edge. The noise of a flat grey patch drops on each size; 3141 pixels wide delivers
// four stage-one blocks, and the last is filtered like the first.
TEST(FilterNoise, SmallAndOddImagesAreFilteredToo) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1, 1}, Size{17, 9}, Size{64, 48}, Size{3141, 20}}) {
    const RgbImage noisy = withNoise(flat(1, s.w, s.h, 120), 10, 8);
    for (int hq : {0, 1}) {
      Noise n;
      n.suppression = 1.0f;
      n.highQuality = hq;
      n.profile = {0.47f, 1.4f * 10 / 255, 0, 0.47f, 0.35f * 1.4f * 10 / 255, 0};
      const RgbImage out = run(noisy, n);
      if (s.w == 1) continue;
      const RgbImage grey = flat(1, s.w, s.h, 120);
      EXPECT_LT(rmsLevels(out, grey), 0.8 * rmsLevels(noisy, grey)) << s.w << "x" << s.h << " hq " << hq;
      if (s.w == 3141) {
        auto columns = [&](const RgbImage& img, int x0) {
          RgbImage part(1, 200, s.h);
          for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < 200; ++x)
              for (int c = 0; c < 3; ++c) part.set(x, y, c, img.at(x0 + x, y, c));
          return part;
        };
        const double first = rmsLevels(columns(out, 0), columns(grey, 0));
        const double last = rmsLevels(columns(out, s.w - 200), columns(grey, s.w - 200));
        EXPECT_NEAR(last, first, 0.25 * first) << "hq " << hq;
      }
    }
  }
}

// The fast path gives the same image on one thread and on eight; the high-quality path adds
// its block-matching sums in the order the threads finish, so its last bits may differ: at
// most one level here.
TEST(FilterNoise, ThreadCountChangesNothingOrTheLastBit) {
  const RgbImage noisy = withNoise(photo(1), 10, 9);
  for (int hq : {0, 1}) {
    Noise n;
    n.suppression = 0.5f;
    n.highQuality = hq;
    omp_set_num_threads(1);
    const RgbImage one = run(noisy, n);
    omp_set_num_threads(8);
    const RgbImage eight = run(noisy, n);
    int worst = 0;
    for (int y = 0; y < one.h; ++y)
      for (int x = 0; x < one.w; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(static_cast<int>(one.at(x, y, c)) - static_cast<int>(eight.at(x, y, c))));
    EXPECT_LE(worst, hq ? 1 : 0) << "hq " << hq;
  }
  omp_set_num_threads(omp_get_num_procs());
}

// 16-bit data through the artefact export: the row step counts bytes, nothing outside the
// image changes, and an odd row step is refused.
TEST(FilterNoise, NubrixSixteenBitStaysInsideTheImage) {
  const int w = 64, h = 48, guard = 4096;
  const int rowBytes = w * 6 + 12;
  std::vector<unsigned short> buffer(guard + static_cast<std::size_t>(rowBytes / 2) * h + guard, 0x5A5A);
  unsigned short* image = buffer.data() + guard;
  std::mt19937 rng(10);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) image[static_cast<std::size_t>(y) * (rowBytes / 2) + i] = rng() % 32769;
  const std::vector<unsigned short> before = buffer;
  EXPECT_EQ(nubrixFn()(1, image, 3, rowBytes + 1, w, h, 40, 1, 4, 0), 0);
  EXPECT_EQ(buffer, before);
  EXPECT_GT(nubrixFn()(1, image, 3, rowBytes, w, h, 40, 1, 4, 0), 0);
  std::size_t changedOutside = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const std::size_t k = i - guard;
    const bool inside = i >= guard && k / (rowBytes / 2) < static_cast<std::size_t>(h) && k % (rowBytes / 2) < 3u * w;
    if (!inside && buffer[i] != before[i]) ++changedOutside;
    EXPECT_TRUE(!inside || buffer[i] <= 32768) << i;
  }
  EXPECT_EQ(changedOutside, 0u);

  // Every re-compression failing leaves the image exactly as it was.
  const std::vector<unsigned short> kept = buffer;
  imaging::injectJpegFailures(imaging::JpegStage::encode, -1);
  EXPECT_EQ(ovNubrix(1, image, 3, rowBytes, w, h, 40, 1, 4, 0), 0);
  imaging::injectJpegFailures(imaging::JpegStage::encode, 0);
  EXPECT_EQ(buffer, kept);
}

}  // namespace
