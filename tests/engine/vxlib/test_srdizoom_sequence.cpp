// The public sequence drivers around the real tile drivers: a static interlaced scene comes
// back close to its progressive truth through both deinterlacing roads, the colour lands in
// bytes 0..2, and the results do not depend on the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "videoscene.h"
#include "vxlib/srdizoom.h"

namespace {

// Four-byte RGB frames (colour in bytes 0..2, byte 3 = 200) from YCbCr scene images.
struct RgbFrames {
  int W, H;
  std::vector<std::vector<unsigned char>> f;
  std::vector<unsigned char*> ptr;
  RgbFrames(const std::vector<scene::Image>& images) : W(images[0].width()), H(images[0].height()) {
    for (const auto& im : images) f.push_back(toRgb(im));
    for (auto& v : f) ptr.push_back(v.data());
  }
  static std::vector<unsigned char> toRgb(const scene::Image& im) {
    std::vector<unsigned char> out(4 * im.width() * im.height());
    auto sat = [](double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
    for (int y = 0; y < im.height(); ++y)
      for (int x = 0; x < im.width(); ++x) {
        const double Y = 1.164 * (im.p[0].at(x, y) - 16), cb = im.p[1].at(x, y) - 128, cr = im.p[2].at(x, y) - 128;
        unsigned char* q = &out[4 * (y * im.width() + x)];
        q[0] = sat(Y + 1.596 * cr);
        q[1] = sat(Y - 0.813 * cr - 0.392 * cb);
        q[2] = sat(Y + 2.017 * cb);
        q[3] = 200;
      }
    return out;
  }
};

// PSNR of bytes 0..2 over the frame inset by `m`.
double psnrRgb(const unsigned char* a, const unsigned char* b, int W, int H, int m) {
  double se = 0;
  int n = 0;
  for (int y = m; y < H - m; ++y)
    for (int x = m; x < W - m; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = a[4 * (y * W + x) + c] - b[4 * (y * W + x) + c];
        se += d * d;
        ++n;
      }
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se);
}

constexpr int kW = 160, kH = 120;

TEST(SequenceDeinterlace, StaticSceneComesBackThroughEveryRoad) {
  const scene::Image src = scene::textureSource(kW + 16, kH + 16, 7);
  const auto truth = RgbFrames::toRgb(scene::crop(src, 8, 8, kW, kH));
  RgbFrames eight(scene::interlacedWindow(src, 8, kW, kH, 1, 8, 8, 0, 0, true));
  NoiseLevels noise{3, 3, 3};
  ASSERT_EQ(DeinterlaceFrames(eight.ptr.data(), 8, 4 * kW, kW, kH, &noise, 3, nullptr, nullptr, 50, 500), 1);
  for (int k = 0; k < 7; ++k) {
    EXPECT_GT(psnrRgb(eight.f[k].data(), truth.data(), kW, kH, 2), 38.0) << "frame " << k;
    for (int i = 3; i < 4 * kW * kH; i += 4) ASSERT_EQ(eight.f[k][i], 200);
  }

  RgbFrames five(scene::interlacedWindow(src, 5, kW, kH, 1, 8, 8, 0, 0, true));
  std::vector<unsigned char> out(4 * kW * kH, 0), outTiled(4 * kW * kH, 0);
  ASSERT_EQ(deinterlace5Frames_Y(five.ptr.data(), 5, 4 * kW, kW, kH, out.data(), 4 * kW, 6.0f, 1, 0), 1);
  ASSERT_EQ(deinterlace5Frames_Y_tiled(five.ptr.data(), 5, 4 * kW, kW, kH, outTiled.data(), 4 * kW, 6.0f, 1, 0), 1);
  // The parallel road leaves the frame's last line and, with these flags, no first line.
  EXPECT_GT(psnrRgb(out.data(), truth.data(), kW, kH - 1, 2), 38.0);
  EXPECT_GT(psnrRgb(outTiled.data(), truth.data(), kW, kH, 2), 38.0);
}

// Counts the source-size driver cannot run and frame sizes the serial drivers cannot copy are
// refused with 0 before anything is written.
TEST(SequenceDrivers, RefusedCountsAndSizesWriteNothing) {
  const scene::Image src = scene::textureSource(kW, kH, 3);
  RgbFrames nine(scene::window(src, 9, kW, kH, 1, 0, 0, 0, 0));
  NoiseLevels noise{3, 3, 3};
  const std::vector<unsigned char> blank(16 * kW * kH, 0x6B);
  std::vector<unsigned char> dst = blank;
  for (int count : {-5, -3, -1, 0, 1, 2, 10, 11}) {
    EXPECT_EQ(denoiseAndEnhance_v5(nine.ptr.data(), count, 4 * kW, kW, kH, dst.data(), 4 * kW, &noise, 1.0f, 1.1f,
                                   nullptr, nullptr, 0, 100),
              0)
        << count;
    ASSERT_EQ(dst, blank) << count;
  }
  for (auto [w, h] : {std::pair{-kW, kH}, {kW, -kH}, {0, kH}, {-kW, -kH}}) {
    EXPECT_EQ(deinterlace5Frames_Y_tiled(nine.ptr.data(), 5, 4 * kW, w, h, dst.data(), 4 * kW, 6.0f, 1, 0), 0);
    EXPECT_EQ(denoiseAnd2X_v5_tiled(nine.ptr.data(), 7, 4 * kW, w, h, dst.data(), 8 * kW, &noise, 1.0f, 1.2f, nullptr,
                                    nullptr, 0, 100),
              0);
    EXPECT_EQ(denoiseAndEnhance_v5_tiled(nine.ptr.data(), 7, 4 * kW, w, h, dst.data(), 4 * kW, &noise, 1.0f, 1.1f,
                                         nullptr, nullptr, 0, 100),
              0);
    ASSERT_EQ(dst, blank) << w << " x " << h;
  }
}

TEST(SequenceDrivers, ResultsDoNotDependOnTheThreadCount) {
  const scene::Image src = scene::textureSource(kW + 32, kH + 32, 9);
  auto images = scene::interlacedWindow(src, 8, kW, kH, 1, 16, 16, 2, 0, false);
  for (int k = 0; k < 8; ++k) scene::addNoise(images[k], 3.0, 40 + k);
  std::vector<std::vector<unsigned char>> results[2];
  const int team = omp_get_max_threads();
  for (int threads : {1, 8}) {
    omp_set_num_threads(threads);
    RgbFrames frames(images);
    NoiseLevels noise{3, 2, 2};
    ASSERT_EQ(DeinterlaceFrames(frames.ptr.data(), 8, 4 * kW, kW, kH, &noise, 2, nullptr, nullptr, 50, 500), 1);
    std::vector<unsigned char> out(4 * kW * kH, 0);
    ASSERT_EQ(denoiseAndEnhance_v5(frames.ptr.data(), 7, 4 * kW, kW, kH, out.data(), 4 * kW, &noise, 1.0f, 1.1f,
                                   nullptr, nullptr, 500, 900),
              1);
    results[threads == 8] = frames.f;
    results[threads == 8].push_back(out);
  }
  omp_set_num_threads(team);
  for (std::size_t k = 0; k < results[0].size(); ++k) EXPECT_EQ(results[0][k], results[1][k]) << "image " << k;
}

// The whole entry on a small interlaced window, both denoising paths (the same size and two
// times), with grain: the output does not depend on the thread count. Also the run that the
// sanitizer build checks.
TEST(EightFramesEntry, BothPathsAreTheSameOnOneAndEightThreads) {
  const int W = 64, H = 48;
  const scene::Image src = scene::textureSource(W + 32, H + 32, 11);
  auto images = scene::interlacedWindow(src, 8, W, H, 1, 16, 16, 2, 2, true);
  for (int k = 0; k < 8; ++k) scene::addNoise(images[k], 2.0, 60 + k);
  const int team = omp_get_max_threads();
  for (int scale : {1, 2}) {
    const int dw = scale * W, dh = scale * H;
    std::vector<unsigned char> out[2];
    for (int threads : {1, 8}) {
      omp_set_num_threads(threads);
      RgbFrames frames(images);
      out[threads == 8].assign(4 * dw * dh, 0);
      ASSERT_EQ(srdizoom8Frames_v5(frames.ptr.data(), 8, 4 * W, W, H, out[threads == 8].data(), 4 * dw, dw, dh, 0, 0, 0,
                                   0, 1.0f, 1.0f, 1.0f, 1.0f, 3, 4, nullptr, nullptr),
                1);
    }
    EXPECT_EQ(out[0], out[1]) << "scale " << scale;
  }
  omp_set_num_threads(team);
}

}  // namespace
