// Lucy-Richardson deconvolution against a direct double-precision iteration with clamped
// indices: convolution forward, correlation back, ratio 1 under the threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/deconv.h"

namespace {

// Reference result for an n x n kernel k. The estimate u starts as the observed image d; each pass
// blurs u, divides d by the blurred value to get the ratio q, and multiplies u by q correlated
// with k. The update is a product, so a pixel that starts at 0 stays 0.
std::vector<double> referenceLR(const std::vector<float>& d, int w, int h, const std::vector<float>& k, int n,
                                int iterations, double threshold) {
  const int r = n / 2;
  // Clamping the coordinates repeats the border pixels outward, so reads up to r pixels outside
  // the image are defined.
  auto at = [&](const std::vector<double>& p, int x, int y) {
    return p[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
  };
  std::vector<double> u(d.begin(), d.end()), q(u.size());
  for (int it = 0; it < iterations; ++it) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double c = 0;
        // Forward pass: the kernel index is subtracted, so the kernel is applied flipped. The pass
        // below adds it instead. Swapping the two would go unnoticed with a symmetric kernel,
        // which is why the tests use random ones.
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) c += k[j * n + i] * at(u, x - i + r, y - j + r);
        // A ratio of 1 leaves the estimate unchanged there and keeps the division away from
        // blurred values below the threshold.
        q[y * w + x] = c >= threshold ? d[y * w + x] / c : 1.0;
      }
    std::vector<double> next(u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double c = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) c += k[j * n + i] * at(q, x + i - r, y + j - r);
        next[y * w + x] *= c;
      }
    u = next;
  }
  return u;
}

// Draws positive weights and scales them to a sum of 1. No weight is zero, so blurring a positive
// image gives positive values and a threshold of 0 can be used without dividing by zero.
std::vector<float> randomKernel(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.05f, 1.0f);
  std::vector<float> k(n * n);
  for (auto& v : k) v = u(rng);
  float s = 0;
  for (float v : k) s += v;
  for (auto& v : k) v /= s;
  return k;
}

TEST(DeconvLR, MatchesDirectIterationForAsymmetricKernels) {
  struct Case {
    int w, h, n, iterations;
    float threshold;
    bool zeros;  // dark patches below the threshold
  };
  // The sizes include a single pixel and kernels nearly as large as the image. The case with
  // threshold 0 has no dark patches, which keeps its divisors positive.
  for (const Case c : {Case{1, 1, 3, 4, 1e-4f, false}, Case{7, 5, 3, 6, 1e-4f, false}, Case{17, 9, 5, 5, 1e-4f, true},
                       Case{33, 4, 2, 3, 0.05f, true}, Case{12, 11, 9, 2, 0.0f, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " n=" << c.n);
    std::mt19937 rng(c.w * 31 + c.n);
    std::uniform_real_distribution<float> u(0.05f, 1.0f);
    std::vector<float> src(c.w * c.h);
    for (auto& v : src) v = u(rng);
    if (c.zeros)
      for (int i = 0; i < c.w * c.h; i += 3) src[i] = 0.0f;
    const auto k = randomKernel(c.n, c.n);
    imaging::DeconvLRState* state = nullptr;
    // The state is sized for the image plus its border of n / 2 on each side: a 7 x 5 image with n
    // = 3 needs 9 x 7.
    ASSERT_EQ(imaging::deconvLRInit(&state, k.data(), c.n, {c.w + c.n - 1, c.h + c.n - 1}, c.threshold), imaging::ok);
    std::vector<float> dst(c.w * c.h, -1.0f);
    ASSERT_EQ(imaging::deconvLR(src.data(), c.w * 4, dst.data(), c.w * 4, {c.w, c.h}, c.iterations, state),
              imaging::ok);
    const auto want = referenceLR(src, c.w, c.h, k, c.n, c.iterations, c.threshold);
    // The tolerance is absolute for values up to 1 and relative above that.
    for (int i = 0; i < c.w * c.h; ++i) ASSERT_NEAR(dst[i], want[i], 2e-5 * std::max(1.0, want[i])) << i;
    // In place gives the same planes.
    ASSERT_EQ(imaging::deconvLR(src.data(), c.w * 4, src.data(), c.w * 4, {c.w, c.h}, c.iterations, state),
              imaging::ok);
    // The second run reuses the state, so exact equality also shows that nothing left over from
    // the first run affects the result.
    EXPECT_EQ(src, dst);
    imaging::deconvLRFree(state);
  }
}

TEST(DeconvLR, KeepsAConstantPlaneAndSharpensABlurredEdge) {
  const int w = 24, h = 8, n = 5;
  const auto k = randomKernel(n, 3);
  imaging::DeconvLRState* state = nullptr;
  ASSERT_EQ(imaging::deconvLRInit(&state, k.data(), n, {w + n - 1, h + n - 1}, 1e-4f), imaging::ok);
  std::vector<float> flat(w * h, 0.4f), out(w * h);
  ASSERT_EQ(imaging::deconvLR(flat.data(), w * 4, out.data(), w * 4, {w, h}, 10, state), imaging::ok);
  // On a flat plane the blurred estimate equals the input, each ratio is 1 and the iterations
  // change nothing beyond rounding.
  for (float v : out) ASSERT_NEAR(v, 0.4f, 1e-5f);
  imaging::deconvLRFree(state);

  // A 1-D ramp edge blurred by a box: deconvolution steepens it.
  const float box[9] = {0, 0, 0, 1.f / 3, 1.f / 3, 1.f / 3, 0, 0, 0};
  // Only the middle row of the box is non-zero, so it blurs along x alone.
  ASSERT_EQ(imaging::deconvLRInit(&state, box, 3, {w + 2, h + 2}, 1e-4f), imaging::ok);
  std::vector<float> edge(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) edge[y * w + x] = x < 11 ? 0.2f : x == 11 ? 0.4667f : x == 12 ? 0.7333f : 0.9f;
  ASSERT_EQ(imaging::deconvLR(edge.data(), w * 4, out.data(), w * 4, {w, h}, 20, state), imaging::ok);
  // Compares the slope across the middle of the edge, which is 0.7333 - 0.4667 = 0.2666 in the
  // input.
  EXPECT_GT(out[12] - out[11], edge[12] - edge[11]);
  imaging::deconvLRFree(state);
}

TEST(DeconvLR, RefusesBadArgumentsAndOversizedRegions) {
  const float k[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Starts as a non-null pointer so that the check for nullptr below proves that a failed init
  // clears it.
  imaging::DeconvLRState* state = reinterpret_cast<imaging::DeconvLRState*>(&state);
  EXPECT_EQ(imaging::deconvLRInit(&state, k, 0, {8, 8}, 0.0f), imaging::errBadArg);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(imaging::deconvLRInit(&state, k, 3, {8, 8}, -1.0f), imaging::errBadArg);
  // A region 2 wide is smaller than the 3 x 3 kernel.
  EXPECT_EQ(imaging::deconvLRInit(&state, k, 3, {2, 8}, 0.0f), imaging::errSize);
  EXPECT_EQ(imaging::deconvLRInit(&state, nullptr, 3, {8, 8}, 0.0f), imaging::errNullPtr);
  // Makes the allocation inside init fail. The count goes back to 0 before the init further down,
  // which has to succeed.
  imaging::injectAllocFailures(1);
  EXPECT_EQ(imaging::deconvLRInit(&state, k, 3, {8, 8}, 0.0f), imaging::errMemAlloc);
  imaging::injectAllocFailures(0);
  EXPECT_EQ(state, nullptr);

  ASSERT_EQ(imaging::deconvLRInit(&state, k, 3, {8, 8}, 0.0f), imaging::ok);  // images up to 6 x 6
  // The buffers are 7 x 7, larger than the state allows, so the refusal of {7, 6} comes from the
  // state's size and not from the memory.
  std::vector<float> a(7 * 7, 0.5f), b(7 * 7, -1.0f);
  EXPECT_EQ(imaging::deconvLR(a.data(), 28, b.data(), 28, {7, 6}, 1, state), imaging::errSize);
  EXPECT_EQ(imaging::deconvLR(a.data(), 28, b.data(), 28, {0, 6}, 1, state), imaging::errSize);
  EXPECT_EQ(imaging::deconvLR(a.data(), 28, b.data(), 28, {6, 6}, 1, nullptr), imaging::errNullPtr);
  for (float v : b) ASSERT_EQ(v, -1.0f);
  ASSERT_EQ(imaging::deconvLR(a.data(), 28, b.data(), 28, {6, 6}, 0, state), imaging::ok);  // a copy
  EXPECT_EQ(b[0], 0.5f);
  imaging::deconvLRFree(state);
}

}  // namespace
