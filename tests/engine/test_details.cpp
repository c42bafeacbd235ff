/*
 * Splits synthetic images into detail, base and chroma planes with CDetails and renders them back,
 * comparing both directions with the source. Planes supplies the bordered storage, scene the
 * picture, decompose fills the planes, and Neutral::render reads them through procResult with
 * settings that change nothing unless a test asks. Rendering needs a successful decompose on the
 * same Planes first. Planes 0 to 2 hold detail from the finest up, 3 the base, and 4 and 5 the
 * chroma.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Details.h"
#include "blockproc_fixture.h"

namespace {

constexpr int B = 48;

// A CDetails over six bordered planes owned by the fixture.
struct Planes {
  // One allocation backs all six planes and d points into it, so a copied Planes would still refer
  // to the first one's buffer.
  std::vector<short> buf;
  CDetails d{};
  Planes(int w, int h) {
    // Rows have the border on both sides plus four samples of padding; the step stored below is in
    // bytes, hence twice this width.
    const int pw = w + 2 * B + 4, ph = h + 2 * B;
    buf.assign(static_cast<std::size_t>(pw) * ph * 6, 777);
    d.planeCount = 6;
    d.width = w, d.height = h, d.step = pw * 2;
    for (int i = 0; i < 6; ++i) d.planes[i] = buf.data() + static_cast<std::size_t>(pw) * ph * i;
    for (int i = 0; i < 3; ++i) d.levelBoost[i] = 0, d.levelScale[i] = 1;
  }
  // Image coordinates: (0, 0) is the first interior sample, and values from -B up to the size plus
  // B - 1 reach into the border.
  short at(int i, int x, int y) const { return d.planes[i][(y + B) * (d.step / 2) + x + B]; }
};

// A smooth colour gradient with some texture, 8-bit or 16-bit.
RgbImage scene(int type, int w, int h) {
  RgbImage img(type, w, h);
  const double top = type == 1 ? 255 : 32768;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Stays between 0.07 and 0.83 of full scale, so no sample clips and the comparisons hold
        // for the whole image.
        const double v = 0.15 + 0.6 * (x + c * y) / (w + 2.0 * h) + 0.08 * std::sin(x * 0.7 + c) * std::cos(y * 0.5);
        img.set(x, y, c, static_cast<unsigned>(std::lround(v * top)));
      }
  return img;
}

struct Progress {
  std::vector<std::pair<int, int>> calls;
  int stopAt = -1;
  static int fn(int done, int total, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(done, total);
    // Returning 0 asks for a stop at the chosen call; the default of -1 matches no call count, so
    // the run goes to its end.
    return static_cast<int>(p->calls.size()) == p->stopAt ? 0 : 1;
  }
};

const float kLambda[3] = {0.4f, 0.8f, 1.6f}, kAlpha[3] = {1.2f, 1.2f, 1.2f}, kOverlap[3] = {0.1f, 0.1f, 0.1f};

int decompose(Planes& p, RgbImage& img, Progress* progress = nullptr, int block = 64) {
  DetailCallbacks cb{nullptr, nullptr, nullptr, progress ? &Progress::fn : nullptr, progress};
  HostPixels src{img.type, img.data(), img.stride};
  return p.d.decompose(&cb, &src, kLambda, kAlpha, block, kOverlap);
}

TEST(Details, LayersSumToTheColourSplitLuma) {
  const int w = 150, h = 110;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  Progress progress;
  ASSERT_EQ(decompose(p, img, &progress), 1);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(100000, 100000));
  int detail = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The 8-bit colour split places a level v at (v + 0.49) / 256, so the expected luma must use
      // the same offset.
      double r = (img.at(x, y, 0) + 0.49) / 256, g = (img.at(x, y, 1) + 0.49) / 256, b = (img.at(x, y, 2) + 0.49) / 256;
      const double luma = (0.299 * r + 0.587 * g + 0.114 * b) * 32768;
      const int sum = p.at(0, x, y) + p.at(1, x, y) + p.at(2, x, y) + p.at(3, x, y);
      ASSERT_NEAR(sum, luma, 1.5) << x << "," << y;  // overlaps truncate their mix
      detail += std::abs(p.at(0, x, y)) > 20;
    }
  EXPECT_GT(detail, 100);  // the texture lands in the finest layer
  // Chroma borders repeat the nearest interior sample; corners the corner sample.
  for (int c : {4, 5}) {
    EXPECT_EQ(p.at(c, -B, 10), p.at(c, 0, 10));
    EXPECT_EQ(p.at(c, w + B - 1, 10), p.at(c, w - 1, 10));
    EXPECT_EQ(p.at(c, 7, h + B - 1), p.at(c, 7, h - 1));
    EXPECT_EQ(p.at(c, -B, -B), p.at(c, 0, 0));
  }
}

TEST(Details, WhiteGivesTheStoredScaleLimits) {
  struct Case {
    int type;
    unsigned v;
    int luma, chroma;
  } cases[] = {{1, 255, 32703, 3}, {3, 32768, 32767, 3}};
  // For 8 bits, 255.49 / 256 * 32768 is about 32703, so white stays short of the 32767 that 16-bit
  // white reaches.
  for (const Case& c : cases) {
    Planes p(80, 70);
    RgbImage img(c.type, 80, 70);
    for (int y = 0; y < 70; ++y)
      for (int x = 0; x < 80; ++x)
        for (int k = 0; k < 3; ++k) img.set(x, y, k, c.v);
    ASSERT_EQ(decompose(p, img), 1);
    for (int y : {0, 30, 69})
      for (int x : {0, 30, 79}) {
        EXPECT_NEAR(p.at(3, x, y), c.luma, 1) << c.type;  // a flat image is all base
        EXPECT_NEAR(p.at(0, x, y) + p.at(1, x, y) + p.at(2, x, y), 0, 1);
        EXPECT_NEAR(p.at(4, x, y), c.chroma, 1);
        EXPECT_NEAR(p.at(5, x, y), c.chroma, 1);
      }
  }
}

TEST(Details, RefusalsAndCancelling) {
  Planes p(90, 70);
  RgbImage grey(7, 90, 70);
  EXPECT_EQ(decompose(p, grey), -1);
  // The fill value 777 shows that a refused pixel type leaves every sample alone, borders
  // included.
  for (short v : p.buf) ASSERT_EQ(v, 777);
  RgbImage img = scene(1, 90, 70);
  Progress stop;
  stop.stopAt = 1;
  EXPECT_EQ(decompose(p, img, &stop), 0);
  // After the callback says stop, it must not be called again.
  EXPECT_EQ(stop.calls.size(), 1u);
  EXPECT_EQ(decompose(p, img, nullptr, 0), -2);
  p.d.planeCount = 5;
  EXPECT_EQ(decompose(p, img), -2);
}

struct Neutral {
  // A gain of 0 keeps a detail layer as it is and -1 removes it, which is why zeros are the
  // neutral setting.
  float zero3[3] = {0, 0, 0};
  int render(Planes& p, RgbImage& out, DetailRect r, float deblurSigma = 0, int iters = 0,
             const float* gain = nullptr) {
    HostPixels dst{out.type, out.data(), out.stride};
    return p.d.procResult(&dst, &r, gain ? gain : zero3, zero3, 0, 0, 0, 0, zero3, 0, 0, 0, deblurSigma, iters);
  }
};

TEST(Details, NeutralRenderingReproducesTheImage) {
  const int w = 120, h = 90;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  Neutral n;
  // Scales of -1 and 0 must give the same full-size result as 1.
  for (int scale : {-1, 0, 1}) {
    RgbImage out(1, w, h);
    ASSERT_EQ(n.render(p, out, {0, 0, w, h, scale}), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(int(out.at(x, y, c)), int(img.at(x, y, c)), 1) << x << "," << y;
  }
  // Scale 3: every third sample from the rectangle's scaled origin.
  RgbImage small(1, 10, 10);
  // The origin is given in scaled units: x = 2 at scale 3 starts at source column 6, and y = 1 at
  // row 3.
  ASSERT_EQ(n.render(p, small, {2, 1, 10, 10, 3}), 1);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_NEAR(int(small.at(x, y, 1)), int(img.at(6 + 3 * x, 3 + 3 * y, 1)), 1);
  // Removing every detail layer leaves the base alone: a smoother image.
  const float off[3] = {-1, -1, -1};
  RgbImage flat(1, w, h);
  ASSERT_EQ(n.render(p, flat, {0, 0, w, h, 1}, 0, 0, off), 1);
  double diff = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) diff += std::abs(int(flat.at(x, y, 1)) - int(img.at(x, y, 1)));
  EXPECT_GT(diff / (w * h), 1.0);
}

TEST(Details, RectanglesAreClippedToTheBorderBand) {
  const int w = 100, h = 60;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  Neutral n;
  struct Case {
    int x, width, written;
  } cases[] = {{90, 20, 20}, {140, 20, 8}};
  // The band ends at 100 + 48 = 148, so a rectangle from 140 has 8 columns to write, while 90 to
  // 109 fits whole.
  for (const Case& c : cases) {
    RgbImage out(1, 20, 5);
    // The scene's darkest sample is near 18, so a 3 left in the output marks a pixel that was not
    // written.
    std::fill(out.bytes.begin(), out.bytes.end(), 3);
    ASSERT_EQ(n.render(p, out, {c.x, 0, c.width, 5, 1}), 1);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(out.at(x, 2, 0) == 3, x >= c.written) << c.x << " " << x;
  }
  RgbImage grey(7, 20, 5);
  EXPECT_EQ(n.render(p, grey, {0, 0, 20, 5, 1}), -2);
  RgbImage out(1, 20, 5);
  EXPECT_EQ(n.render(p, out, {160, 0, 20, 5, 1}), -2);  // starts past the band
}

TEST(Details, DeblurSharpensOnlyAtFullScale) {
  const int w = 100, h = 80;
  Planes p(w, h);
  RgbImage img = scene(1, w, h);
  ASSERT_EQ(decompose(p, img), 1);
  Neutral n;
  RgbImage plain(1, w, h), sharp(1, w, h), skipped(1, w, h);
  ASSERT_EQ(n.render(p, plain, {0, 0, w, h, 1}), 1);
  ASSERT_EQ(n.render(p, sharp, {0, 0, w, h, 1}, 1.2f, 10), 1);
  // A sigma of 0.5 is too small to start the deblurring even with 10 iterations, so the bytes must
  // equal the plain rendering; 1.2 must change them.
  ASSERT_EQ(n.render(p, skipped, {0, 0, w, h, 1}, 0.5f, 10), 1);
  EXPECT_EQ(plain.bytes, skipped.bytes);
  EXPECT_NE(plain.bytes, sharp.bytes);
}

}  // namespace
