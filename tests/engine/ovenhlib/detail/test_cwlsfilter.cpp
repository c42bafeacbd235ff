#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "ovenhlib/detail/CWlsFilter.h"
#include "ovenhlib/detail/pcgsolver.h"
#include "ovutils/runtime/ovlibutils.h"

namespace {

void fill(GIMG<float>& p, const std::vector<float>& v) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.row(y)[x] = v[static_cast<size_t>(y) * p.width + x];
}

std::vector<float> randomValues(int n, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// The system I + weighted Laplacian, dense.
Eigen::MatrixXd denseWls(int w, int h, const std::vector<float>& g, double lambda, double alpha) {
  const int n = w * h;
  const double eps = static_cast<double>(1e-4f);
  Eigen::MatrixXd a = Eigen::MatrixXd::Identity(n, n);
  auto couple = [&](int p, int q) {
    const double c = lambda / (std::pow(std::fabs(double(g[q]) - double(g[p])), alpha) + eps);
    a(p, p) += c, a(q, q) += c, a(p, q) -= c, a(q, p) -= c;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x + 1 < w) couple(y * w + x, y * w + x + 1);
      if (y + 1 < h) couple(y * w + x, (y + 1) * w + x);
    }
  return a;
}

// The stored upper triangle, one-based, as a dense symmetric matrix.
Eigen::MatrixXd denseFromCsr(const CWlsFilter& f) {
  const int n = f.pixelCount;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int k = f.csrRowIndex[i] - 1; k < f.csrRowIndex[i + 1] - 1; ++k) {
      const int j = f.csrColumns[k] - 1;
      EXPECT_GE(j, i);
      a(i, j) = a(j, i) = f.csrValues[k];
    }
  return a;
}

struct ProgressCounter {
  int calls = 0;
  static int cb(int, int, void* u) {
    ++static_cast<ProgressCounter*>(u)->calls;
    return 1;
  }
};

// A 1-D chain Laplacian plus identity: far from converged after a few iterations.
struct Chain {
  int n;
  std::vector<double> values;
  std::vector<int> rowIndex, columns;
  explicit Chain(int size) : n(size) {
    for (int k = 1; k <= n; ++k) {
      rowIndex.push_back(static_cast<int>(values.size()) + 1);
      values.push_back(k < n ? 201.0 : 101.0);
      columns.push_back(k);
      if (k < n) values.push_back(-100.0), columns.push_back(k + 1);
    }
    rowIndex.push_back(static_cast<int>(values.size()) + 1);
    values[0] = 101.0;
  }
};

TEST(PcgSolver, KicksProgressOncePer21StepsAndKeepsTheLimit) {
  const Chain c(300);
  std::vector<double> rhs(c.n), x(c.n), work(4 * c.n);
  for (int i = 0; i < c.n; ++i) rhs[i] = (i * 37 % 11) / 10.0;
  // A preconditioned iteration makes two steps per iteration and two more to start and end:
  // 20 iterations are 42 steps (two kicks), 19 are 40 (one kick).
  for (auto [limit, kicks] : {std::pair{20, 2}, std::pair{19, 1}}) {
    ProgressCounter pc;
    setProgress(&ProgressCounter::cb, &pc, 1000000, 1);
    std::fill(x.begin(), x.end(), 0.0);
    EXPECT_EQ(solvePCG(c.n, c.values.data(), c.rowIndex.data(), c.columns.data(), rhs.data(), x.data(), work.data(),
                       limit, 1e-30),
              limit);
    EXPECT_EQ(pc.calls, kicks) << limit;
    resetProgress();
  }
  // The unpreconditioned form stops at n iterations whatever the caller's limit.
  const Chain small(10);
  std::vector<double> r2(10, 1.0), x2(10, 0.0), w2(40);
  EXPECT_LE(solveCG(10, small.values.data(), small.rowIndex.data(), small.columns.data(), r2.data(), x2.data(),
                    w2.data(), 500, 0.0),
            10);
}

TEST(PcgSolver, SolvesToTheToleranceAndRefusesBadSetUp) {
  const Chain c(50);
  std::vector<double> rhs(c.n, 1.0), x(c.n, 0.0), work(4 * c.n);
  const int it = solvePCG(c.n, c.values.data(), c.rowIndex.data(), c.columns.data(), rhs.data(), x.data(), work.data(),
                          500, 1e-10);
  EXPECT_GT(it, 0);
  std::vector<double> ax(c.n);
  for (int i = 0; i < c.n; ++i) {
    ax[i] = c.values[c.rowIndex[i] - 1] * x[i];
    if (i > 0) ax[i] -= 100.0 * x[i - 1];
    if (i + 1 < c.n) ax[i] -= 100.0 * x[i + 1];
    EXPECT_NEAR(ax[i], 1.0, 1e-7);
  }
  std::vector<double> untouched(c.n, 7.0);
  EXPECT_EQ(solvePCG(0, c.values.data(), c.rowIndex.data(), c.columns.data(), rhs.data(), untouched.data(), work.data(),
                     10, 1e-5),
            -1);
  EXPECT_EQ(solvePCG(c.n, c.values.data(), c.rowIndex.data(), c.columns.data(), rhs.data(), untouched.data(),
                     work.data(), 10, -1.0),
            -1);
  EXPECT_EQ(untouched[0], 7.0);
}

TEST(WlsFilter, MatchesDirectSolutionOnSeveralShapes) {
  for (auto [w, h] : {std::pair{6, 5}, std::pair{7, 1}, std::pair{1, 6}}) {
    const int n = w * h;
    const auto in = randomValues(n, 1, -0.2f, 1.2f);
    auto g = randomValues(n, 2, 0.0f, 1.0f);
    g[0] = g[1];  // a flat step: the strongest coupling
    GIMG<float> input(w, h), result(w, h), guide(w, h);
    fill(input, in);
    fill(result, in);
    fill(guide, g);
    CWlsFilter f;
    // The solver stops at a relative residual of 1e-5, which the flat step's strong
    // coupling amplifies to some 1e-3 in the solution.
    ASSERT_EQ(f.wlsSmooth(&input, &result, &guide, 0.05f, 1.2f, false, 400), 1);
    EXPECT_EQ(f.csrRowIndex[n] - 1, 3 * n - w - 1);
    const Eigen::MatrixXd a = denseWls(w, h, g, 0.05f, 1.2f);
    EXPECT_LT((denseFromCsr(f) - a).cwiseAbs().maxCoeff(), 1e-9 * a.cwiseAbs().maxCoeff());
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) b(i) = std::clamp(in[i], 0.0f, 1.0f);
    const Eigen::VectorXd ref = a.llt().solve(b);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(result.row(i / w)[i % w], std::clamp(ref(i), 0.0, 1.0), 5e-3) << w << "x" << h << " at " << i;
  }
}

TEST(WlsFilter, ZeroLambdaGivesTheClampedInputAndConstantGuideFlattens) {
  const int w = 5, h = 4;
  const std::vector<float> in = {-0.5f, 0.2f, 1.7f, 0.4f, 0.9f, 0.1f, 0.3f, 0.5f, 0.7f, 0.6f,
                                 0.0f,  1.0f, 0.2f, 0.8f, 0.4f, 0.3f, 0.2f, 2.0f, 0.1f, 0.5f};
  GIMG<float> input(w, h), result(w, h), guide(w, h);
  fill(input, in);
  fill(result, std::vector<float>(w * h, 0.5f));
  fill(guide, randomValues(w * h, 5, 0, 1));
  CWlsFilter f;
  ASSERT_EQ(f.wlsSmooth(&input, &result, &guide, 0.0f, 1.2f, true, 50), 1);
  for (int i = 0; i < w * h; ++i) EXPECT_NEAR(result.row(i / w)[i % w], std::clamp(in[i], 0.0f, 1.0f), 1e-6);

  // A constant guide couples every pair with lambda / eps: the result is nearly the mean.
  fill(input, in);
  fill(guide, std::vector<float>(w * h, 0.3f));
  fill(result, std::vector<float>(w * h, 0.0f));
  ASSERT_EQ(f.wlsSmooth(&input, &result, &guide, 1.0f, 1.2f, true, 200), 1);
  EXPECT_DOUBLE_EQ(f.csrValues[1], -1.0 / f.eps);
  double mean = 0;
  for (float v : in) mean += std::clamp(v, 0.0f, 1.0f);
  mean /= w * h;
  for (int i = 0; i < w * h; ++i) EXPECT_NEAR(result.row(i / w)[i % w], mean, 1e-3);
}

TEST(WlsFilter, ClampsLogGuideAndGuardsItsInputs) {
  GIMG<float> input(2, 1), result(2, 1), guide(2, 1);
  fill(input, {1.5f, -1.0f});
  fill(result, {3.0f, -3.0f});
  fill(guide, {0.0f, 2.0f});
  CWlsFilter f;
  // maxIter 0: the planes are clamped and nothing is solved.
  EXPECT_EQ(f.wlsSmooth(&input, &result, &guide, 1.0f, 1.0f, true, 0), 0);
  EXPECT_EQ(input.row(0)[0], 1.0f);
  EXPECT_EQ(result.row(0)[1], 0.0f);
  EXPECT_EQ(guide.row(0)[1], 1.0f);
  ASSERT_EQ(f.wlsSmooth(&input, &result, &guide, 1.0f, 1.0f, true, 10), 1);
  EXPECT_NEAR(guide.row(0)[0], std::log(0.1), 1e-6);
  EXPECT_NEAR(guide.row(0)[1], std::log(0.9), 1e-6);
  for (int x = 0; x < 2; ++x) {
    EXPECT_GE(result.row(0)[x], 0.0f);
    EXPECT_LE(result.row(0)[x], 1.0f);
  }
  // Buffers are kept for a plane of the same size.
  const double* kept = f.rhsBuffer;
  EXPECT_EQ(f.wlsSmooth(&input, &result, &guide, 1.0f, 1.0f, false, 10), 1);
  EXPECT_EQ(f.rhsBuffer, kept);

  // A smaller companion plane would be read and written past its region.
  GIMG<float> narrow(1, 1);
  narrow.row(0)[0] = 5.0f;
  EXPECT_EQ(f.wlsSmooth(&input, &narrow, &guide, 1.0f, 1.0f, true, 10), 0);
  EXPECT_EQ(narrow.row(0)[0], 5.0f);

  // A grid whose system cannot be indexed fails as an allocation and leaves the filter empty.
  try {
    f.wlsResize(70000, 70000);
    FAIL();
  } catch (int e) {
    EXPECT_EQ(e, 120);
  }
  EXPECT_EQ(f.gridWidth, 0);
  EXPECT_EQ(f.rhsBuffer, nullptr);
}

}  // namespace
