/*
 * Checks processToneTile, which edits an RGB image in place, against a double-precision HLS model.
 * A Block keeps the input in double and hands out float images, so one input can feed several runs
 * with different records. expectPipeline takes every input pixel through refRgbToHls, a test's own
 * edit, the clamp and refHlsToRgb, and compares the result with the processed image. Most tests
 * start from NeutralParams and set only the stage they look at, so a difference points to that
 * stage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "hls_reference.h"
#include "ovenhlib/tone/ToneTile.h"
#include "ovenhlib/tone/Unsharpen.h"

namespace {

// A record that changes nothing but what a test sets: the luminance block's own default
// brightness of 1 would bend every lightness.
struct NeutralParams : ToneTileParams {
  NeutralParams() { lumParams.brightness = 0; }
};

// Input pixels in double, kept apart from the images made from them, so the reference never starts
// from rounded or already processed samples.
struct Block {
  int w, h;
  std::vector<double> rgb;  // the input, row-major, three samples a pixel
  // The cast comes first so that the whole product is computed in size_t and not in int.
  Block(int w_, int h_) : w(w_), h(h_), rgb(static_cast<std::size_t>(w_) * h_ * 3) {}
  // Makes a new float image on each call, and the caller owns it; the tests put it straight into a
  // unique_ptr.
  IMG3<float>* image() const {
    auto* img = new IMG3<float>(w, h);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < 3 * w; ++i)
        img->row(y)[i] = static_cast<float>(rgb[(static_cast<std::size_t>(y) * w) * 3 + i]);
    return img;
  }
};

// Random colours, some a little outside 0..1 to show the clamp.
Block randomBlock(int w, int h, unsigned seed, double lo = 0, double hi = 1) {
  Block b(w, h);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  for (double& v : b.rgb) v = u(rng);
  return b;
}

// The expected output: each pixel to HLS, `edit` applied, every channel clamped to 0..1, back.
void expectPipeline(const Block& in, const IMG3<float>& out, const std::function<void(double*)>& edit,
                    double tol = 2e-5) {
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      const double* p = &in.rgb[(static_cast<std::size_t>(y) * in.w + x) * 3];
      double hls[3], want[3];
      refRgbToHls(p[0], p[1], p[2], hls);
      // The edit sees hue, lightness and saturation in that order, before the clamp, and is called
      // once a pixel in row order. Edits that keep their own position depend on this order.
      edit(hls);
      for (double& v : hls) v = std::clamp(v, 0.0, 1.0);
      refHlsToRgb(hls[0], hls[1], hls[2], want);
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.row(y)[3 * x + c], want[c], tol) << x << "," << y << " c" << c;
    }
}

// Copies the rows one at a time, so that two images can be compared sample for sample whatever
// their row spacing.
std::vector<float> samples(const IMG3<float>& img) {
  std::vector<float> v;
  for (int y = 0; y < img.height; ++y) v.insert(v.end(), img.row(y), img.row(y) + 3 * img.width);
  return v;
}

TEST(ToneTile, NeutralRecordGoesToHlsAndBackWithTheClamp) {
  // A pixel with all channels at 1.1 has lightness 1.1, which the clamp brings to 1, so white is
  // expected.
  const Block in = randomBlock(300, 240, 1, -0.1, 1.1);  // large enough to run in bands
  NeutralParams params;
  std::unique_ptr<IMG3<float>> img(in.image());
  EXPECT_EQ(processToneTile(params, *img), 0);
  expectPipeline(in, *img, [](double*) {});
}

// Colours of lightness 0.5 and saturation 0.8 at chosen hues, rotated.
TEST(ToneTile, HueRotationWrapsOnceOnTheSideOfTheShift) {
  // The hue is a fraction of a full turn: 0.95 + 0.1 = 1.05 wraps to 0.05, and 0.05 - 0.1 = -0.05
  // wraps to 0.95.
  struct Case {
    float shift;
    double hue, want;
  };
  // 0.5 + 0.5 lands on 1.0 and stays, which is the colour of hue 0.
  for (const Case c : {Case{0.1f, 0.95, 0.05}, Case{0.1f, 0.3, 0.4}, Case{0.5f, 0.5, 1.0}, Case{-0.1f, 0.05, 0.95},
                       Case{-0.1f, 0.6, 0.5}, Case{1e-8f, 0.3, 0.3}}) {
    Block in(4, 2);
    for (int i = 0; i < 8; ++i) refHlsToRgb(c.hue, 0.5, 0.8, &in.rgb[3 * i]);
    NeutralParams params;
    params.hueShift = c.shift;
    std::unique_ptr<IMG3<float>> img(in.image());
    processToneTile(params, *img);
    double want[3];
    refHlsToRgb(c.want, 0.5, 0.8, want);
    // All eight pixels hold the same colour, so checking the last one also shows that the run
    // reached the end of the image.
    for (int c2 = 0; c2 < 3; ++c2) EXPECT_NEAR(img->row(1)[3 * 3 + c2], want[c2], 1e-5) << c.shift << " " << c.hue;
  }
}

TEST(ToneTile, StagesTakeLightnessAndSaturation) {
  const Block in = randomBlock(40, 30, 2);
  {
    NeutralParams params;
    params.satParams.saturation = 0.5f;
    std::unique_ptr<IMG3<float>> img(in.image());
    processToneTile(params, *img);
    expectPipeline(in, *img, [](double* hls) { hls[2] *= 0.5; });
  }
  {
    // Brightening moves the lightness only: hue and saturation stay.
    NeutralParams params;
    params.lumParams.brightness = 2;
    std::unique_ptr<IMG3<float>> img(in.image());
    processToneTile(params, *img);
    for (std::size_t i = 0; i < in.rgb.size(); i += 3) {
      double before[3], after[3];
      refRgbToHls(in.rgb[i], in.rgb[i + 1], in.rgb[i + 2], before);
      // Index back to position at width 40: i = 123 is pixel 41, which is x = 1, y = 1.
      const int x = static_cast<int>(i / 3) % in.w, y = static_cast<int>(i / 3) / in.w;
      const float* q = img->row(y) + 3 * x;
      refRgbToHls(q[0], q[1], q[2], after);
      // Lightness close to 0 or 1 is left out, as a rise of 0.01 cannot be counted on there.
      if (before[1] > 0.05 && before[1] < 0.95) {
        EXPECT_GT(after[1], before[1] + 0.01);
      }
      // Hue and saturation are ill-defined for near-grey, near-black and near-white colours, where
      // a small rounding error in RGB moves them far.
      if (before[2] > 0.05 && after[1] < 0.95 && after[1] > 0.05) {
        EXPECT_NEAR(after[2], before[2], 2e-4);
        EXPECT_NEAR(after[0], before[0], 2e-4);
      }
    }
  }
}

TEST(ToneTile, SharpensTheLightnessAboveItsThresholds) {
  const Block in = randomBlock(64, 48, 3);
  NeutralParams neutral;
  std::unique_ptr<IMG3<float>> base(in.image());
  processToneTile(neutral, *base);

  struct Case {
    float amount, sigma;
  };
  // An amount within 0.0005 of 1, or a sigma of 0.5, must leave sharpening off, so the samples
  // equal the neutral run exactly.
  for (const Case c : {Case{1.0005f, 2.0f}, Case{2.0f, 0.5f}}) {
    NeutralParams params;
    params.sharpenAmount = c.amount;
    params.sharpenSigma = c.sigma;
    std::unique_ptr<IMG3<float>> img(in.image());
    processToneTile(params, *img);
    EXPECT_EQ(samples(*img), samples(*base)) << c.amount << " " << c.sigma;
  }

  // Amount 2 at sigma 1: the lightness plane through the unsharp mask, clamped.
  GIMG<float> light(in.w, in.h);
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      double hls[3];
      const double* p = &in.rgb[(static_cast<std::size_t>(y) * in.w + x) * 3];
      refRgbToHls(p[0], p[1], p[2], hls);
      light.row(y)[x] = static_cast<float>(hls[1]);
    }
  // The expected lightness comes from the same Unsharpen class, so this checks which plane is
  // sharpened and that the clamp follows, not the filter itself.
  Unsharpen mask;
  mask.amount = 2;
  mask.sigma = 1;
  mask.proc(light);
  NeutralParams params;
  params.sharpenAmount = 2;
  params.sharpenSigma = 1;
  std::unique_ptr<IMG3<float>> img(in.image());
  processToneTile(params, *img);
  // Position of the pixel the edit is called for. The lambda advances it itself: after 64 calls x
  // is back at 0 and y is 1.
  int y = 0, x = 0;
  expectPipeline(
      in, *img,
      [&](double* hls) {
        hls[1] = std::clamp(static_cast<double>(light.row(y)[x]), 0.0, 1.0);
        if (++x == in.w) x = 0, ++y;
      },
      1e-4);
}

TEST(ToneTile, DetailFirstFollowsTheLatestMode) {
  const Block in = randomBlock(8, 8, 4);
  NeutralParams params;
  // The same record goes through all three runs, so detailFirst has to be written on each call:
  // set by mode 1, cleared by 0 and set again by 3.
  for (int mode : {1, 0, 3}) {
    params.mode = mode;
    std::unique_ptr<IMG3<float>> img(in.image());
    processToneTile(params, *img);
    EXPECT_EQ(params.lumParams.detailFirst, mode != 0);
  }
}

}  // namespace
