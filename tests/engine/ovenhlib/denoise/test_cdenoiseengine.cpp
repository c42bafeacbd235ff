#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "nlfixtures.h"
#include "ovenhlib/bilateral/BilateralFilter.h"
#include "ovenhlib/denoise/CDenoiseEngine.h"
#include "ovenhlib/denoise/DeblurLR.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/wavelets/CDTDWT2d.h"
#include "ovutils/filters/colourtwist.h"
#include "photo.h"

namespace {

using nltest::Plane;

// Controls in run's order after the planes.
struct Controls {
  float gainFloor = 0, nlStrength = 0, sharpness = 0, rampRatio = 0, levelFactor = 0, deblurAmount = 0,
        lumaSmoothing = 0, lumaThresholdAmount = 0, chroma1ThresholdAmount = 0, chroma2ThresholdAmount = 0, spare = 0,
        chromaSmoothing = 0;
};

Controls highQuality(float nt) { return {0.1f, 1.25f * nt, 0.65f, 3.0f, 1.5f, 0, 0, 0.2f, 0, 0, 0.65f, 0}; }
Controls fast(float nt) { return {0.1f, 0, 0.65f, 3.0f, 1.5f, 0, nt, 0.2f, 0, 0, 0.65f, nt}; }

int run(CDenoiseEngine& e, GIMG<float>* const planes[3], const Controls& c) {
  return e.run(planes, c.gainFloor, c.nlStrength, c.sharpness, c.rampRatio, c.levelFactor, c.deblurAmount,
               c.lumaSmoothing, c.lumaThresholdAmount, c.chroma1ThresholdAmount, c.chroma2ThresholdAmount, c.spare,
               c.chromaSmoothing);
}

// The engine of the filter export (mode 1, no refine pass) on a quiet profile: blocks of 12,
// search window 32. Planning its transforms is slow, so every test shares it.
CDenoiseEngine& exportEngine() {
  static CDenoiseEngine* e = [] {
    auto* engine = new CDenoiseEngine();
    engine->setup(NoiseProfile{0.3f, 0.04f, 0, 0.3f, 0.014f, 0}, true, false);
    return engine;
  }();
  return *e;
}

// A tile of three planes: a scene for the luma, smooth colour for the chroma, each with
// its own Gaussian noise.
struct Tile {
  Plane clean[3];
  Plane p[3];
  GIMG<float>* planes[3];
  Tile(int w, int h, float sigma, unsigned seed) {
    clean[0] = nltest::cleanScene(w, h);
    clean[1] = nltest::makePlane(w, h, [&](int x, int y) { return 0.05 * std::sin(0.05 * x) + 0.02 * y / h; });
    clean[2] = nltest::makePlane(w, h, [&](int x, int y) { return -0.04 + 0.06 * x / w - 0.03 * std::cos(0.07 * y); });
    for (int i = 0; i < 3; ++i) {
      p[i] = nltest::noisyCopy(*clean[i], i == 0 ? sigma : 0.5f * sigma, seed + i);
      planes[i] = p[i].get();
    }
  }
  std::vector<float> samples(int i) const { return nltest::samples(*p[i]); }
};

Plane copyOf(const GIMG<float>& src) {
  return nltest::makePlane(src.width, src.height, [&](int x, int y) { return src.row(y)[x]; });
}

void bilateralReference(GIMG<float>& plane, int spatial, float range) {
  const std::vector<float> v = nltest::samples(plane);
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  BilateralFilter f;
  ASSERT_EQ(f.init(plane.width, plane.height, *lo, *hi, spatial, std::max((*hi - *lo) / 240.0f, range), 0), 0);
  ASSERT_EQ(f.run(plane, plane, 0.0f), 0);
}

TEST(DenoiseEngine, SetupChoosesTheBlockGeometryByNoiseLevel) {
  // x = sigmaFine when levelFine is above 0.5, else 0.5 sigmaFine / levelFine.
  struct Case {
    float levelFine, sigmaFine;
    bool mode, refine;
    int maxStack, blockSize, step, searchSize;
  } cases[] = {
      {0.3f, 0.04f, true, false, 8, 12, 7, 32},                                               // x = 0.0667
      {0.8f, 0.2f, true, false, 12, 16, 9, 48},   {0.8f, 0.16f, true, false, 12, 16, 9, 48},  // just above 40/255
      {0.8f, 0.1f, false, false, 8, 8, 4, 32},    {0.8f, 0.13f, true, true, 12, 12, 6, 48},
      {0.8f, 0.18f, false, false, 12, 16, 8, 48}, {0.8f, 0.1f, false, true, 12, 8, 3, 48},
      {0.8f, 0.17f, false, true, 16, 12, 5, 64},  {0.8f, 0.5f, false, true, 16, 16, 7, 64},
      {0.8f, NAN, true, false, 12, 16, 9, 48},  // not a number: the last choice of its row
      {0.0f, 0.0f, false, false, 12, 16, 8, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levelFine << " " << c.sigmaFine << " " << c.mode << c.refine);
    const NoiseProfile p{c.levelFine, c.sigmaFine, 0.25f, 0.4f, 0.01f, 0.5f};
    const DenoiseMatchGeometry g = CDenoiseEngine::matchGeometry(p, c.mode, c.refine);
    EXPECT_EQ(g.maxStack, c.maxStack);
    EXPECT_EQ(g.blockSize, c.blockSize);
    EXPECT_EQ(g.step, c.step);
    EXPECT_EQ(g.searchSize, c.searchSize);
  }

  // Setup takes the geometry; the block-matching denoiser is made from it when first needed.
  CDenoiseEngine fresh;
  fresh.setup(NoiseProfile{0.3f, 0.04f, 0, 0.3f, 0.014f, 0}, true, false);
  EXPECT_EQ(fresh.nlDenoiser, nullptr) << "no transform plans before a pass needs them";
  CDenoiseEngine& e = exportEngine();
  EXPECT_EQ(e.maxStack, 8);
  EXPECT_EQ(e.blockSize, 12);
  EXPECT_EQ(e.step, 7);
  EXPECT_EQ(e.searchSize, 32);
  const CNLImDnCn& nl = e.matchDenoiser();
  EXPECT_EQ(&nl, &e.matchDenoiser()) << "made once";
  EXPECT_EQ(nl.blockWidth, 12);
  EXPECT_EQ(nl.stepX, 7);
  EXPECT_EQ(nl.stepY, 7);
  EXPECT_EQ(nl.searchWidth, 32);
  EXPECT_EQ(nl.maxStackRequested, 8);
  EXPECT_TRUE(e.mode);
  EXPECT_FALSE(e.refine);
  EXPECT_EQ(e.profile.sigmaCoarse, 0.014f);
}

TEST(DenoiseEngine, PassSettingsFollowTheControls) {
  struct Bilateral {
    DenoiseBilateralSettings got;
    int spatial;
    float range;
  } bilateral[] = {
      {CDenoiseEngine::lumaBilateral(1.0f, true, 0.04f), 16, 0.06f},
      {CDenoiseEngine::lumaBilateral(0.5f, true, 0.04f), 12, 0.005f},
      {CDenoiseEngine::lumaBilateral(1.0f, false, 0.04f), 10, 0.03f},
      {CDenoiseEngine::lumaBilateral(0.2f, false, 0.04f), 6, 0.006f},
      {CDenoiseEngine::chromaBilateral(1.0f, true, 0.02f), 18, 0.06f},
      {CDenoiseEngine::chromaBilateral(0.75f, true, 0.02f), 16, 0.0075f + 0.01f * (0.5f + 0.5f)},
      {CDenoiseEngine::chromaBilateral(1.0f, false, 0.02f), 12, 0.025f},
  };
  for (const Bilateral& b : bilateral) {
    EXPECT_EQ(b.got.spatialSampling, b.spatial);
    EXPECT_NEAR(b.got.range, b.range, 1e-7f);
  }

  EXPECT_EQ(CDenoiseEngine::chromaThreshold(1.0f, 14.0f, 1.25f, 0.04f), 0.0f);
  EXPECT_EQ(CDenoiseEngine::chromaThreshold(0.0009f, 14.0f, 1.25f, 0.04f), 1.0f);
  EXPECT_NEAR(CDenoiseEngine::chromaThreshold(0.0625f, 14.0f, 1.25f, 0.04f), 0.5f * 14 * 1.25f * 0.04f, 1e-6f);
  EXPECT_NEAR(CDenoiseEngine::chromaThreshold(0.0625f, 8.0f, 1.25f, 0.04f), 0.5f * 8 * 1.25f * 0.04f, 1e-6f);

  EXPECT_EQ(CDenoiseEngine::chromaGainLevel(0.2f), 0.5f);
  EXPECT_FLOAT_EQ(CDenoiseEngine::chromaGainLevel(0.65f), 0.8125f);
  EXPECT_FLOAT_EQ(CDenoiseEngine::chromaGainLevel(1.2f), 1.32f);

  // Coarse pass trunc(0.5 + s), fine and refine passes trunc(0.5 + 2 s), within 1..3.
  EXPECT_EQ(CDenoiseEngine::exclusionRadius(0.65f), 1);
  EXPECT_EQ(CDenoiseEngine::exclusionRadius(2 * 0.65f), 1);
  EXPECT_EQ(CDenoiseEngine::exclusionRadius(2 * 1.2f), 2);
  EXPECT_EQ(CDenoiseEngine::exclusionRadius(9.0f), 3);
  EXPECT_EQ(CDenoiseEngine::exclusionRadius(-2.0f), 1);
  EXPECT_EQ(CDenoiseEngine::exclusionRadius(NAN), 1);
}

TEST(DenoiseEngine, RefusedRunsChangeNothing) {
  CDenoiseEngine& e = exportEngine();
  const Controls c = highQuality(1.0f);

  Tile narrow(31, 100, 0.05f, 1);  // narrower than the search window of 32
  std::vector<float> narrowBefore[3];
  for (int i = 0; i < 3; ++i) narrowBefore[i] = narrow.samples(i);
  EXPECT_EQ(run(e, narrow.planes, c), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(narrow.samples(i), narrowBefore[i]);

  Tile tile(64, 64, 0.05f, 2);
  std::vector<float> before[3];
  for (int i = 0; i < 3; ++i) before[i] = tile.samples(i);
  Plane small = nltest::makePlane(63, 64, [](int, int) { return 0.0; });
  GIMG<float>* mismatched[3] = {tile.planes[0], tile.planes[1], small.get()};
  EXPECT_EQ(run(e, mismatched, c), 4);
  GIMG<float>* missing[3] = {tile.planes[0], nullptr, tile.planes[2]};
  EXPECT_EQ(run(e, missing, c), 4);
  CDenoiseEngine notSetUp;
  EXPECT_EQ(run(notSetUp, tile.planes, fast(1.0f)), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tile.samples(i), before[i]);
}

TEST(DenoiseEngine, ControlsAtTheirThresholdsLeaveThePlanes) {
  Tile tile(48, 40, 0.05f, 3);
  std::vector<float> before[3];
  for (int i = 0; i < 3; ++i) before[i] = tile.samples(i);
  CDenoiseEngine& e = exportEngine();
  EXPECT_EQ(run(e, tile.planes, Controls{}), 0);
  Controls atThresholds = fast(0.001f);
  atThresholds.nlStrength = 0.009f;
  atThresholds.deblurAmount = 0.01f;
  EXPECT_EQ(run(e, tile.planes, atThresholds), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tile.samples(i), before[i]);
  EXPECT_EQ(e.lastStrength, 0.009f);
}

TEST(DenoiseEngine, FastPathIsABilateralPassPerPlaneWithProfileRanges) {
  Tile tile(80, 56, 0.05f, 4);
  Plane ref[3];
  for (int i = 0; i < 3; ++i) ref[i] = copyOf(*tile.p[i]);
  const NoiseProfile& prof = exportEngine().profile;
  bilateralReference(*ref[0], 10, 0.75f * prof.sigmaFine);           // luma 1.0
  bilateralReference(*ref[1], 10, 1.25f * 0.5f * prof.sigmaCoarse);  // chroma 0.5, each plane its own span
  bilateralReference(*ref[2], 10, 1.25f * 0.5f * prof.sigmaCoarse);
  Controls c = fast(1.0f);
  c.chromaSmoothing = 0.5f;
  ASSERT_EQ(run(exportEngine(), tile.planes, c), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tile.samples(i), nltest::samples(*ref[i])) << "plane " << i;
}

TEST(DenoiseEngine, DeblurSharpensTheLumaAlone) {
  Tile tile(64, 48, 0.01f, 5);
  Plane ref = copyOf(*tile.p[0]);
  Plane out = copyOf(*tile.p[0]);
  DeblurLR lr;  // deblurAmount 0.3: sigma 0.5, 5 iterations
  ASSERT_EQ(lr.Setup(0.5f, 5, -1.0f), 0);
  EXPECT_EQ(lr.kernelSize, 3);
  ASSERT_EQ(lr.run(*ref, *out), 0);
  const std::vector<float> c1 = tile.samples(1), c2 = tile.samples(2);
  Controls c{};
  c.deblurAmount = 0.3f;
  ASSERT_EQ(run(exportEngine(), tile.planes, c), 0);
  EXPECT_EQ(tile.samples(0), nltest::samples(*out));
  EXPECT_NE(tile.samples(0), nltest::samples(*ref));
  EXPECT_EQ(tile.samples(1), c1);
  EXPECT_EQ(tile.samples(2), c2);
}

// Tiles of odd size inside larger images: the region alone is read and written.
TEST(DenoiseEngine, HighQualityPathCutsNoiseInsideTheRegion) {
  CDenoiseEngine refining;
  refining.setup(NoiseProfile{0.8f, 0.05f, 0, 0.8f, 0.02f, 0}, false, true);  // blocks of 8, search 48
  // The spectral emphasis of a higher sharpness spares fine detail and so keeps more noise.
  struct Case {
    CDenoiseEngine* engine;
    int w, h;
    float sharpness;
    double lumaKept, chromaKept;  // most of the noise left, as a share of the noise before
  } cases[] = {{&exportEngine(), 75, 61, 0.0f, 0.6, 0.6},
               {&refining, 66, 53, 0.0f, 0.5, 0.5},
               {&exportEngine(), 75, 61, 0.65f, 0.95, 0.95}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.engine->refine ? "refine " : "export ") << k.sharpness);
    constexpr int margin = 5;
    Tile big(k.w + 2 * margin, k.h + 2 * margin, 0.05f, 6);
    std::vector<float> outside[3];
    for (int i = 0; i < 3; ++i) {
      big.p[i]->shiftRoi(margin, margin);
      big.p[i]->roiWidth = k.w;
      big.p[i]->roiHeight = k.h;
      for (int y = 0; y < big.p[i]->height; ++y)
        for (int x = 0; x < big.p[i]->width; ++x)
          if (x < margin || y < margin || x >= margin + k.w || y >= margin + k.h)
            outside[i].push_back(big.p[i]->row(y)[x]);
      big.clean[i]->shiftRoi(margin, margin);
      big.clean[i]->roiWidth = k.w;
      big.clean[i]->roiHeight = k.h;
    }
    double before[3];
    for (int i = 0; i < 3; ++i) before[i] = nltest::rmsDiff(*big.p[i], *big.clean[i]);
    Controls c = highQuality(1.0f);
    c.sharpness = k.sharpness;
    ASSERT_EQ(run(*k.engine, big.planes, c), 0);
    EXPECT_LT(nltest::rmsDiff(*big.p[0], *big.clean[0]), k.lumaKept * before[0]);
    for (int i = 1; i < 3; ++i) EXPECT_LT(nltest::rmsDiff(*big.p[i], *big.clean[i]), k.chromaKept * before[i]) << i;
    for (int i = 0; i < 3; ++i) {
      std::vector<float> now;
      for (int y = 0; y < big.p[i]->height; ++y)
        for (int x = 0; x < big.p[i]->width; ++x)
          if (x < margin || y < margin || x >= margin + k.w || y >= margin + k.h) now.push_back(big.p[i]->row(y)[x]);
      EXPECT_EQ(now, outside[i]) << "plane " << i;
    }
    EXPECT_FLOAT_EQ(k.engine->lastStrength, 1.25f);
  }
}

// The wavelet chroma pass of the high-quality path on a noisy photograph, against the pass
// worked out here from its own numbers.

constexpr int kW = 96, kH = 72;  // above the search window of 32 that the profile below chooses
constexpr float kNoiseLevels = 25;

// The profile the noise estimate writes for noise of 25 levels: {level, 1.4 s, 0, level, 0.35 (1.4 s), 0}.
constexpr float kNoiseSigmaFine = 1.4f * kNoiseLevels / 255;
const NoiseProfile kProfile{0.45f, kNoiseSigmaFine, 0, 0.45f, 0.35f * kNoiseSigmaFine, 0};

// The astronaut's mission patch on the orange suit (coloured edges, lettering and flat
// colour) in the engine's luma-chroma planes, with seeded noise of 25 levels on each channel.
struct NoisyPatch {
  static constexpr int kX = 120, kY = 330;
  Plane p[3];
  GIMG<float>* planes[3] = {};
  bool loaded = false;

  explicit NoisyPatch(unsigned seed) {
    const Photo photo = loadPhoto("astronaut.png");
    if (photo.width == 0) return;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, kNoiseLevels);
    for (int c = 0; c < 3; ++c) p[c] = std::make_unique<GIMG<float>>(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const double v = photo.rgb[(static_cast<std::size_t>(kY + y) * photo.width + kX + x) * 3 + c];
          p[c]->row(y)[x] = static_cast<float>(std::clamp(v + noise(rng), 0.0, 255.0) / 255.0);
        }
    for (int c = 0; c < 3; ++c) planes[c] = p[c].get();
    loaded = rgbToLumaChroma(planes, true) == 1;
  }
};

// Controls of run that the cases vary; the rest are the stage-one block step's.
struct ChromaCase {
  float nlStrength, sharpness, lumaThresholdAmount, chroma1ThresholdAmount, chroma2ThresholdAmount, lumaSmoothing;
};

// The pass's thresholds and gain levels from the controls and the profile's fine sigma.
struct PassSettings {
  double luma, chroma[2], chromaGainLevel, lumaGainLevel;

  PassSettings(const ChromaCase& k, double sigmaFine) {
    luma = 0.05 * k.lumaThresholdAmount + 0.00001;
    const auto own = [&](double amount, double factor) {
      return amount < 0.001 ? 1.0 : std::max(0.0, (1 - std::pow(amount, 0.25)) * factor * k.nlStrength * sigmaFine);
    };
    chroma[0] = own(k.chroma1ThresholdAmount, 14);
    chroma[1] = own(k.chroma2ThresholdAmount, 8);
    const double s = k.sharpness;
    chromaGainLevel = s < 0.3 ? 0.5 : s < 0.75 ? 1.25 * s : 1.1 * s;
    lumaGainLevel = s;
  }
};

// A six-level dual-tree transform of a plane.
struct Transform {
  CDTDWT2d t{ImSize(kW, kH), 6};
  explicit Transform(const GIMG<float>& plane) {
    EXPECT_EQ(t.image->copyIn(plane.roi, plane.step, ImSize(plane.roiWidth, plane.roiHeight)), 0);
    EXPECT_EQ(t.forward(), 0);
  }
  double magnitude(int level, int o, int x, int y) const {
    return std::hypot(static_cast<double>(t.subband(level, o, true)->roiRow(y)[x]),
                      static_cast<double>(t.subband(level, o, false)->roiRow(y)[x]));
  }
};

// The chroma pass in double precision, sample by sample: in every oriented subband of levels
// 0..5 the share of the luma's magnitude that survived its pass, R = (|after| - tY) /
// (|before| + 1e-15), with tY = TY / norm * gain(lumaGainLevel); at level 0 each chroma
// coefficient is scaled by R within [0, 1.3]; from level 1 by the larger of R and its own gain
// (|C| - t) / (2.5 t), t = Tc / norm * gain(chromaGainLevel), within [0, cap]. The coarsest
// low-pass bands are not touched.
void referenceChromaPass(const GIMG<float>& lumaBefore, const GIMG<float>& lumaAfter, GIMG<float>* const chroma[2],
                         const PassSettings& s) {
  constexpr double norm[6] = {1.6085, 1.5959, 1.5962, 1.5959, 1.5944, 1.5964};
  constexpr double cap[6] = {1.3, 1.1, 1.05, 1.0, 1.0, 1.0};
  float gainY[6], gainC[6];
  CDTDWT2d::subbandNoiseGain(static_cast<float>(s.lumaGainLevel), gainY);
  CDTDWT2d::subbandNoiseGain(static_cast<float>(s.chromaGainLevel), gainC);
  const Transform before(lumaBefore), after(lumaAfter);
  for (int c = 0; c < 2; ++c) {
    Transform plane(*chroma[c]);
    for (int level = 0; level < 6; ++level) {
      const double tY = s.luma / norm[level] * gainY[level];
      const double t = s.chroma[c] / norm[level] * gainC[level];
      for (int o = 0; o < 6; ++o) {
        GIMG<float>& re = *plane.t.subband(level, o, true);
        GIMG<float>& im = *plane.t.subband(level, o, false);
        for (int y = 0; y < re.roiHeight; ++y)
          for (int x = 0; x < re.roiWidth; ++x) {
            const double r = (after.magnitude(level, o, x, y) - tY) / (before.magnitude(level, o, x, y) + 1e-15);
            double g = r;
            if (level > 0) g = std::max(r, (plane.magnitude(level, o, x, y) - t) / (2.5 * t + 1e-15));
            g = std::clamp(g, 0.0, cap[level]);
            re.roiRow(y)[x] = static_cast<float>(re.roiRow(y)[x] * g);
            im.roiRow(y)[x] = static_cast<float>(im.roiRow(y)[x] * g);
          }
      }
    }
    ASSERT_EQ(plane.t.inverse(false), 0);
    plane.t.image->copyOut(chroma[c]->roi, chroma[c]->step, ImSize(chroma[c]->roiWidth, chroma[c]->roiHeight));
  }
}

double worstDifference(const GIMG<float>& a, const GIMG<float>& b) {
  double worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      worst = std::max(worst, std::fabs(static_cast<double>(a.row(y)[x]) - b.row(y)[x]));
  return worst;
}

// The chroma the engine returns is the pass applied to the noisy chroma, steered by the noisy
// luma and the luma the engine returns (the non-local means, then its bilateral smoothing).
// The engine shrinks in single precision and the reference in double, on the same transform
// coefficients: they agree within about 1e-7. The bound of 1e-6 (a fifteenth of a 16-bit
// level) leaves room for that and still sees the 1e-5 floor of the luma threshold, whose loss
// moves samples by some 6e-5; a wrong threshold, factor, gain level or luma plane moves them by
// 1e-3 and more.
TEST(DenoiseEngine, ChromaPassOnAPhotographFollowsItsThresholds) {
  const ChromaCase cases[] = {
      {1.25f, 0.65f, 0.2f, 0.0f, 0.0f, 0.0f},  // the stage-one block step's controls at full strength
      {0.8f, 1.0f, 0.6f, 0.3f, 0.5f, 0.0f},    // chroma thresholds of their own
      {1.5f, 0.2f, 0.0f, 0.05f, 0.9f, 0.5f},   // the smallest luma threshold, after the luma smoothing
  };
  CDenoiseEngine engine;
  engine.setup(kProfile, true, false);
  ASSERT_EQ(engine.searchSize, 32);
  unsigned seed = 50;
  for (const ChromaCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "nl " << k.nlStrength << " sharpness " << k.sharpness << " luma "
                                    << k.lumaThresholdAmount << " chroma " << k.chroma1ThresholdAmount << "/"
                                    << k.chroma2ThresholdAmount << " smoothing " << k.lumaSmoothing);
    NoisyPatch patch(seed++);
    ASSERT_TRUE(patch.loaded) << "python3-skimage's astronaut.png is missing";
    const Plane lumaBefore = copyOf(*patch.p[0]);
    const Plane noisy[2] = {copyOf(*patch.p[1]), copyOf(*patch.p[2])};
    ASSERT_EQ(engine.run(patch.planes, 0.1f, k.nlStrength, k.sharpness, 3.0f, 1.5f, 0.0f, k.lumaSmoothing,
                         k.lumaThresholdAmount, k.chroma1ThresholdAmount, k.chroma2ThresholdAmount, 0.65f, 0.0f),
              0);
    Plane want[2] = {copyOf(*noisy[0]), copyOf(*noisy[1])};
    GIMG<float>* const chroma[2] = {want[0].get(), want[1].get()};
    referenceChromaPass(*lumaBefore, *patch.p[0], chroma, PassSettings(k, kProfile.sigmaFine));
    for (int c = 0; c < 2; ++c) {
      EXPECT_LT(worstDifference(*want[c], *patch.p[1 + c]), 1e-6) << "chroma " << c + 1;
      EXPECT_GT(worstDifference(*want[c], *noisy[c]), 0.01) << "chroma " << c + 1 << " barely moved";
    }
  }
}

TEST(DenoiseEngine, AllocationFailuresRaiseAndReleaseEverything) {
  CDenoiseEngine& e = exportEngine();
  Controls c = highQuality(1.0f);
  c.lumaSmoothing = c.chromaSmoothing = 0.5f;
  c.deblurAmount = 0.3f;
  bool completed = false;
  for (int after = 0; after < 4000 && !completed; after += after < 8 ? 1 : 173) {
    Tile tile(64, 64, 0.05f, 7);
    imaging::injectAllocFailures(-1, after);
    try {
      completed = run(e, tile.planes, c) == 0;
      imaging::injectAllocFailures(0);
    } catch (int code) {
      imaging::injectAllocFailures(0);
      EXPECT_TRUE(code == 1 || code == 102 || code == 107 || code == 108 || code == 115 || code == 116) << code;
    } catch (const MemoryException&) {
      imaging::injectAllocFailures(0);
    }
  }
  EXPECT_TRUE(completed);
  Tile tile(64, 64, 0.05f, 8);
  EXPECT_EQ(run(e, tile.planes, c), 0) << "the engine stays usable";
}

TEST(DenoiseEngine, NoiseEstimateReadsTheRegionOnly) {
  Plane clean = nltest::cleanScene(70, 60);
  Plane noisy = nltest::noisyCopy(*clean, 0.03f, 9);
  Plane framed = nltest::makePlane(80, 70, [&](int x, int y) {
    return x >= 4 && y >= 6 && x < 74 && y < 66 ? noisy->row(y - 6)[x - 4] : ((x + y) % 2 ? 1.0 : 0.0);
  });
  framed->shiftRoi(4, 6);
  framed->roiWidth = 70;
  framed->roiHeight = 60;
  float got[2] = {-1, -1}, want[2] = {-2, -2};
  EXPECT_EQ(CDenoiseEngine::estimateNoiseWithRatio(*framed, got), 1);
  NoiseEstbyMedf est;
  ASSERT_EQ(est.estimate(noisy.get(), want), 1);
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
  EXPECT_GT(got[0], 0.0f);
}

}  // namespace
