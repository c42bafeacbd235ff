/*
 * Feeds random signals through a stateful multirate FIR filter and compares the output with a
 * double-precision reference computed over the whole signal at once. Each case allocates a state
 * from its taps, passes the signal through it in blocks of uneven length and frees it before
 * comparing. The count given to a call is in iterations, each taking `down` input samples and
 * giving `up` output samples. A second test covers refused arguments, a forced allocation failure
 * and the release of a null state.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/fir.h"

namespace {

// Up-sample, filter, down-sample, straight from the definition, with zeros before the start.
std::vector<double> referenceMR(const std::vector<float>& x, const std::vector<float>& h, int up, int upPhase, int down,
                                int downPhase, int outCount) {
  std::vector<double> v(x.size() * up, 0.0);
  // Input sample m lands at m * up + upPhase and the other positions stay zero: with up 3 and
  // phase 2, the first two samples go to 2 and 5.
  for (std::size_t m = 0; m < x.size(); ++m)
    if (m * up + upPhase < v.size()) v[m * up + upPhase] = x[m];
  std::vector<double> y(outCount);
  for (int k = 0; k < outCount; ++k) {
    // Output k is taken at this position of the up-sampled signal; with down 2 and phase 1 these
    // are 1, 3, 5 and so on.
    const long s = static_cast<long>(down) * k + downPhase;
    double acc = 0;
    // The tap index is made signed before the subtraction, otherwise positions before the start
    // would wrap round instead of being skipped as zeros.
    for (std::size_t t = 0; t < h.size(); ++t)
      if (s - static_cast<long>(t) >= 0) acc += h[t] * v[s - t];
    y[k] = acc;
  }
  return y;
}

// Each phase must lie from 0 to one less than its factor.
struct MRCase {
  int taps, up, upPhase, down, downPhase;
};

// Every case runs as several calls of uneven length, so the delay line carries the signal
// across call boundaries, including calls shorter than the delay line.
TEST(FirMR, MatchesTheDefinitionAcrossCalls) {
  const MRCase cases[] = {{10, 1, 0, 2, 0}, {10, 2, 1, 1, 0}, {10, 2, 0, 1, 0}, {7, 1, 0, 1, 0},
                          {5, 1, 0, 2, 1},  {9, 3, 2, 2, 1},  {4, 2, 1, 3, 2},  {1, 2, 1, 1, 0}};
  const int calls[] = {1, 3, 70, 2, 150, 5};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const MRCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "taps " << c.taps << " up " << c.up << "/" << c.upPhase << " down " << c.down
                                    << "/" << c.downPhase);
    std::vector<float> h(c.taps);
    for (float& t : h) t = u(rng);
    int iters = 0;
    for (int n : calls) iters += n;
    std::vector<float> x(static_cast<std::size_t>(iters) * c.down);
    for (float& s : x) s = u(rng);
    imaging::FirMRState* st = nullptr;
    ASSERT_EQ(imaging::firMRInitAlloc(&st, h.data(), c.taps, c.up, c.upPhase, c.down, c.downPhase), imaging::ok);
    std::vector<float> y(static_cast<std::size_t>(iters) * c.up, -99.0f);
    int done = 0;
    for (int n : calls) {
      // The counter holds iterations, so it is scaled separately for each side: after 4 iterations
      // with up 3 and down 2, reading resumes at 8 and writing at 12.
      ASSERT_EQ(imaging::fir(x.data() + done * c.down, y.data() + done * c.up, n, st), imaging::ok);
      done += n;
    }
    imaging::firFree(st);
    const std::vector<double> ref = referenceMR(x, h, c.up, c.upPhase, c.down, c.downPhase, iters * c.up);
    for (std::size_t k = 0; k < y.size(); ++k) ASSERT_NEAR(y[k], ref[k], 1e-5) << "output " << k;
  }
}

TEST(FirMR, RejectsBadArgumentsAndReportsAllocationFailure) {
  const float h[3] = {1, 2, 3};
  // The pointer starts out non-null on purpose, so the null check after the first refusal shows
  // that the call itself cleared it.
  imaging::FirMRState* st = reinterpret_cast<imaging::FirMRState*>(&st);
  EXPECT_EQ(imaging::firMRInitAlloc(&st, h, 3, 2, 2, 1, 0), imaging::errBadArg);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(imaging::firMRInitAlloc(&st, h, 3, 1, 0, 2, -1), imaging::errBadArg);
  EXPECT_EQ(imaging::firMRInitAlloc(&st, h, 0, 1, 0, 1, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::firMRInitAlloc(&st, h, 3, 0, 0, 1, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::firMRInitAlloc(&st, nullptr, 3, 1, 0, 1, 0), imaging::errNullPtr);
  // One failure is queued and consumed by the next call, which lets the allocation further down
  // succeed.
  imaging::injectAllocFailures(1);
  EXPECT_EQ(imaging::firMRInitAlloc(&st, h, 3, 1, 0, 1, 0), imaging::errMemAlloc);
  EXPECT_EQ(st, nullptr);

  ASSERT_EQ(imaging::firMRInitAlloc(&st, h, 3, 1, 0, 1, 0), imaging::ok);
  const float x[2] = {1, 1};
  float y[2] = {5, 5};
  EXPECT_EQ(imaging::fir(x, y, 0, st), imaging::errSize);
  EXPECT_EQ(imaging::fir(nullptr, y, 2, st), imaging::errNullPtr);
  EXPECT_EQ(y[0], 5.0f);
  imaging::firFree(st);
  imaging::firFree(nullptr);
}

}  // namespace
