/*
 * Solves sparse symmetric systems by a conjugate-gradient iteration that asks its caller for the
 * matrix work. cgStep returns a request, solve carries it out on slices of the work array and
 * calls again, until a request of 0 or less ends the loop. Both public functions share this loop
 * and differ in the preconditioner, the progress reports and the iteration limit.
 */
#include "ovenhlib/detail/pcgsolver.h"

#include "mathkernel/mathkernel.h"
#include "ovutils/runtime/ovlibutils.h"

namespace {

// Steps per progress advance: the counter is kicked when it passes this many.
constexpr int kStepsPerKick = 20;

int solve(int n, const double* csrValues, const int* csrRowIndex, const int* csrColumns, const double* rhs, double* x,
          double* work, int maxIter, double tol, bool preconditioned) {
  mathkernel::CgState state;
  if (!csrValues || !csrRowIndex || !csrColumns || !rhs || !x || !work) return -1;
  if (!mathkernel::cgInit(state, n, maxIter, tol, preconditioned)) return -1;
  const mathkernel::CsrMatrix a{n, csrValues, csrRowIndex, csrColumns};
  int steps = 0;
  for (;;) {
    const int request = mathkernel::cgStep(state, x, rhs, work);
    if (preconditioned && ++steps > kStepsPerKick) {
      progressKick();
      steps = 0;
    }
    if (request <= 0) return state.iterations;
    // The product reads the first n entries of work and writes the second n; the preconditioner
    // reads the third and writes the fourth.
    if (request == mathkernel::cgProduct)
      mathkernel::csrSymvUpper(a, work, work + n);
    else if (request == mathkernel::cgPrecondition && preconditioned)
      mathkernel::csrDiagSolve(a, work + 2 * static_cast<long>(n), work + 3 * static_cast<long>(n));
    else
      return -1;
  }
}

}  // namespace

int solvePCG(int n, const double* csrValues, const int* csrRowIndex, const int* csrColumns, const double* rhs,
             double* x, double* work, int maxIter, double tol) {
  return solve(n, csrValues, csrRowIndex, csrColumns, rhs, x, work, maxIter, tol, true);
}

// In exact arithmetic conjugate gradients finish within n iterations, hence the lower limit.
int solveCG(int n, const double* csrValues, const int* csrRowIndex, const int* csrColumns, const double* rhs, double* x,
            double* work, int maxIter, double tol) {
  return solve(n, csrValues, csrRowIndex, csrColumns, rhs, x, work, n < maxIter ? n : maxIter, tol, false);
}
