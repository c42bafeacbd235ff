// Five-tap temporal filters: each inner frame becomes the weighted sum of the five
// unfiltered frames around it, in the stated order of float additions.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ovutils/filters/temporalfilter.h"

namespace {

// Frames of w x h pixels with N channels, random samples, and a copy of their values.
template <class Img, int N>
struct Sequence {
  std::vector<std::unique_ptr<Img>> frames;
  std::vector<Img*> ptrs;
  std::vector<std::vector<float>> values;  // [frame][sample]
  Sequence(int count, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < count; ++i) {
      frames.push_back(std::make_unique<Img>(w, h));
      ptrs.push_back(frames.back().get());
      values.emplace_back();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * N; ++x) values.back().push_back(frames.back()->row(y)[x] = u(rng));
    }
  }
  float at(int i, std::size_t k) const {
    const Img& f = *frames[i];
    const int rowLen = f.width * N;
    return f.row(static_cast<int>(k / rowLen))[k % rowLen];
  }
};

// Frame i of the filtered sequence, summed as the filter sums (w2 first, then w0, w1, w3, w4).
float expected(const std::vector<std::vector<float>>& v, int i, std::size_t k, const float w[5]) {
  float r = v[i][k] * w[2];
  r += v[i - 2][k] * w[0];
  r += v[i - 1][k] * w[1];
  r += v[i + 1][k] * w[3];
  r += v[i + 2][k] * w[4];
  return r;
}

template <class Img, int N, class Filter>
void checkSequence(int count, const float w[5], Filter filter) {
  Sequence<Img, N> s(count, 7, 5, static_cast<unsigned>(count));
  ASSERT_EQ(filter(s.ptrs.data(), count, w), 0);
  for (int i = 0; i < count; ++i)
    for (std::size_t k = 0; k < s.values[i].size(); ++k) {
      const bool inner = count > 4 && i >= 2 && i <= count - 3;
      ASSERT_EQ(s.at(i, k), inner ? expected(s.values, i, k, w) : s.values[i][k]) << "frame " << i << " sample " << k;
    }
}

TEST(TemporalFilter5, InnerFramesBecomeTheWeightedSumOfTheUnfilteredFrames) {
  const float weights[][5] = {{0.1f, 0.2f, 0.4f, 0.2f, 0.1f},
                              {0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
                              {0, 0, 1, 0, 0},
                              {-0.3f, 0.0f, 1.5f, 0.7f, 0.05f}};
  for (const auto& w : weights)
    for (int count : {1, 4, 5, 6, 9}) {
      checkSequence<GIMG<float>, 1>(count, w, temporalFilter5_32f);
      checkSequence<IMG3<float>, 3>(count, w, temporalFilter5_32fC3);
    }
}

TEST(TemporalFilter5, RefusesFramesOfAnotherSizeWithoutChangingAny) {
  Sequence<GIMG<float>, 1> s(6, 8, 6, 1);
  GIMG<float> odd(8, 5);
  s.ptrs[4] = &odd;
  const float w[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
  EXPECT_EQ(temporalFilter5_32f(s.ptrs.data(), 6, w), 2);
  s.ptrs[4] = nullptr;
  EXPECT_EQ(temporalFilter5_32f(s.ptrs.data(), 6, w), 2);
  for (int i = 0; i < 6; ++i)
    for (std::size_t k = 0; k < s.values[i].size(); ++k) ASSERT_EQ(s.at(i, k), s.values[i][k]);
}

}  // namespace
