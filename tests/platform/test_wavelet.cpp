/*
 * Compares a one-level two-dimensional wavelet transform, forward and inverse, with its defining
 * sums in double. Source planes carry a periodic border that the primitives read directly, while
 * the reference wraps its coordinates instead. A spec is created from a low and a high filter,
 * asked for its work buffer size, used for several band sizes and then freed. The filters are
 * random and do not reconstruct an image, so each direction is checked on its own rather than by a
 * round trip.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/wavelet.h"

namespace {

// The % operator keeps the sign of v, so a second step is needed: for v = -1 and n = 5, -1 + 5
// gives 4.
int wrap(int v, int n) { return ((v % n) + n) % n; }

// A periodic image of w x h samples stored with a border of `b` on every side, so that
// the primitives can read around their regions.
struct Padded {
  int w, h, b, stride;
  std::vector<float> data;
  // stride is declared before data, so it is already set when the size of data is computed from
  // it.
  Padded(int width, int height, int border, std::mt19937& rng)
      : w(width), h(height), b(border), stride(width + 2 * border), data(stride * (height + 2 * border)) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> core(w * h);
    for (float& s : core) s = u(rng);
    // Border samples are copies from the opposite side, repeated as often as needed when the image
    // is smaller than the border.
    for (int y = -b; y < h + b; ++y)
      for (int x = -b; x < w + b; ++x) data[(y + b) * stride + x + b] = core[wrap(y, h) * w + wrap(x, w)];
  }
  // Accepts any coordinate and always lands in the inner image, so the reference does not depend
  // on the border being filled correctly.
  float at(int x, int y) const { return data[(wrap(y, h) + b) * stride + wrap(x, w) + b]; }
  float* origin() { return data.data() + b * stride + b; }
  int step() const { return stride * static_cast<int>(sizeof(float)); }
};

struct Filters {
  std::vector<float> lo, hi;
  int aLo, aHi;
};

Filters randomFilters(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The low filter reaches from 2 samples before to 1 after its position, the high one from 1
  // before to 5 after. Both stay inside the border of 8, and a mix-up of lengths or anchors
  // changes the result.
  Filters f{std::vector<float>(4), std::vector<float>(7), 1, 5};  // unequal lengths and anchors
  for (float& t : f.lo) t = u(rng);
  for (float& t : f.hi) t = u(rng);
  return f;
}

const std::vector<float>& pick(const Filters& f, int hi) { return hi ? f.hi : f.lo; }
int anchor(const Filters& f, int hi) { return hi ? f.aHi : f.aLo; }

// Band sizes wider than one strip of the primitive, and one column.
const imaging::Size kBands[] = {{37, 5}, {1, 3}, {8, 8}};

TEST(WaveletTransform, ForwardMatchesTheSeparableDefinition) {
  std::mt19937 rng(3);
  const Filters f = randomFilters(rng);
  imaging::WTFwdSpec* spec = nullptr;
  ASSERT_EQ(imaging::wtFwdInitAlloc(&spec, f.lo.data(), 4, f.aLo, f.hi.data(), 7, f.aHi), imaging::ok);
  // The size depends on the spec alone, so one buffer serves all bands in turn.
  int bytes = 0;
  ASSERT_EQ(imaging::wtFwdGetBufSize(spec, &bytes), imaging::ok);
  std::vector<unsigned char> buffer(bytes);
  for (imaging::Size band : kBands) {
    // Each band sample takes a step of two in the source, so the source is twice the band in both
    // directions.
    Padded src(2 * band.width, 2 * band.height, 8, rng);
    std::vector<float> out[4];
    for (auto& o : out) o.assign(band.width * band.height, 0.0f);
    const int st = band.width * static_cast<int>(sizeof(float));
    ASSERT_EQ(imaging::wtFwd(src.origin(), src.step(), out[0].data(), st, out[1].data(), st, out[2].data(), st,
                             out[3].data(), st, band, spec, buffer.data()),
              imaging::ok);
    // out index = 2 * (rows high) + (columns high): approx, detailX, detailY, detailXY.
    for (int n = 0; n < 4; ++n)
      for (int y = 0; y < band.height; ++y)
        for (int x = 0; x < band.width; ++x) {
          // Bit 1 of n chooses the filter that runs along x and bit 0 the one along y, so band 1
          // is low in x and high in y.
          const auto& fh = pick(f, n >> 1);
          const auto& fv = pick(f, n & 1);
          double ref = 0;
          // This is a convolution: tap index u moves backwards from the anchor. For y = 3 and the
          // low filter, the taps meet rows 7, 6, 5 and 4.
          for (std::size_t u = 0; u < fv.size(); ++u)
            for (std::size_t v = 0; v < fh.size(); ++v)
              ref +=
                  double(fv[u]) * fh[v] * src.at(2 * x + anchor(f, n >> 1) - int(v), 2 * y + anchor(f, n & 1) - int(u));
          ASSERT_NEAR(out[n][y * band.width + x], ref, 1e-5) << "band " << n << " at " << x << "," << y;
        }
  }
  imaging::wtFwdFree(spec);
}

TEST(WaveletTransform, InverseMatchesTheSeparableDefinition) {
  std::mt19937 rng(4);
  const Filters f = randomFilters(rng);
  imaging::WTInvSpec* spec = nullptr;
  ASSERT_EQ(imaging::wtInvInitAlloc(&spec, f.lo.data(), 4, f.aLo, f.hi.data(), 7, f.aHi), imaging::ok);
  int bytes = 0;
  ASSERT_EQ(imaging::wtInvGetBufSize(spec, &bytes), imaging::ok);
  std::vector<unsigned char> buffer(bytes);
  for (imaging::Size band : kBands) {
    std::vector<Padded> in;
    // Four independent planes, so swapping two input bands cannot go unnoticed.
    for (int n = 0; n < 4; ++n) in.emplace_back(band.width, band.height, 8, rng);
    std::vector<float> out(4 * band.width * band.height, 0.0f);
    const int st = 2 * band.width * static_cast<int>(sizeof(float));
    ASSERT_EQ(imaging::wtInv(in[0].origin(), in[0].step(), in[1].origin(), in[1].step(), in[2].origin(), in[2].step(),
                             in[3].origin(), in[3].step(), band, out.data(), st, spec, buffer.data()),
              imaging::ok);
    for (int y = 0; y < 2 * band.height; ++y)
      for (int x = 0; x < 2 * band.width; ++x) {
        double ref = 0;
        for (int n = 0; n < 4; ++n) {
          const auto& gh = pick(f, n >> 1);
          const auto& gv = pick(f, n & 1);
          for (std::size_t u = 0; u < gv.size(); ++u)
            for (std::size_t v = 0; v < gh.size(); ++v) {
              const int ty = y + anchor(f, n & 1) - int(u), tx = x + anchor(f, n >> 1) - int(v);
              // The bands act as if spread to double size with zeros between samples, so only even
              // positions contribute. At x = 0 the low filter meets 1, 0, -1 and -2, which leaves
              // taps 1 and 3 on band samples 0 and -1. The test for evenness also holds for
              // negative positions, and halving an even number is exact.
              if (ty % 2 == 0 && tx % 2 == 0) ref += double(gv[u]) * gh[v] * in[n].at(tx / 2, ty / 2);
            }
        }
        ASSERT_NEAR(out[y * 2 * band.width + x], ref, 1e-5) << "at " << x << "," << y;
      }
  }
  imaging::wtInvFree(spec);
}

TEST(WaveletTransform, RejectsBadArgumentsAndWritesNothing) {
  const float taps[4] = {1, 2, 3, 4};
  imaging::WTFwdSpec* spec = nullptr;
  // An anchor must be a valid tap index: 4 is refused for four taps, while 3 is accepted further
  // down.
  EXPECT_EQ(imaging::wtFwdInitAlloc(&spec, taps, 4, 4, taps, 4, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::wtFwdInitAlloc(&spec, taps, 0, 0, taps, 4, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::wtFwdInitAlloc(&spec, nullptr, 4, 0, taps, 4, 0), imaging::errNullPtr);
  // The next call has valid arguments, so the forced allocation failure is its only reason to
  // fail. The pointer must still be null afterwards.
  imaging::injectAllocFailures(1);
  EXPECT_EQ(imaging::wtFwdInitAlloc(&spec, taps, 4, 0, taps, 4, 0), imaging::errMemAlloc);
  EXPECT_EQ(spec, nullptr);

  ASSERT_EQ(imaging::wtFwdInitAlloc(&spec, taps, 4, 3, taps, 4, 3), imaging::ok);
  // The marker 7 differs from the source value 1. The four outputs may share one small buffer
  // because every call here has to return before writing.
  std::vector<float> src(16 * 16, 1.0f), band(4, 7.0f);
  std::vector<unsigned char> buffer(4096);
  float* b = band.data();
  EXPECT_EQ(imaging::wtFwd(src.data(), 64, b, 8, b, 8, b, 8, b, 8, {0, 2}, spec, buffer.data()), imaging::errSize);
  EXPECT_EQ(imaging::wtFwd(src.data(), 64, b, 8, b, 8, b, 8, b, 8, {2, 2}, spec, nullptr), imaging::errNullPtr);
  EXPECT_EQ(imaging::wtFwd(src.data(), 64, b, 8, nullptr, 8, b, 8, b, 8, {2, 2}, spec, buffer.data()),
            imaging::errNullPtr);
  EXPECT_EQ(band[0], 7.0f);
  imaging::wtFwdFree(spec);
}

}  // namespace
