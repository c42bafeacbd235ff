/*
 * Exercises the aligned allocator, the vector kernels, the sparse kernels and the conjugate
 * gradient solver, using Eigen's dense algebra as the reference. randomSpd builds one matrix in
 * both dense and sparse form, so a sparse result can be compared with the dense one. The solver
 * does no matrix work itself: runCg calls cgStep repeatedly, carries out the product or
 * preconditioning it asks for inside a shared work array, and stops at the first other code.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mathkernel/mathkernel.h"

namespace {

using namespace mathkernel;

// A random symmetric matrix as its dense form and its one-based upper triangle.
struct UpperCsr {
  Eigen::MatrixXd dense;
  std::vector<double> values;
  std::vector<int> rowIndex, columns;
  // The view borrows pointers into the vectors, so it holds only while this object lives and its
  // vectors are not resized.
  CsrMatrix view() const { return {static_cast<int>(dense.rows()), values.data(), rowIndex.data(), columns.data()}; }
};

// The same seed gives the same matrix. A fill of 0 leaves only the diagonal, since pick never
// falls below 0.
UpperCsr randomSpd(int n, unsigned seed, double fill) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1), pick(0, 1);
  UpperCsr m;
  m.dense = Eigen::MatrixXd::Zero(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (pick(rng) < fill) m.dense(i, j) = m.dense(j, i) = u(rng);
  // The diagonal is still zero here, so the sum covers the off-diagonal entries alone. Exceeding
  // it by at least 0.5 makes the matrix strictly diagonally dominant and therefore positive
  // definite, which the Cholesky reference and the solver need.
  for (int i = 0; i < n; ++i) m.dense(i, i) = m.dense.row(i).cwiseAbs().sum() + 0.5 + pick(rng) * 4;
  for (int i = 0; i < n; ++i) {
    // Row starts are one-based too: a full 2x2 matrix gives rowIndex 1, 3, 4 and columns 1, 2, 2.
    m.rowIndex.push_back(static_cast<int>(m.values.size()) + 1);
    for (int j = i; j < n; ++j)
      if (j == i || m.dense(i, j) != 0) {
        m.values.push_back(m.dense(i, j));
        m.columns.push_back(j + 1);
      }
  }
  m.rowIndex.push_back(static_cast<int>(m.values.size()) + 1);
  return m;
}

// x carries the start value in and the last iterate out; steps, if given, receives the number of
// cgStep calls, including the one that returns the verdict.
int runCg(const UpperCsr& m, const Eigen::VectorXd& b, Eigen::VectorXd& x, int maxIter, double tol, bool pre,
          int* steps = nullptr) {
  const int n = static_cast<int>(b.size());
  // Four blocks of n: the product reads block 0 and writes block 1, the preconditioner reads block
  // 2 and writes block 3.
  std::vector<double> work(4 * n);
  CgState s;
  // An ASSERT would not compile here, because it returns void from a function that returns int.
  EXPECT_TRUE(cgInit(s, n, maxIter, tol, pre));
  for (int k = 0;; ++k) {
    const int r = cgStep(s, x.data(), b.data(), work.data());
    if (steps) *steps = k + 1;
    if (r == cgProduct)
      csrSymvUpper(m.view(), work.data(), work.data() + n);
    else if (r == cgPrecondition)
      csrDiagSolve(m.view(), work.data() + 2 * n, work.data() + 3 * n);
    else
      return r;
  }
}

TEST(MathKernel, AlignedAllocationIs32ByteAligned) {
  for (std::size_t bytes : {1u, 8u, 33u, 1000u}) {
    void* p = alignedAlloc(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    alignedFree(p);
  }
  EXPECT_EQ(alignedAlloc(0), nullptr);
  EXPECT_EQ(alignedAlloc(SIZE_MAX), nullptr);
  alignedFree(nullptr);
}

TEST(MathKernel, VectorOperationsMatchFormulas) {
  const double a[] = {-2.0, 0.0, 3.5, 9.0}, b[] = {1.0, -4.0, 0.5, 3.0};
  double r[4];
  vSub(4, a, b, r);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], a[i] - b[i]);
  vAbs(4, a, r);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], std::fabs(a[i]));
  // Input and output are the same array, so this also covers in-place use.
  vPowx(4, r, 0.7, r);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], std::pow(std::fabs(a[i]), 0.7));
  vDiv(4, a, b, r);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], a[i] / b[i]);
}

TEST(MathKernel, SymmetricProductAndDiagonalSolveMatchDense) {
  const UpperCsr m = randomSpd(23, 7, 0.3);
  Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(23, -1, 2), y(23), z(23);
  csrSymvUpper(m.view(), x.data(), y.data());
  EXPECT_LT((y - m.dense * x).cwiseAbs().maxCoeff(), 1e-12);
  csrDiagSolve(m.view(), x.data(), z.data());
  // One division per element leaves less rounding than the summed products above, hence the
  // tighter bound.
  EXPECT_LT((z - x.cwiseQuotient(m.dense.diagonal())).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(MathKernel, ConjugateGradientSolvesAgainstDenseFactorisation) {
  const int n = 60;
  const UpperCsr m = randomSpd(n, 3, 0.1);
  const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, -3, 5);
  const Eigen::VectorXd ref = m.dense.llt().solve(b);
  for (bool pre : {false, true}) {
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
    EXPECT_EQ(runCg(m, b, x, 500, 1e-12, pre), cgConverged);
    EXPECT_LT((x - ref).cwiseAbs().maxCoeff(), 1e-9) << "preconditioned " << pre;
  }
}

TEST(MathKernel, ConjugateGradientStoppingRules) {
  const int n = 40;
  const UpperCsr m = randomSpd(n, 11, 0.2);
  const Eigen::VectorXd b = Eigen::VectorXd::Ones(n);
  // The tolerance is relative to the start value's residual.
  Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
  ASSERT_EQ(runCg(m, b, x, 500, 1e-3, true), cgConverged);
  EXPECT_LE((b - m.dense * x).norm(), 1e-3 * b.norm());
  // The iteration limit ends it with the last iterate in x.
  x.setZero();
  EXPECT_EQ(runCg(m, b, x, 2, 1e-14, true), cgStoppedAtLimit);
  EXPECT_GT(x.norm(), 0);
  // An exact start value converges before the first iteration.
  int steps = 0;
  const UpperCsr id = randomSpd(1, 1, 0);
  Eigen::VectorXd one(1), rhs1(1);
  // Doubling is exact in binary floating point, so the start value 2 leaves a residual of exactly
  // zero.
  rhs1(0) = 2 * id.dense(0, 0);
  one(0) = 2;
  EXPECT_EQ(runCg(id, rhs1, one, 10, 1e-8, true, &steps), cgConverged);
  EXPECT_EQ(steps, 2);  // one product of the start value, then the verdict
  EXPECT_EQ(one(0), 2);
}

TEST(MathKernel, ConjugateGradientRefusesBadSetUpAndReportsIndefiniteMatrix) {
  CgState s;
  EXPECT_FALSE(cgInit(s, 0, 10, 1e-5, true));
  EXPECT_FALSE(cgInit(s, 5, -1, 1e-5, true));
  EXPECT_FALSE(cgInit(s, 5, 10, -1.0, true));
  // NaN compares false with everything, so a check written only as tol < 0 would let it through.
  EXPECT_FALSE(cgInit(s, 5, 10, NAN, true));
  UpperCsr m = randomSpd(4, 5, 0);
  // Both forms are negated to stay in step; with a negative diagonal, the curvature along any
  // nonzero direction is negative.
  m.dense = -m.dense;
  for (double& v : m.values) v = -v;
  Eigen::VectorXd x = Eigen::VectorXd::Zero(4);
  EXPECT_EQ(runCg(m, Eigen::VectorXd::Ones(4), x, 10, 1e-8, false), cgBreakdown);
}

}  // namespace
