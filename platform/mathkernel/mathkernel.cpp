/*
 * Small vector and sparse matrix routines, and a conjugate gradient solver that leaves the matrix
 * to its caller. After cgInit the caller calls cgStep repeatedly: each call runs until it needs a
 * matrix product or a preconditioner, or until it ends, and returns a code saying which. CgState
 * and the work array carry everything from one call to the next, so x and work must persist
 * between calls.
 */
#include "mathkernel/mathkernel.h"

#include <Eigen/Core>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace mathkernel {

namespace {

using Vec = Eigen::Map<Eigen::VectorXd>;
using CVec = Eigen::Map<const Eigen::VectorXd>;

// Names the point where the next cgStep call resumes; it is set before each request is returned.
enum Phase { start, initialProduct, precondition, product, finished };

// Internal answer of afterResidual: no request for the caller, the iteration goes on.
constexpr int kContinue = -100;

// Residual test after an update of r (work[2n..3n)).
int afterResidual(CgState& s, double* work) {
  const int n = s.n;
  const double norm = CVec(work + 2 * n, n).norm();
  // Tested before the iteration limit, so convergence on the last allowed iteration counts as
  // converged. With <=, a zero residual passes even when relTol is 0.
  if (norm <= s.stopNorm) {
    s.phase = finished;
    return cgConverged;
  }
  if (s.iterations >= s.maxIter) {
    s.phase = finished;
    return cgStoppedAtLimit;
  }
  s.phase = precondition;
  if (s.preconditioned) return cgPrecondition;
  // Without a preconditioner z is simply r, which gives the plain method.
  Vec(work + 3 * n, n) = CVec(work + 2 * n, n);
  return kContinue;
}

}  // namespace

void* alignedAlloc(std::size_t bytes) {
  if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max() - 31) return nullptr;
  // aligned_alloc wants a multiple of the alignment, so 33 bytes become 64. The check above keeps
  // the + 31 from wrapping.
  return std::aligned_alloc(32, (bytes + 31) / 32 * 32);
}

void alignedFree(void* p) { std::free(p); }

void vSub(int n, const double* a, const double* b, double* r) {
  for (int i = 0; i < n; ++i) r[i] = a[i] - b[i];
}
void vAbs(int n, const double* a, double* r) {
  for (int i = 0; i < n; ++i) r[i] = std::fabs(a[i]);
}
void vPowx(int n, const double* a, double p, double* r) {
  for (int i = 0; i < n; ++i) r[i] = std::pow(a[i], p);
}
void vDiv(int n, const double* a, const double* b, double* r) {
  for (int i = 0; i < n; ++i) r[i] = a[i] / b[i];
}

// Indices are one-based, and entries below the diagonal are skipped. Each off-diagonal entry
// serves its own row and its mirror: for 2, 1, 3 (upper triangle of a 2 x 2 matrix) and x = (1,
// 1), row 0 gives y[0] = 3 and adds 1 to y[1], which row 1 raises to 4. y must not overlap x.
void csrSymvUpper(const CsrMatrix& a, const double* x, double* y) {
  for (int i = 0; i < a.n; ++i) y[i] = 0.0;
  for (int i = 0; i < a.n; ++i) {
    double sum = 0.0;
    const double xi = x[i];
    for (int k = a.rowIndex[i] - 1; k < a.rowIndex[i + 1] - 1; ++k) {
      const int j = a.columns[k] - 1;
      if (j < i) continue;
      const double v = a.values[k];
      sum += v * x[j];
      if (j != i) y[j] += v * xi;
    }
    // Added, not assigned, because earlier rows may have put mirrored terms here.
    y[i] += sum;
  }
}

void csrDiagSolve(const CsrMatrix& a, const double* x, double* y) {
  for (int i = 0; i < a.n; ++i) {
    double d = 0.0;
    for (int k = a.rowIndex[i] - 1; k < a.rowIndex[i + 1] - 1; ++k)
      if (a.columns[k] - 1 == i) d = a.values[k];
    // A row with a missing or zero diagonal passes x through instead of dividing by zero.
    y[i] = d != 0.0 ? x[i] / d : x[i];
  }
}

bool cgInit(CgState& s, int n, int maxIter, double relTol, bool preconditioned) {
  // The negated comparison also rejects NaN.
  if (n <= 0 || maxIter < 0 || !(relTol >= 0.0) || !std::isfinite(relTol)) return false;
  s = CgState{};
  s.n = n;
  s.maxIter = maxIter;
  s.relTol = relTol;
  s.preconditioned = preconditioned;
  s.phase = start;
  return true;
}

int cgStep(CgState& s, double* x, const double* rhs, double* work) {
  const int n = s.n;
  // work holds 4n doubles. On cgProduct the caller stores the matrix times p in q; on
  // cgPrecondition it stores the preconditioned r in z.
  Vec p(work, n), q(work + n, n), r(work + 2 * n, n), z(work + 3 * n, n);
  for (;;) {
    switch (s.phase) {
      case start:
        p = CVec(x, n);
        s.phase = initialProduct;
        return cgProduct;
      case initialProduct: {
        r = CVec(rhs, n) - q;
        // Fixed once from the initial residual, so the tolerance is relative to the starting
        // guess.
        s.stopNorm = s.relTol * r.norm();
        const int req = afterResidual(s, work);
        if (req != kContinue) return req;
        break;
      }
      case precondition: {
        const double rz = r.dot(z);
        if (s.iterations == 0)
          p = z;
        else
          p = z + (rz / s.rz) * p;
        s.rz = rz;
        s.phase = product;
        return cgProduct;
      }
      case product: {
        const double pq = p.dot(q);
        // The negated test catches zero, negative and NaN alike; a positive definite matrix gives
        // a positive pq for any nonzero p.
        if (!(pq > 0.0) || !std::isfinite(pq)) {
          s.phase = finished;
          return cgBreakdown;
        }
        const double alpha = s.rz / pq;
        Vec(x, n) += alpha * p;
        r -= alpha * q;
        ++s.iterations;
        const int req = afterResidual(s, work);
        if (req != kContinue) return req;
        break;
      }
      // Reached once the solve has finished, even successfully, so a further call needs cgInit
      // first.
      default:
        return cgBreakdown;
    }
  }
}

}  // namespace mathkernel
