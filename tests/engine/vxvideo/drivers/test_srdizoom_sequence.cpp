// The public sequence drivers around the real tile drivers: a static interlaced scene comes
// back close to its progressive truth through both deinterlacing roads, the colour lands in
// bytes 0..2, and the results do not depend on the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "videoframes.h"
#include "videoscene.h"
#include "vxvideo/drivers/srdizoom.h"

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

// The public and serial denoise drivers against known truths: a photograph moving by half a
// pixel down and right a frame (slight noise) enlarged two times must beat interpolating the
// middle frame alone; one moving two pixels right and one up a frame under strong noise must
// lose most of it. The bars sit a few tenths of a dB below what the drivers give.
TEST(SequenceDrivers, MovingPhotographsAgainstTheirTruth) {
  constexpr int W = 96, H = 80;
  const scene::Image fine = scene::photoSource("astronaut.png", 150, 40, 2 * W + 40, 2 * H + 40);
  ASSERT_GT(fine.width(), 0) << "python3-skimage's photographs are missing";
  auto half = scene::window(fine, 7, W, H, 2, 20, 20, 1, 1);
  for (int k = 0; k < 7; ++k) scene::addNoise(half[k], 1.5, 10 + k);
  const scene::Image truth2x = scene::crop(fine, 20, 20, 2 * W, 2 * H);
  const double alone = scene::psnr(scene::catmullRomTwoTimes(half[3], 0), truth2x, 0, 4);
  NoiseLevels low{2, 1, 1};
  for (bool serial : {false, true}) {
    frames::Window win(half, 4);
    std::vector<unsigned char> big(16 * W * H, 0);
    ASSERT_EQ((serial ? denoiseAnd2X_v5_tiled : denoiseAnd2X_v5)(win.ptrs.data(), 7, 4 * W, W, H, big.data(), 8 * W,
                                                                 &low, 1.0f, 1.2f, nullptr, nullptr, 500, 900),
              1);
    EXPECT_GT(frames::lumaPsnr(big.data(), 8 * W, 4, 0, truth2x, 2 * W, 2 * H, 4), alone + 2.1) << serial;
  }

  const scene::Image coarse = scene::photoSource("astronaut.png", 150, 40, W + 60, H + 60);
  const auto clean = scene::window(coarse, 7, W, H, 1, 30, 30, 2, -1);
  auto noisy = clean;
  for (int k = 0; k < 7; ++k) scene::addNoise(noisy[k], 6, 30 + k);
  const auto middle = frames::pixels(noisy[3], 4);
  const double before = frames::lumaPsnr(middle.data(), 4 * W, 4, 0, clean[3], W, H, 4);
  NoiseLevels strong{6, 3, 3};
  for (bool serial : {false, true}) {
    frames::Window win(noisy, 4);
    std::vector<unsigned char> out(4 * W * H, 0);
    ASSERT_EQ((serial ? denoiseAndEnhance_v5_tiled : denoiseAndEnhance_v5)(
                  win.ptrs.data(), 7, 4 * W, W, H, out.data(), 4 * W, &strong, 1.0f, 1.1f, nullptr, nullptr, 500, 900),
              1);
    EXPECT_GT(frames::lumaPsnr(out.data(), 4 * W, 4, 0, clean[3], W, H, 4), before + 4.8) << serial;
  }
}

// A static smooth ramp (2 luma levels a column, 1 a row) through the public and serial drivers:
// the samples on the frames' grid come back where they were, so no tile is written off its place.
TEST(SequenceDrivers, StaticRampComesBackOnTheGrid) {
  constexpr int W = 96, H = 80;
  const scene::Image ramp = scene::rampSource(W, H, 30, 2, 1);
  const std::vector<scene::Image> still(8, ramp);
  NoiseLevels noise{3, 3, 3};
  for (bool serial : {false, true}) {
    frames::Window win(still, 4);
    std::vector<unsigned char> big(16 * W * H, 0), same(4 * W * H, 0), rebuilt(4 * W * H, 0);
    ASSERT_EQ((serial ? denoiseAnd2X_v5_tiled : denoiseAnd2X_v5)(win.ptrs.data(), 7, 4 * W, W, H, big.data(), 8 * W,
                                                                 &noise, 1.0f, 1.2f, nullptr, nullptr, 0, 100),
              1);
    ASSERT_EQ((serial ? denoiseAndEnhance_v5_tiled : denoiseAndEnhance_v5)(
                  win.ptrs.data(), 7, 4 * W, W, H, same.data(), 4 * W, &noise, 1.0f, 1.1f, nullptr, nullptr, 0, 100),
              1);
    ASSERT_EQ((serial ? deinterlace5Frames_Y_tiled : deinterlace5Frames_Y)(win.ptrs.data(), 5, 4 * W, W, H,
                                                                           rebuilt.data(), 4 * W, 6.0f, 1, 0),
              1);
    EXPECT_LT(frames::onGridLumaError(big.data(), 8 * W, 4, 0, ramp, 2, 0), 0.5) << serial;
    EXPECT_LT(frames::onGridLumaError(same.data(), 4 * W, 4, 0, ramp, 1, 0), 0.5) << serial;
    // The parallel road leaves the last lines to its caller.
    EXPECT_LT(frames::onGridLumaError(rebuilt.data(), 4 * W, 4, 0, scene::crop(ramp, 0, 0, W, H - 2), 1, 0), 0.5)
        << serial;
  }
  frames::Window eight(still, 4);
  ASSERT_EQ(DeinterlaceFrames(eight.ptrs.data(), 8, 4 * W, W, H, &noise, 3, nullptr, nullptr, 50, 500), 1);
  for (int k = 0; k < 7; ++k) EXPECT_LT(frames::onGridLumaError(eight.ptrs[k], 4 * W, 4, 0, ramp, 1, 0), 0.5) << k;
}

// Eight interlaced frames of a photograph moving four pixels a frame sideways, the even lines
// first: every field-rate frame must come close to the progressive truth at its field's time,
// far above averaging its kept lines, which only the right neighbouring fields give.
TEST(SequenceDeinterlace, MovingPhotographAtFieldRate) {
  const scene::Image src = scene::photoSource("astronaut.png", 150, 40, kW + 60, kH + 8);
  ASSERT_GT(src.width(), 0) << "python3-skimage's photographs are missing";
  const int ox = 30, mx = 4;
  frames::Window eight(scene::interlacedWindow(src, 8, kW, kH, 1, ox, 4, mx, 0, true), 4);
  NoiseLevels noise{3, 3, 3};
  ASSERT_EQ(DeinterlaceFrames(eight.ptrs.data(), 8, 4 * kW, kW, kH, &noise, 3, nullptr, nullptr, 50, 500), 1);
  for (int k = 0; k < 7; ++k) {
    // Output k is field k % 2 of source frame k / 2 + 2, shown at that field's time.
    const int at = ox - (k / 2 + 2 - 4) * mx - (k % 2) * mx / 2;
    const scene::Image truth = scene::crop(src, at, 4, kW, kH);
    scene::Image averaged = truth;
    for (int y = k % 2 == 0 ? 1 : 0; y < kH; y += 2)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          const int above = truth.p[c].at(x, std::max(y - 1, k % 2)),
                    below = truth.p[c].at(x, std::min(y + 1, kH - 2 + k % 2));
          averaged.p[c].at(x, y) = static_cast<unsigned char>((above + below + 1) / 2);
        }
    const auto lineAverage = frames::pixels(averaged, 4);
    EXPECT_GT(frames::lumaPsnr(eight.ptrs[k], 4 * kW, 4, 0, truth, kW, kH, 4),
              frames::lumaPsnr(lineAverage.data(), 4 * kW, 4, 0, truth, kW, kH, 4) + 11)
        << "frame " << k;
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
