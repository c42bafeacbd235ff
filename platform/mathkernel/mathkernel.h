// Math-kernel stand-in for the detail units: 32-byte-aligned allocation, vector operations on
// doubles, the symmetric product and the diagonal solve on one-based compressed rows, and a
// reverse-communication conjugate-gradient iteration. Single-threaded; the caller decides
// what runs in parallel.
#pragma once

#include <cstddef>

namespace mathkernel {

// 32-byte-aligned block of `bytes` bytes, or null (also for 0 bytes or a size that cannot be
// represented). `alignedFree` ignores null.
void* alignedAlloc(std::size_t bytes);
void alignedFree(void* p);

// Element-wise on n doubles; r may alias an operand. n <= 0 does nothing.
void vSub(int n, const double* a, const double* b, double* r);  // r = a - b
void vAbs(int n, const double* a, double* r);                   // r = |a|
void vPowx(int n, const double* a, double p, double* r);        // r = a^p (std::pow)
void vDiv(int n, const double* a, const double* b, double* r);  // r = a / b

// Compressed rows, one-based: row i (0-based) holds values[rowIndex[i] - 1 .. rowIndex[i + 1] - 2]
// at the one-based columns in `columns`.
struct CsrMatrix {
  int n;
  const double* values;
  const int* rowIndex;  // n + 1 entries
  const int* columns;
};

// y = A·x for a symmetric A of which only the upper triangle (diagonal included) is stored.
// Entries below the diagonal, if present, are ignored. x and y must not overlap.
void csrSymvUpper(const CsrMatrix& a, const double* x, double* y);

// y = D⁻¹·x with D the stored diagonal of A; a row without a stored diagonal (or a zero one)
// passes its x through unchanged.
void csrDiagSolve(const CsrMatrix& a, const double* x, double* y);

// Requests of the conjugate-gradient iteration. The caller answers 1 and 3 through the work
// array (4n doubles): product: work[n..2n) = A·work[0..n); precondition: work[3n..4n) =
// M⁻¹·work[2n..3n). The iteration never asks anything else.
enum CgRequest : int {
  cgConverged = 0,
  cgProduct = 1,
  cgPrecondition = 3,
  cgStoppedAtLimit = -1,  // iteration limit reached without meeting the tolerance
  cgBreakdown = -2,       // pᵀAp <= 0 or not finite: the matrix is not positive definite
};

// Stopping rule: the iteration converges when ‖r‖₂ <= relTol·‖r₀‖₂, r₀ = rhs - A·x₀ the
// residual of the start value (a start value that already solves the system exactly
// converges before the first iteration), and stops at maxIter iterations otherwise; x holds
// the last iterate in every case.
struct CgState {
  int n = 0;
  int maxIter = 0;
  double relTol = 0;
  bool preconditioned = false;
  int iterations = 0;
  int phase = 0;
  double rz = 0;
  double stopNorm = 0;
};

// Validates the set-up: false (and nothing changed) for n <= 0, maxIter < 0 or a negative or
// non-finite tolerance.
bool cgInit(CgState& s, int n, int maxIter, double relTol, bool preconditioned);

// Advances the iteration to its next request. x and rhs are n doubles, work 4n; the caller
// keeps them in place between calls. Without a preconditioner the iteration does M = I itself.
int cgStep(CgState& s, double* x, const double* rhs, double* work);

}  // namespace mathkernel
