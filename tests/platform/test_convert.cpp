// Copies, conversions, constant arithmetic and thresholds against per-sample references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"

namespace {

using imaging::Size;

// Image buffer for the tests. Each row holds w * ch samples followed by 5 padding samples, and the
// padding takes the fill value too, so a write past the end of a row shows up as a changed value.
// Indexing into v counts elements while step() returns bytes, the unit the library calls take;
// mixing the two would address the wrong row. The samples live in a vector, so copying a Buf
// clones them.
template <class T>
struct Buf {
  int w, h, ch, stride;  // stride in elements, padded so that rows do not touch
  std::vector<T> v;
  // v is sized from stride, so stride has to stay declared before v: members are initialised in
  // declaration order. For w_ = 3, h_ = 2 and one channel the stride is 8 and v holds 16 elements.
  Buf(int w_, int h_, int ch_ = 1, T fill = T{}) : w(w_), h(h_), ch(ch_), stride(w_ * ch_ + 5), v(stride * h_, fill) {}
  T* data() { return v.data(); }
  int step() const { return stride * static_cast<int>(sizeof(T)); }
  // Nothing checks the range: with one channel, x = w reads the first padding sample of the row.
  T& at(int x, int y, int c = 0) { return v[y * stride + x * ch + c]; }
};

// Widths that are not multiples of any vector width, and a 1x1 region.
const Size kSizes[] = {{1, 1}, {7, 3}, {17, 2}, {33, 4}};

TEST(Convert, FloatTo8uRoundsHalvesToEvenAndSaturates) {
  // 254.5 lies halfway and goes to the even 254, while 255.5 would round to 256 and is held at
  // 255. 2.4999 is no half and simply rounds down. NAN has to come out as 0.
  const float in[] = {-1.0f, 0.5f, 1.5f, 2.5f, 2.4999f, 254.5f, 255.5f, 300.0f, NAN};
  const unsigned char want[] = {0, 0, 2, 2, 2, 254, 255, 255, 0};
  unsigned char out[9];
  // The data is a single row, so the size of the whole array serves as the step.
  ASSERT_EQ(imaging::convert(in, sizeof(in), out, sizeof(out), {9, 1}), imaging::ok);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << "input " << in[i];
}

TEST(Convert, FloatTo16uAndWideningAreExact) {
  // 32767.5 goes up to the even 32768, 65535.4 rounds down to the top of the range without needing
  // saturation, and 70000 needs it.
  const float in[] = {-3.0f, 0.5f, 32767.5f, 65535.4f, 70000.0f};
  const unsigned short want[] = {0, 0, 32768, 65535, 65535};
  unsigned short out[5];
  ASSERT_EQ(imaging::convert(in, sizeof(in), out, sizeof(out), {5, 1}), imaging::ok);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]);
  for (Size sz : kSizes) {
    Buf<unsigned short> s(sz.width, sz.height, 3);
    // Seeding from the width gives the same samples on every run, so a failure can be reproduced.
    std::mt19937 rng(sz.width);
    for (auto& x : s.v) x = static_cast<unsigned short>(rng());
    Buf<float> d(sz.width, sz.height, 3, -1.0f);
    ASSERT_EQ(imaging::convert(s.data(), s.step(), d.data(), d.step(), sz, 3), imaging::ok);
    // Compares all three channels as one run of width * 3 samples. Equality can be exact because a
    // float has 24 significant bits and so holds every 16-bit integer.
    for (int y = 0; y < sz.height; ++y)
      for (int i = 0; i < sz.width * 3; ++i)
        ASSERT_EQ(d.v[y * d.stride + i], static_cast<float>(s.v[y * s.stride + i]));
    // Index width * 3 is the first padding element of row 0. The fill of -1 cannot result from
    // converting an unsigned sample, so a stray write would be seen.
    EXPECT_EQ(d.v[sz.width * 3], -1.0f) << "the row padding is not written";
  }
}

TEST(Convert, ScaledFormsRoundTheScaledValue) {
  // (v - 128) * 2^-7, halves to even: 192 -> 0.5 -> 0, 320 -> 1.5 -> 2, 0 -> saturates at 0.
  const unsigned short in[] = {0, 128, 192, 320, 32768, 65535};
  // The upper entries: (32768 - 128) / 128 = 255 exactly, and (65535 - 128) / 128 = 510.99, which
  // rounds to 511.
  const unsigned short want[] = {0, 0, 0, 2, 255, 511};
  unsigned short out[6];
  // The difference has to be formed in a signed or wider type. In 16 unsigned bits 0 - 128 would
  // wrap to 65408 and give 511 instead of 0.
  ASSERT_EQ(imaging::subCScaled(in, sizeof(in), static_cast<unsigned short>(128), out, sizeof(out), {6, 1}, 7),
            imaging::ok);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
  // (v + 1) * 2^7 with a negative scale factor, saturating at 65535.
  unsigned short v[] = {0, 255, 511, 600};
  // Works in place. 255 gives 256 * 128 = 32768, which still fits; 511 gives 512 * 128 = 65536,
  // one past the range, and is held at 65535.
  ASSERT_EQ(imaging::addCScaled(static_cast<unsigned short>(1), v, sizeof(v), {4, 1}, -7), imaging::ok);
  EXPECT_EQ(v[0], 128);
  EXPECT_EQ(v[1], 32768);
  EXPECT_EQ(v[2], 65535);
  EXPECT_EQ(v[3], 65535);
}

// Sends channel 2 of a four-channel image through a one-channel image into channel 1 of a
// three-channel one, then checks both hops against the original.
TEST(Copy, ChannelMovesTouchOnlyTheirChannel) {
  for (Size sz : kSizes) {
    Buf<unsigned short> c4(sz.width, sz.height, 4);
    // Numbering the elements makes every sample distinct (the largest buffer has 548 elements), so
    // a copy from a wrong channel, column or row cannot match by chance.
    for (std::size_t i = 0; i < c4.v.size(); ++i) c4.v[i] = static_cast<unsigned short>(i);
    Buf<unsigned short> c1(sz.width, sz.height, 1, 7);
    // Each side is described by pointer, step, channel count and channel index, source first.
    ASSERT_EQ(imaging::copyChannel(c4.data(), c4.step(), 4, 2, c1.data(), c1.step(), 1, 0, sz), imaging::ok);
    Buf<unsigned short> c3(sz.width, sz.height, 3, 9);
    ASSERT_EQ(imaging::copyChannel(c1.data(), c1.step(), 1, 0, c3.data(), c3.step(), 3, 1, sz), imaging::ok);
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x) {
        EXPECT_EQ(c1.at(x, y), c4.at(x, y, 2));
        EXPECT_EQ(c3.at(x, y, 1), c4.at(x, y, 2));
        // The neighbouring channels must still hold the fill value 9.
        EXPECT_EQ(c3.at(x, y, 0), 9);
        EXPECT_EQ(c3.at(x, y, 2), 9);
      }
  }
  unsigned char a = 0, b = 0;
  // Channel indices count from 0, so index 3 is out of range for a three-channel source.
  EXPECT_EQ(imaging::copyChannel(&a, 1, 3, 3, &b, 1, 1, 0, {1, 1}), imaging::errBadArg);
}

TEST(Region, BadRegionsWriteNothing) {
  Buf<float> s(4, 4), d(4, 4, 1, 5.0f);
  // An empty region is reported as an error, not accepted as a call with nothing to do.
  EXPECT_EQ(imaging::copy(s.data(), s.step(), d.data(), d.step(), {0, 4}), imaging::errSize);
  EXPECT_EQ(imaging::copy(s.data(), s.step(), d.data(), d.step(), {4, -1}), imaging::errSize);
  // The sample type is spelled out because nullptr gives the compiler nothing to deduce it from.
  EXPECT_EQ(imaging::copy<float>(nullptr, s.step(), d.data(), d.step(), {4, 4}), imaging::errNullPtr);
  // A row of 4 floats takes 16 bytes, so a step of 8 would make the rows overlap.
  EXPECT_EQ(imaging::copy(s.data(), 8, d.data(), d.step(), {4, 4}), imaging::errStep);
  EXPECT_EQ(imaging::mulC(2.0f, d.data(), d.step(), {-2, 2}), imaging::errSize);
  // Runs over the whole vector, padding included, after all the refused calls.
  for (float v : d.v) EXPECT_EQ(v, 5.0f);
}

TEST(Arith, FloatConstantsAndThresholds) {
  Buf<float> f(3, 2, 1, 2.0f);
  // 2 * 0.25 + 1 = 1.5. Each intermediate value is exact in binary, which allows the equality
  // check below.
  ASSERT_EQ(imaging::mulC(0.25f, f.data(), f.step(), {3, 2}), imaging::ok);
  ASSERT_EQ(imaging::addC(1.0f, f.data(), f.step(), {3, 2}), imaging::ok);
  EXPECT_EQ(f.at(2, 1), 1.5f);
  EXPECT_EQ(f.v[3], 2.0f) << "padding untouched";

  Buf<unsigned short> p(2, 2, 4);
  for (auto& x : p.v) x = 40000;
  // With 4 channels and the last argument true, channel 0 keeps its value and only the other three
  // are limited: 40000 stays in channel 0 and becomes 32768 elsewhere.
  ASSERT_EQ(imaging::thresholdGT(p.data(), p.step(), {2, 2}, static_cast<unsigned short>(32768), 4, true), imaging::ok);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(p.at(x, y, 0), 40000);
      for (int c = 1; c < 4; ++c) EXPECT_EQ(p.at(x, y, c), 32768);
    }
  Buf<short> q(2, 1, 4);
  for (auto& x : q.v) x = -5;
  // The mirror case: samples below the limit are raised to it, so -5 becomes 0 except in channel
  // 0.
  ASSERT_EQ(imaging::thresholdLT(q.data(), q.step(), {2, 1}, short(0), 4, true), imaging::ok);
  for (int x = 0; x < 2; ++x) {
    EXPECT_EQ(q.at(x, 0, 0), -5);
    for (int c = 1; c < 4; ++c) EXPECT_EQ(q.at(x, 0, c), 0);
  }
}

TEST(Set, FillsTheRegionOnly) {
  Buf<short> b(5, 3, 1, 1);
  // The region is one column and one row smaller than the buffer. Sample (3, 1) is its last one;
  // (4, 1) and (0, 2) lie just outside and must keep the 1.
  ASSERT_EQ(imaging::set<short>(-7, b.data(), b.step(), {4, 2}), imaging::ok);
  EXPECT_EQ(b.at(3, 1), -7);
  EXPECT_EQ(b.at(4, 1), 1);
  EXPECT_EQ(b.at(0, 2), 1);
}

}  // namespace

namespace {

TEST(Arith, TwoOperandPlaneFormsAgainstPerSampleFormulas) {
  for (Size sz : kSizes) {
    Buf<float> a(sz.width, sz.height), b(sz.width, sz.height), d(sz.width, sz.height, 1, 9.0f);
    std::mt19937 rng(sz.width * 3 + sz.height);
    std::uniform_real_distribution<float> u(-4.0f, 4.0f);
    for (auto& v : a.v) v = u(rng);
    // The shift moves the range from -4..4 to 1..9, so divInPlace never divides by a value near
    // zero.
    for (auto& v : b.v) v = u(rng) + 5.0f;  // no zero divisors
    // The in-place calls overwrite their last image operand, so each starts from its own copy, and
    // a and b stay intact for the reference formulas.
    Buf<float> sum = b, prod = b, quot = b, sq = a, ab = a, scaled(sz.width, sz.height);
    ASSERT_EQ(imaging::sub(a.data(), a.step(), b.data(), b.step(), d.data(), d.step(), sz), imaging::ok);
    // The first image is only read and the second is both operand and result: sum starts as b and
    // ends as b + a.
    ASSERT_EQ(imaging::addInPlace(a.data(), a.step(), sum.data(), sum.step(), sz), imaging::ok);
    ASSERT_EQ(imaging::mulInPlace(a.data(), a.step(), prod.data(), prod.step(), sz), imaging::ok);
    // quot starts as a copy of b and is divided by b, so each sample must be exactly 1.
    ASSERT_EQ(imaging::divInPlace(b.data(), b.step(), quot.data(), quot.step(), sz), imaging::ok);
    ASSERT_EQ(imaging::sqrInPlace(sq.data(), sq.step(), sz), imaging::ok);
    ASSERT_EQ(imaging::absInPlace(ab.data(), ab.step(), sz), imaging::ok);
    ASSERT_EQ(imaging::mulC(a.data(), a.step(), 0.5f, scaled.data(), scaled.step(), sz), imaging::ok);
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x) {
        const float av = a.at(x, y), bv = b.at(x, y);
        // Each result comes from one float operation, so the reference repeats that operation and
        // compares for equality without a tolerance.
        EXPECT_EQ(d.at(x, y), av - bv);
        EXPECT_EQ(sum.at(x, y), bv + av);
        EXPECT_EQ(prod.at(x, y), bv * av);
        EXPECT_EQ(quot.at(x, y), 1.0f);
        EXPECT_EQ(sq.at(x, y), av * av);
        EXPECT_EQ(ab.at(x, y), std::abs(av));
        EXPECT_EQ(scaled.at(x, y), av * 0.5f);
      }
    EXPECT_EQ(d.v[sz.width], 9.0f) << "row padding untouched";
  }
}

}  // namespace

namespace {

TEST(Convert, NanBecomesZeroForSignedTargetsToo) {
  const float in[] = {NAN, -40000.0f, -2.5f, 40000.0f};
  // The zero for NAN tells more here than with unsigned targets: a clamp that let NAN fall to the
  // lower limit would give -32768, whereas for unsigned types that limit is itself 0.
  const short want[] = {0, -32768, -2, 32767};
  short out[4];
  ASSERT_EQ(imaging::convert(in, sizeof(in), out, sizeof(out), {4, 1}), imaging::ok);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
}

}  // namespace

namespace {

// The 8- and 16-bit conversions take a vectorisable rounding path; compare it with
// nearbyint over a dense sweep that includes every half.
TEST(Convert, NarrowRoundingMatchesNearbyintEverywhere) {
  std::vector<float> in;
  // Steps of 0.25 are exact in float over this range, so the running sum gathers no error and hits
  // every half. The range passes both ends of all three target types.
  for (float v = -40000.0f; v <= 70000.0f; v += 0.25f) in.push_back(v);
  // The float just below one half. Rounding by adding 0.5 and truncating would fail here, since
  // the float sum becomes 1.0; the right result is 0.
  in.push_back(0.49999997f);
  in.push_back(-0.49999997f);
  const int n = static_cast<int>(in.size());
  std::vector<unsigned char> u8(n);
  std::vector<short> s16(n);
  std::vector<unsigned short> u16(n);
  ASSERT_EQ(imaging::convert(in.data(), n * 4, u8.data(), n, {n, 1}), imaging::ok);
  ASSERT_EQ(imaging::convert(in.data(), n * 4, s16.data(), n * 2, {n, 1}), imaging::ok);
  ASSERT_EQ(imaging::convert(in.data(), n * 4, u16.data(), n * 2, {n, 1}), imaging::ok);
  for (int i = 0; i < n; ++i) {
    // nearbyint follows the current rounding mode, which by default is to nearest with halves to
    // even. Clamping after rounding gives the saturated reference.
    const float r = std::nearbyint(in[i]);
    ASSERT_EQ(u8[i], std::clamp(r, 0.0f, 255.0f)) << in[i];
    ASSERT_EQ(s16[i], std::clamp(r, -32768.0f, 32767.0f)) << in[i];
    ASSERT_EQ(u16[i], std::clamp(r, 0.0f, 65535.0f)) << in[i];
  }
}

}  // namespace
