/*
 * Drives the denoise context, the three-plane call, the tiled 8-bit call and the diagnostic views
 * with synthetic input, and compares the results with values worked out in the tests. A handle
 * starts null and goes by address into the create, plane or tiled calls, which can fill it, keep
 * it or replace what it holds; ContextHandle frees the last record when the scope ends. The plane
 * and view calls work in place and the tiled call writes into a prefilled destination, so the
 * tests copy the data first and compare afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imagecheck.h"
#include "nlfixtures.h"
#include "ovenhlib/denoise/DenoiseTiled.h"

namespace {

using imagecheck::saturateRound;

using nltest::Plane;

// The reuse test copies this profile and moves sigmaCoarse alone, so a replacement there can only
// come from that one difference.
const NoiseProfile kQuiet{0.3f, 0.04f, 0, 0.3f, 0.014f, 0};

struct ContextHandle {
  DenoiseContext* c = nullptr;
  // Destructors are noexcept by default, and an exception from the free call would then end the
  // whole run; noexcept(false) lets it reach the test framework.
  ~ContextHandle() noexcept(false) { freeDenoiseContext(c); }
};

TEST(DenoiseContext, SettingCodesPickTheEngineSetUp) {
  const struct {
    int code;
    bool mode, refine;
  } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}, {7, false, true}};
  for (const auto& k : cases) {
    // A new handle for each code, so that every engine is built from nothing and none is carried
    // over from the case before.
    ContextHandle h;
    ASSERT_EQ(createDenoiseContext(k.code, &kQuiet, 1, &h.c), 1);
    ASSERT_NE(h.c, nullptr);
    EXPECT_EQ(h.c->magic, kDenoiseContextMagic);
    EXPECT_EQ(h.c->settingCode, k.code);
    ASSERT_NE(h.c->engine, nullptr);
    EXPECT_EQ(h.c->engine->mode, k.mode) << k.code;
    EXPECT_EQ(h.c->engine->refine, k.refine) << k.code;
    EXPECT_GT(h.c->engine->searchSize, 0) << "set up";
  }
}

TEST(DenoiseContext, ReusedWithinAMillionthAndReplacedBeyond) {
  ContextHandle h;
  ASSERT_EQ(createDenoiseContext(1, &kQuiet, 1, &h.c), 1);
  DenoiseContext* first = h.c;
  CDenoiseEngine* engine = h.c->engine;
  NoiseProfile near = kQuiet;
  // Half a millionth, inside the tolerance. The profile's values are at most 0.3, where floats lie
  // about 3e-8 apart, so the shift survives the addition and the profiles really differ.
  near.sigmaCoarse += 0.0000005f;
  ASSERT_EQ(createDenoiseContext(1, &near, 1, &h.c), 1);
  EXPECT_EQ(h.c, first);
  EXPECT_EQ(h.c->engine, engine);

  NoiseProfile far = kQuiet;
  // Ten times the tolerance. The checks below read the stored profile and not the addresses,
  // because a new record may be allocated where the old one was.
  far.sigmaCoarse += 0.00001f;
  ASSERT_EQ(createDenoiseContext(1, &far, 1, &h.c), 1);
  EXPECT_EQ(h.c->profile.sigmaCoarse, far.sigmaCoarse);
  EXPECT_EQ(h.c->engine->profile.sigmaCoarse, far.sigmaCoarse);
  ASSERT_EQ(createDenoiseContext(0, &far, 1, &h.c), 1);  // another setting code replaces it too
  EXPECT_EQ(h.c->settingCode, 0);
  EXPECT_TRUE(h.c->engine->mode);
}

TEST(DenoiseContext, RecordsWithoutTheMagicAndKindZero) {
  // The record lives on the stack, so both calls have to turn it away by its magic before they
  // free or replace anything.
  DenoiseContext forged{0x1234, 1, 1, kQuiet, nullptr};
  DenoiseContext* handle = &forged;
  EXPECT_EQ(createDenoiseContext(1, &kQuiet, 1, &handle), -3);
  EXPECT_EQ(handle, &forged);
  EXPECT_EQ(freeDenoiseContext(&forged), -3);
  EXPECT_EQ(freeDenoiseContext(nullptr), 1);

  // Kind 0 is answered with -3 and yet leaves a new record in the handle, so a caller has to free
  // the handle even after this error.
  DenoiseContext* empty = nullptr;
  EXPECT_EQ(createDenoiseContext(1, &kQuiet, 0, &empty), -3);
  ASSERT_NE(empty, nullptr);  // a record without an object, freed alone
  EXPECT_EQ(empty->kind, 0);
  EXPECT_EQ(empty->engine, nullptr);
  EXPECT_EQ(freeDenoiseContext(empty), 1);
  EXPECT_EQ(createDenoiseContext(1, nullptr, 1, &empty), -3);
}

// Three RGB planes of a smooth colour scene.
struct Rgb {
  Plane p[3];
  // Borrowed pointers in the form the plane call takes; p owns the planes and must outlive them.
  GIMG<float>* planes[3];
  explicit Rgb(int w, int h) {
    p[0] = nltest::cleanScene(w, h);
    // Stays between 0.1 and 0.7, as the sine's swing of 0.3 grows from nothing at the top row to
    // almost its full size at the bottom.
    p[1] = nltest::makePlane(w, h, [&](int x, int y) { return 0.4 + 0.3 * std::sin(0.03 * x) * y / h; });
    p[2] = nltest::makePlane(w, h, [&](int x, int) { return 0.2 + 0.5 * x / w; });
    for (int i = 0; i < 3; ++i) planes[i] = p[i].get();
  }
  std::vector<float> samples(int i) const { return nltest::samples(*p[i]); }
};

// Holds the other settings fixed, so that the tests differ only in the strength, the grain and the
// handle they pass.
int planesCall(GIMG<float>* const planes[3], DenoiseContext** h, float nlStrength, float grain, int median = 0) {
  return denoisePlanesCtx(planes, &kQuiet, nlStrength, 1.0f, 0.65f, 0, median, 0.2f, 1.0f, 0, 0, grain, 0.1f, h, 1);
}

TEST(DenoisePlanes, WithoutTheEngineOnlyTheTwistAndGrainApply) {
  Rgb img(64, 48);
  std::vector<float> before[3];
  for (int i = 0; i < 3; ++i) before[i] = img.samples(i);
  ContextHandle h;
  ASSERT_EQ(planesCall(img.planes, &h.c, 0.0001f, 0), 1);
  EXPECT_EQ(h.c, nullptr) << "no engine step, no context";
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> now = img.samples(i);
    // The planes have been twisted and twisted back in float, so they agree within 3e-4 and not
    // bit for bit.
    for (std::size_t k = 0; k < now.size(); ++k) ASSERT_NEAR(now[k], before[i][k], 3e-4f);
  }

  // Grain goes into the luma alone, which the inverse twist adds to every channel alike.
  ASSERT_EQ(planesCall(img.planes, &h.c, 0.0001f, 2.0f), 1);
  const std::vector<float> r = img.samples(0), g = img.samples(1);
  double s2 = 0, drift = 0;
  // s2 gathers the squared change of red, and drift keeps the largest gap between the changes of
  // red and green at one pixel. Grain added to the channels separately would give a large drift
  // with the same rms.
  for (std::size_t k = 0; k < r.size(); ++k) {
    const double dr = r[k] - before[0][k], dg = g[k] - before[1][k];
    s2 += dr * dr;
    drift = std::max(drift, std::fabs(dr - dg));
  }
  // Grain 2 has to appear as an rms of 0.05, measured over 64 * 48 = 3072 samples with a tenth
  // allowed either way.
  EXPECT_NEAR(std::sqrt(s2 / r.size()), 0.05, 0.005);
  EXPECT_LT(drift, 1e-3);
}

TEST(DenoisePlanes, RefusedCallsLeaveThePlanesAsRgb) {
  Rgb img(64, 48);
  std::vector<float> before[3];
  for (int i = 0; i < 3; ++i) before[i] = img.samples(i);
  DenoiseContext forged{0, 1, 1, kQuiet, nullptr};
  DenoiseContext* bad = &forged;
  EXPECT_EQ(planesCall(img.planes, &bad, 1.0f, 0), -3);
  EXPECT_EQ(planesCall(img.planes, nullptr, 1.0f, 0), -3);
  Plane small = nltest::makePlane(63, 48, [](int, int) { return 0.5; });
  GIMG<float>* mixed[3] = {img.planes[0], img.planes[1], small.get()};
  ContextHandle h;
  EXPECT_EQ(planesCall(mixed, &h.c, 1.0f, 0), -3);
  // Compared exactly, unlike the round trip above with its 3e-4: planes that had been twisted and
  // restored need not match to the last bit.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(img.samples(i), before[i]);
}

// An 8-bit RGB host image with noise, written into a separate destination.
struct HostImage {
  int w, h, stride;
  std::vector<unsigned char> clean, src, dst;
  // Five spare bytes end each row, so code that took 3 * w for the stride would drift by five
  // bytes a row and fail the comparison.
  HostImage(int w_, int h_) : w(w_), h(h_), stride(3 * w_ + 5) {
    clean.assign(stride * h, 0);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0, 12);
    // The largest value stays below 60 + 80 + 80 + 30 = 250, so the cast to a byte cannot wrap.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          clean[y * stride + 3 * x + c] = static_cast<unsigned char>(60 + 40 * c + 80.0 * x / w + (y > h / 2 ? 30 : 0));
    src = clean;
    // The noise is clamped before the cast, since converting a float outside 0..255 to a byte is
    // undefined. The spare bytes get no noise.
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < 3 * w; ++k)
        src[y * stride + k] = static_cast<unsigned char>(std::clamp(src[y * stride + k] + noise(rng), 0.0f, 255.0f));
    // A constant fill, so that a destination nobody wrote to can be recognised.
    dst.assign(stride * h, 7);
  }
  // The descriptor points into src and dst, so this object has to outlive it and the vectors must
  // not be resized meanwhile.
  HostImageIO io(OvProgressFn progress, void* user) {
    return HostImageIO{OV_PIX_RGB8, src.data(), stride, dst.data(), stride, w, h, 1, nullptr, nullptr, progress, user};
  }
  // Root mean square distance from the noise-free image, over the 3 * w * h samples without the
  // spare bytes.
  double rms(const std::vector<unsigned char>& a) const {
    double s = 0;
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < 3 * w; ++k) s += std::pow(double(a[y * stride + k]) - clean[y * stride + k], 2);
    return std::sqrt(s / (3.0 * w * h));
  }
};

struct Progress {
  std::vector<int> done;
  // With -1 the callback never stops the run, because call indices start at 0.
  int stopAt = -1;  // call index that answers 0
};

int recordProgress(int done, int total, void* user) {
  auto* p = static_cast<Progress*>(user);
  EXPECT_EQ(total, 10000);
  p->done.push_back(done);
  // The entry has just been pushed, so size - 1 is the index of this call; with stopAt 0 the very
  // first report answers 0 and asks for a stop.
  return static_cast<int>(p->done.size()) - 1 == p->stopAt ? 0 : 1;
}

// The fast path of the engine (nlStrength at most 0.009) keeps the image test quick.
int tiledCall(const HostImageIO& io, DenoiseContext** h) {
  return denoiseTiledCtx(&io, &kQuiet, 0.005f, 1.0f, 0.65f, 0, 0, 0.2f, 1.0f, 0, 0, 0, 0.1f, h);
}

TEST(DenoiseTiled, BlocksReportProgressAndCleanTheImage) {
  HostImage img(1500, 300);  // three blocks across, one down: steps of 3333
  Progress prog;
  HostImageIO io = img.io(recordProgress, &prog);
  ContextHandle h;
  ASSERT_EQ(tiledCall(io, &h.c), 1);
  // 10000 / 3 is cut to 3333 per block, so the last report is 9999 and not the total.
  EXPECT_EQ(prog.done, (std::vector<int>{3333, 6666, 9999}));
  // The source noise is about 12 rms, so the result has to come below roughly 9.6.
  EXPECT_LT(img.rms(img.dst), 0.8 * img.rms(img.src));
  ASSERT_NE(h.c, nullptr);
  EXPECT_EQ(h.c->settingCode, 1);
}

TEST(DenoiseTiled, StopsAndRefusesBeforeWriting) {
  HostImage img(600, 520);
  const std::vector<unsigned char> untouched = img.dst;
  Progress stop;
  stop.stopAt = 0;
  HostImageIO io = img.io(recordProgress, &stop);
  ContextHandle h;
  // A stopped run returns 0, apart from the negative codes of refused calls. One report and an
  // unchanged destination show that the stop takes effect before the first write.
  EXPECT_EQ(tiledCall(io, &h.c), 0);
  EXPECT_EQ(stop.done.size(), 1u);
  EXPECT_EQ(img.dst, untouched);

  DenoiseContext forged{0, 1, 1, kQuiet, nullptr};
  DenoiseContext* bad = &forged;
  Progress none;
  io = img.io(recordProgress, &none);
  EXPECT_EQ(tiledCall(io, &bad), -3);
  // No report at all: the record is refused before the first block is done.
  EXPECT_TRUE(none.done.empty());
  io.format = OV_PIX_GRAY8;
  EXPECT_EQ(tiledCall(io, &h.c), -1);
  EXPECT_EQ(denoiseTiledCtx(nullptr, &kQuiet, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, &h.c), -1);
  EXPECT_EQ(img.dst, untouched);
}

// ---- Diagnostic views -------------------------------------------------------------------

TEST(DiagnosticViews, BrightenScalesByEighthsOfTheGain) {
  // Channel means 100, 60 and 20; level 128: gain 1.28, k = 10, samples times 1.25.
  std::vector<unsigned char> rgb = {98, 58, 18, 102, 62, 22, 99, 61, 21, 101, 59, 19};
  const std::vector<unsigned char> src = rgb;
  // The largest channel mean sets the gain, 128 / 100 = 1.28, and 8 * 1.28 = 10.24 is cut to 10
  // eighths.
  ASSERT_EQ(brightenRgb8u(rgb.data(), 6, 2, 2, 128.0f), 1);
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(rgb[i], saturateRound<unsigned char>(src[i] * 1.25)) << i;
  // Runs on the samples already brightened, whose largest mean is about 125; 50 / 125 is below 1
  // and the image is kept, not darkened.
  ASSERT_EQ(brightenRgb8u(rgb.data(), 6, 2, 2, 50.0f), 1);  // gain below 1: unchanged
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(rgb[i], saturateRound<unsigned char>(src[i] * 1.25));
  EXPECT_EQ(brightenRgb8u(nullptr, 6, 2, 2, 128.0f), 0);
}

TEST(DiagnosticViews, ChromaStretchAboutTheMiddle) {
  std::vector<unsigned char> flat(20, 128);
  EXPECT_EQ(stretchChroma8u(flat.data(), 5, 5, 4, 1), 1);
  // Without excursions g equals the level, so k = 8 * 4 = 32. The offset is 128 - 1024 / 32 = 96
  // and (128 - 96) * 32 / 8 gives 128 again, so the middle stays in place.
  EXPECT_EQ(stretchChroma8u(flat.data(), 5, 5, 4, 4), 1);  // k = 32
  EXPECT_EQ(flat, std::vector<unsigned char>(20, 128));
  EXPECT_EQ(stretchChroma8u(flat.data(), 5, 5, 4, 0), 0);

  // Excursions: above mean 1, below mean 1.5; level 8 gives g = 3.2, k = 25, shift 88.
  std::vector<unsigned char> p = {128, 130, 124, 127, 131, 126, 128, 129, 125, 128, 200, 60};
  std::vector<unsigned char> q = p;
  double up = 0, down = 0;
  for (unsigned char v : p) up += std::max(v - 128, 0), down += std::max(128 - v, 0);
  const double g = 8 / (1 + std::max(up, down) / p.size());
  // The cap of 120 limits the stretch to 15 times. Here both sums are 78 over 12 samples, a mean
  // of 6.5, so g = 8 / 7.5, k = 8 and the offset is 0, and the samples have to come back as they
  // were.
  const int k = std::min(static_cast<int>(8 * g), 120);
  ASSERT_EQ(stretchChroma8u(p.data(), 12, 12, 1, 8), 1);
  for (std::size_t i = 0; i < p.size(); ++i)
    EXPECT_EQ(p[i], saturateRound<unsigned char>(std::max(q[i] - (128 - 1024 / k), 0) * k / 8.0)) << i;

  // The pair shares one factor, measured from the excursions above 128 alone.
  std::vector<unsigned char> a = {128, 140, 128, 128}, b = {100, 128, 128, 132};
  const std::vector<unsigned char> a0 = a, b0 = b;
  ASSERT_EQ(stretchChromaPair8u(a.data(), b.data(), 4, 4, 1, 4), 1);
  const int kp = static_cast<int>(8 * (4 / (1 + 3.0)));  // means 3 and 1: g = 1, no stretch
  EXPECT_EQ(kp, 8);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(b, b0);
  // 1024 / 24 is cut to 42, so 86 is taken off before the factor 3: 140 becomes 54 * 3 = 162, 100
  // becomes 14 * 3 = 42, and 128 lands on 126.
  ASSERT_EQ(stretchChromaPair8u(a.data(), b.data(), 4, 4, 1, 12), 1);  // g = 3, k = 24
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a[i], saturateRound<unsigned char>(std::max(a0[i] - (128 - 1024 / 24), 0) * 3.0));
    EXPECT_EQ(b[i], saturateRound<unsigned char>(std::max(b0[i] - (128 - 1024 / 24), 0) * 3.0));
  }
}

TEST(DiagnosticViews, YCbCrViews) {
  const std::vector<unsigned char> src = {200, 40, 40, 40, 200, 40, 40, 40, 200, 128, 128, 128};
  auto luma = [](const unsigned char* p) {
    return saturateRound<unsigned char>(0.257 * p[0] + 0.504 * p[1] + 0.098 * p[2] + 16);
  };
  // The three chroma coefficients sum to zero, here and in cr, so a grey pixel gives exactly the
  // middle value 128.
  auto cb = [](const unsigned char* p) {
    return saturateRound<unsigned char>(-0.148 * p[0] - 0.291 * p[1] + 0.439 * p[2] + 128);
  };
  auto cr = [](const unsigned char* p) {
    return saturateRound<unsigned char>(0.439 * p[0] - 0.368 * p[1] - 0.071 * p[2] + 128);
  };
  const struct {
    int view;
    // The unary plus turns each captureless lambda into the plain function pointer this field
    // needs.
    unsigned char (*value)(const unsigned char*);
  } greys[] = {{1, +luma}, {3, +cb}, {4, +cr}};
  for (const auto& gv : greys) {
    std::vector<unsigned char> rgb = src;
    ASSERT_EQ(levelYCbCr8u(rgb.data(), 6, 2, 2, gv.view, 1), 1);  // level 1: no stretch
    for (int i = 0; i < 4; ++i) {
      const unsigned char* s = &src[(i / 2) * 6 + (i % 2) * 3];
      const unsigned char* d = &rgb[(i / 2) * 6 + (i % 2) * 3];
      EXPECT_EQ(d[0], gv.value(s)) << gv.view << " " << i;
      EXPECT_EQ(d[1], d[0]);
      EXPECT_EQ(d[2], d[0]);
    }
  }
  // The colour alone: luma 128, back to RGB; a grey pixel stays grey.
  std::vector<unsigned char> rgb = src;
  ASSERT_EQ(levelYCbCr8u(rgb.data(), 6, 2, 2, 2, 1), 1);
  // With luma 128 the first term is 1.164 * (128 - 16) = 130.4; the grey pixel has cr 128, so its
  // second term vanishes and all three channels come to 130.
  EXPECT_EQ(rgb[9], saturateRound<unsigned char>(1.164 * 112 + 1.596 * (cr(&src[9]) - 128.0)));
  EXPECT_EQ(rgb[9], rgb[10]);
  EXPECT_EQ(rgb[10], rgb[11]);
  EXPECT_GT(rgb[0], rgb[1]) << "red stays red";

  rgb = src;
  // Views 5 and -1 lie just outside the numbered views; both are answered with 0 and the image is
  // left alone.
  EXPECT_EQ(levelYCbCr8u(rgb.data(), 6, 2, 2, 5, 4), 0);
  EXPECT_EQ(levelYCbCr8u(rgb.data(), 6, 2, 2, -1, 4), 0);
  EXPECT_EQ(rgb, src);
}

}  // namespace
