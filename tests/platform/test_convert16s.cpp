// Signed 16-bit conversions, which carry the plane write-back: round halves to even,
// saturate at both ends, and widen exactly.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/convert.h"

namespace {

TEST(Convert16s, FloatToSignedRoundsHalvesToEvenAndSaturates) {
  // 32767.5 rounds to 32768 and is then held at 32767. -32768.5 rounds to the even -32768 and just
  // fits, while -32769 needs the lower limit.
  const float in[] = {-2.5f, 2.5f, 3.5f, -3.5f, 32766.5f, 32767.5f, 40000.0f, -32768.5f, -32769.0f};
  const short want[] = {-2, 2, 4, -4, 32766, 32767, 32767, -32768, -32768};
  short out[9];
  ASSERT_EQ(imaging::convert(in, sizeof(in), out, sizeof(out), {9, 1}), imaging::ok);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want[i]) << "input " << in[i];
}

TEST(Convert16s, SignedToFloatIsExactAndKeepsThePadding) {
  const int w = 17, h = 3, stride = w + 2;
  std::vector<short> src(stride * h);
  // The cast keeps the low 16 bits, so the steps of 4099 wrap around and spread the samples over
  // both signs, starting at -32768.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<short>(i * 4099 - 32768);
  std::vector<float> dst(stride * h, -1.0f);
  ASSERT_EQ(imaging::convert(src.data(), stride * 2, dst.data(), stride * 4, {w, h}), imaging::ok);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(dst[y * stride + x], static_cast<float>(src[y * stride + x]));
    // Checks the first padding sample of each row.
    EXPECT_EQ(dst[y * stride + w], -1.0f);
  }
}

}  // namespace
