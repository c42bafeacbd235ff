// Conjugate-gradient solves of the weighted-least-squares systems: symmetric positive-definite
// matrices stored as their upper triangle (diagonal included) on one-based compressed rows,
// columns ascending in each row.
#pragma once

// Diagonally preconditioned conjugate gradient. x holds the start value on entry and the last
// iterate on exit; work is the caller's array of 4n doubles. Stops when the residual norm has
// fallen to tol times that of the start value, or after maxIter iterations, and returns the
// number of iterations done; -1 when the set-up is refused (n <= 0, maxIter < 0, a negative
// tolerance or a null array), x then untouched. Advances the engine's progress state once per
// 21 steps of the iteration.
int solvePCG(int n, const double* csrValues, const int* csrRowIndex, const int* csrColumns, const double* rhs,
             double* x, double* work, int maxIter, double tol);

// The same without preconditioner and without progress, limited to min(n, maxIter) iterations.
int solveCG(int n, const double* csrValues, const int* csrRowIndex, const int* csrColumns, const double* rhs, double* x,
            double* work, int maxIter, double tol);
