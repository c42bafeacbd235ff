// JPEG-artefact removal by shifted re-compression.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "jpeg/jpeg.h"
#include "ovutils/containers/overrors.h"
#include "photo.h"
#include "vxlib/jpeg/nubrix.h"

namespace {

// Mean absolute step between neighbours across the 8 x 8 block boundaries, and between
// neighbours inside the blocks, over the three channels of packed RGB rows.
struct Blockiness {
  // Both values are means over both directions and all channels, so `ratio()` sets them side by
  // side: near 1 the block grid does not stand out. An image without steps inside its blocks, such
  // as a flat one, divides by zero and gives no finite ratio.
  double across = 0, inside = 0;
  double ratio() const { return across / inside; }
};

Blockiness blockiness(const std::vector<unsigned char>& rgb, int w, int h) {
  double sums[2] = {}, counts[2] = {};
  auto at = [&](int x, int y, int c) { return static_cast<double>(rgb[(y * w + x) * 3 + c]); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The pair x, x + 1 straddles a boundary when x + 1 is a multiple of 8: x = 7 goes to slot
        // 1, x = 8 to slot 0.
        const int k = (x + 1) % 8 == 0;
        sums[k] += std::fabs(at(x + 1, y, c) - at(x, y, c));
        counts[k] += 1;
      }
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int k = (y + 1) % 8 == 0;
        sums[k] += std::fabs(at(x, y + 1, c) - at(x, y, c));
        counts[k] += 1;
      }
  // Slot 1 holds the boundary steps, so it comes first to match `across`. An image of at most 8
  // pixels in both directions has no such steps and yields 0 / 0.
  return {sums[1] / counts[1], sums[0] / counts[0]};
}

// Mean absolute Laplacian at the pixels two or more from every block boundary.
double interiorDetail(const std::vector<unsigned char>& rgb, int w, int h) {
  double s = 0, n = 0;
  auto at = [&](int x, int y, int c) { return static_cast<double>(rgb[(y * w + x) * 3 + c]); };
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      // Positions 2 to 5 of each block remain. The Laplacian reads one pixel further, 1 to 6, so
      // it never touches columns or rows 0 and 7 and block edges do not count as detail.
      if (x % 8 < 2 || x % 8 > 5 || y % 8 < 2 || y % 8 > 5) continue;
      for (int c = 0; c < 3; ++c) {
        // A flat area or an even ramp cancels to 0, so the sum grows with texture and not with
        // slow shading.
        s += std::fabs(4 * at(x, y, c) - at(x - 1, y, c) - at(x + 1, y, c) - at(x, y - 1, c) - at(x, y + 1, c));
        n += 1;
      }
    }
  return s / n;
}

// Encodes and decodes once at 4:1:1. The checks are EXPECT because gtest's ASSERT macros need a
// function returning void.
std::vector<unsigned char> compressed(const Photo& p, int quality) {
  std::vector<unsigned char> out(p.rgb.size());
  imaging::JpegBuffer buf;
  const int step = 3 * p.width;
  EXPECT_EQ(imaging::encodeJpegRgb(p.rgb.data(), step, {p.width, p.height},
                                   {quality, imaging::JpegSampling::s411, true}, buf),
            0);
  EXPECT_EQ(imaging::decodeJpegRgb(buf.data(), buf.size(), out.data(), step, {p.width, p.height}), 0);
  return out;
}

// A generated 8-bit RGB image with texture and edges, rows `rowStep` samples apart.
std::vector<unsigned char> textured(int w, int h, int pixelStep, int rowStep, unsigned seed = 5) {
  // The filler stays wherever no colour is written: in the fourth sample of a pixel when
  // `pixelStep` is 4, and in the padding at the row end. Tests look for 0xEE there to catch stray
  // writes.
  std::vector<unsigned char> img(static_cast<std::size_t>(rowStep) * h, 0xEE);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // Cells of 5 x 3 pixels alternate between 60 and 180, so their edges mostly fall off the 8
        // x 8 grid. With the channel offset and the noise the values stay within 40 to 220.
        const int v = (x / 5 + y / 3) % 2 ? 180 : 60;
        img[y * rowStep + x * pixelStep + c] = static_cast<unsigned char>(std::clamp(v + 10 * c + noise(rng), 0, 255));
      }
  return img;
}

TEST(Nubrix, ShiftGridForEveryStep) {
  struct Row {
    int k, n;
    std::vector<int> offsets;
  };
  // The offsets are the multiples of the step below 8, so there are 8 / step of them, rounded up:
  // step 3 gives 0, 3 and 6. From step 8 on, the unshifted grid alone is left.
  const Row rows[] = {{1, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
                      {2, 4, {0, 2, 4, 6}},
                      {3, 3, {0, 3, 6}},
                      {4, 2, {0, 4}},
                      {5, 2, {0, 5}},
                      {6, 2, {0, 6}},
                      {7, 2, {0, 7}},
                      {8, 1, {0}},
                      {9, 1, {0}},
                      {100, 1, {0}},
                      {INT_MAX - 3, 1, {0}},  // step + 7 used to wrap to a count of 0 and a division by it
                      {INT_MAX, 1, {0}}};
  for (const Row& r : rows) {
    const NubrixGrid g = nubrixGrid(r.k);
    ASSERT_EQ(g.n, r.n) << "step " << r.k;
    EXPECT_EQ(g.count(), r.n * r.n);
    EXPECT_EQ(std::vector<int>(g.offsets, g.offsets + g.n), r.offsets) << "step " << r.k;
    std::vector<unsigned char> img = textured(20, 12, 3, 60);
    // The return value counts the successful passes, one for each pair of a horizontal and a
    // vertical offset, so step 3 must report 9.
    EXPECT_EQ(ov_nubrix(0, img.data(), 3, 60, 20, 12, 50, 0, r.k), r.n * r.n) << "step " << r.k;
  }
}

TEST(Nubrix, OneThreadAndAllThreadsAgree) {
  const Photo photo = loadPhoto("astronaut.png");
  ASSERT_GT(photo.width, 0);
  std::vector<unsigned char> serial = photo.rgb, parallel = photo.rgb;
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  ov_nubrix(0, serial.data(), 3, 3 * photo.width, photo.width, photo.height, 40, 0x01, 2);
  // At least four threads are requested, so that a machine with one core still runs the shifts in
  // parallel. The old setting is put back below because it outlives this test.
  omp_set_num_threads(std::max(threads, 4));
  ov_nubrix(0, parallel.data(), 3, 3 * photo.width, photo.width, photo.height, 40, 0x01, 2);
  omp_set_num_threads(threads);
  EXPECT_EQ(serial, parallel);
  // Guards against a false match: two runs that both did nothing would also be equal.
  EXPECT_NE(serial, photo.rgb);
}

TEST(Nubrix, FailedPassesAddTheUnprocessedImageAndAreNotCounted) {
  const std::vector<unsigned char> src = textured(37, 21, 3, 111);
  struct Case {
    imaging::JpegStage stage;
    int failures, result;
  };
  // A count of -1 makes all calls of that stage fail. The third case injects a single failure,
  // which is enough because step 8 has just one pass.
  for (Case c : {Case{imaging::JpegStage::encode, -1, 0}, Case{imaging::JpegStage::decode, -1, 0},
                 Case{imaging::JpegStage::encode, 1, 0}}) {
    std::vector<unsigned char> img = src;
    imaging::injectJpegFailures(c.stage, c.failures);
    const int n = ov_nubrix(0, img.data(), 3, 111, 37, 21, 30, 0, c.failures < 0 ? 1 : 8);
    imaging::injectJpegFailures(c.stage, 0);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(img, src);  // part-decoded windows never reach the average
  }
  // Some passes fail: they are not counted, and they pull the average towards the input.
  std::vector<unsigned char> img = src;
  imaging::injectJpegFailures(imaging::JpegStage::decode, 3);
  // Step 4 makes 2 x 2 = 4 passes; three of them lose their decode, which leaves 1 to report.
  EXPECT_EQ(ov_nubrix(0, img.data(), 3, 111, 37, 21, 30, 0, 4), 1);
  imaging::injectJpegFailures(imaging::JpegStage::decode, 0);
}

TEST(Nubrix, SixteenBitSamplesTravelOnTheEightBitGrid) {
  const int w = 19, h = 13, stride = 3 * w + 2;
  std::vector<unsigned short> img(stride * h);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> u(0, 32768);
  for (auto& v : img) v = static_cast<unsigned short>(u(rng));
  // 32640 is 255 * 128, the top of the 8-bit grid. The two values above it cannot survive a trip
  // through 8 bits, so they reveal any write-back after failed passes.
  img[0] = 32640, img[1] = 32767, img[2] = 32768;
  // With every pass failing the image stays exactly as it was, not on the 8-bit grid.
  std::vector<unsigned short> failed = img;
  imaging::injectJpegFailures(imaging::JpegStage::encode, -1);
  EXPECT_EQ(ov_nubrix(1, failed.data(), 3, stride, w, h, 50, 0, 1), 0);
  imaging::injectJpegFailures(imaging::JpegStage::encode, 0);
  EXPECT_EQ(failed, img);
  // Samples of 32640 and more enter as 255 and a flat white image comes back at 32640.
  std::vector<unsigned short> white(stride * h, 32700);
  // The two padding samples of each row get a value of their own, so a write beyond the pixels
  // shows up.
  for (int y = 0; y < h; ++y) white[y * stride + 3 * w] = white[y * stride + 3 * w + 1] = 7;
  EXPECT_EQ(ov_nubrix(1, white.data(), 3, stride, w, h, 75, 0, 1), 64);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < stride; ++i) ASSERT_EQ(white[y * stride + i], i < 3 * w ? 32640 : 7);
}

TEST(Nubrix, FourthSampleAndRowPaddingStayAndModesMapToTheCodec) {
  const int w = 23, h = 17, stride = 4 * w + 3;
  const std::vector<unsigned char> src = textured(w, h, 4, stride);
  std::vector<unsigned char> img = src;
  EXPECT_EQ(ov_nubrix(0, img.data(), 4, stride, w, h, 35, 0, 3), 9);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(img[y * stride + 4 * x + 3], 0xEE);
    for (int i = 4 * w; i < stride; ++i) ASSERT_EQ(img[y * stride + i], 0xEE);
  }
  EXPECT_NE(img, src);

  // Each run starts from a fresh copy of the source, because the call works in place; the outputs
  // then differ by the mode alone.
  auto run = [&](int mode) {
    std::vector<unsigned char> out = src;
    ov_nubrix(0, out.data(), 4, stride, w, h, 35, mode, 4);
    return out;
  };
  EXPECT_EQ(run(0x02), run(0x0F));  // every code above 1 is 4:1:1
  EXPECT_NE(run(0x02), run(0x01));
  EXPECT_NE(run(0x01), run(0x11));  // RGB against YCbCr coding
  // The upper four bits choose the colour coding, and 1 and 15 there give the same result.
  EXPECT_EQ(run(0x11), run(0xF1));
}

TEST(Nubrix, RefusedArgumentsTouchNothing) {
  const std::vector<unsigned char> src = textured(16, 16, 3, 48);
  struct Case {
    void* data;
    int pixelStep, rowStep, w, h, step;
  };
  std::vector<unsigned char> img = src;
  // In order: no width, no height, step 0, a negative step, no data, two samples per pixel where
  // three are needed, and a row step of 40 below the 48 that 16 pixels take.
  for (Case c :
       {Case{img.data(), 3, 48, 0, 16, 1}, Case{img.data(), 3, 48, 16, 0, 1}, Case{img.data(), 3, 48, 16, 16, 0},
        Case{img.data(), 3, 48, 16, 16, -2}, Case{nullptr, 3, 48, 16, 16, 1}, Case{img.data(), 2, 48, 16, 16, 1},
        Case{img.data(), 3, 40, 16, 16, 1}}) {
    EXPECT_EQ(ov_nubrix(0, c.data, c.pixelStep, c.rowStep, c.w, c.h, 50, 0, c.step), 0);
    EXPECT_EQ(img, src);
  }
  // The working images, and then the windows inside the parallel shifts.
  for (int after : {0, 2}) {
    imaging::injectAllocFailures(-1, after);
    // An exception may not leave an OpenMP parallel region, so the second round shows that a
    // failure inside the shifts still reaches the caller as a MemoryException.
    EXPECT_THROW(ov_nubrix(0, img.data(), 3, 48, 16, 16, 50, 0, 1), MemoryException);
    imaging::injectAllocFailures(0);
    EXPECT_EQ(img, src);
  }
}

TEST(Nubrix, RoundTripOnTheCallersImage) {
  const int w = 30, h = 20, step = 3 * w + 6;
  const std::vector<unsigned char> src = textured(w, h, 3, step);
  std::vector<unsigned char> img = src;
  std::vector<unsigned char> small(32, 0x5A);
  // The call is told of 16 bytes although the vector has 32; the upper half serves as a guard. A
  // JPEG of this image cannot fit in 16 bytes.
  EXPECT_EQ(jpegRoundTrip(img.data(), step, w, h, small.data(), 16, 1, 2, 60), 1);
  for (int i = 16; i < 32; ++i) ASSERT_EQ(small[i], 0x5A);  // grew out of the caller's buffer
  double err = 0;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) err += std::abs(img[y * step + i] - src[y * step + i]);
  err /= 3.0 * w * h;
  // The lower bound shows that the decoded pixels really came back into the image, the upper one
  // that they still resemble it.
  EXPECT_GT(err, 0.5);
  EXPECT_LT(err, 20);
  imaging::injectJpegFailures(imaging::JpegStage::encode, 1);
  // The one injected failure is used up here, so the next two calls return 0 because of their
  // arguments.
  EXPECT_EQ(jpegRoundTrip(img.data(), step, w, h, nullptr, 0, 0, 0, 60), 0);
  EXPECT_EQ(jpegRoundTrip(img.data(), step, 0, h, nullptr, 0, 0, 0, 60), 0);
  EXPECT_EQ(jpegRoundTrip(nullptr, step, w, h, nullptr, 0, 0, 0, 60), 0);
}

TEST(Nubrix, StronglyCompressedPhotographLosesItsBlocksButKeepsItsDetail) {
  for (const char* name : {"coffee.png", "chelsea.png"}) {
    const Photo photo = loadPhoto(name);
    ASSERT_GT(photo.width, 0) << name;
    for (int quality : {20, 30}) {
      std::vector<unsigned char> img = compressed(photo, quality);
      const Blockiness before = blockiness(img, photo.width, photo.height);
      // Must be measured before the call below, which overwrites `img`.
      const double detailBefore = interiorDetail(img, photo.width, photo.height);
      EXPECT_EQ(ov_nubrix(0, img.data(), 3, 3 * photo.width, photo.width, photo.height,
                          static_cast<unsigned char>(quality), 0x02, 1),
                64);
      const Blockiness after = blockiness(img, photo.width, photo.height);
      SCOPED_TRACE(testing::Message() << name << " at quality " << quality);
      // Steps across the block edges were half again as large as inside the blocks or more;
      // afterwards they are no larger, while the detail inside the blocks stays.
      ASSERT_GT(before.ratio(), 1.4);
      EXPECT_LT(after.ratio(), 1.08);
      // Plain blurring would lower the block ratio as well; keeping 80 % of the interior detail
      // rules that out.
      EXPECT_GT(interiorDetail(img, photo.width, photo.height), 0.8 * detailBefore);
    }
  }
}

}  // namespace
