/*
 * Sums absolute sample differences over a 16 x 16 block, one row at a time. The mode picks the
 * route: whole-pixel rows are compared straight from the reference, while each half-pixel case
 * hands blockSad a lambda that builds an interpolated row on the stack. Both routes end in rowSad,
 * and no state outlives a call.
 */
#include "imaging/blockmatch.h"

#include <cstdlib>

namespace imaging {
namespace {

constexpr int kBlock = 16;

inline int rowSad(const unsigned char* c, const unsigned char* r) {
  int s = 0;
  for (int x = 0; x < kBlock; ++x) s += std::abs(int{c[x]} - int{r[x]});
  return s;
}

// `interp` fills 16 samples of the interpolated reference row y.
template <class Interp>
int blockSad(const unsigned char* cur, int curStep, Interp interp) {
  // At most 256 * 255 = 65280, so int cannot overflow.
  int total = 0;
  unsigned char row[kBlock];
  for (int y = 0; y < kBlock; ++y) {
    interp(y, row);
    total += rowSad(rowAt(cur, curStep, y), row);
  }
  return total;
}

}  // namespace

Status sad16x16(const unsigned char* cur, int curStep, const unsigned char* ref, int refStep, int* sad, int mode) {
  if (!cur || !ref || !sad) return errNullPtr;
  switch (mode) {
    case sadWhole: {
      int total = 0;
      for (int y = 0; y < kBlock; ++y) total += rowSad(rowAt(cur, curStep, y), rowAt(ref, refStep, y));
      *sad = total;
      return ok;
    }
    case sadHalfDown:
      *sad = blockSad(cur, curStep, [=](int y, unsigned char* d) {
        const unsigned char* a = rowAt(ref, refStep, y);
        const unsigned char* b = rowAt(ref, refStep, y + 1);
        // Halves round up: 10 and 13 give 24 >> 1 = 12.
        for (int x = 0; x < kBlock; ++x) d[x] = static_cast<unsigned char>((a[x] + b[x] + 1) >> 1);
      });
      return ok;
    case sadHalfRight:
      *sad = blockSad(cur, curStep, [=](int y, unsigned char* d) {
        const unsigned char* a = rowAt(ref, refStep, y);
        for (int x = 0; x < kBlock; ++x) d[x] = static_cast<unsigned char>((a[x] + a[x + 1] + 1) >> 1);
      });
      return ok;
    case sadHalfBoth:
      *sad = blockSad(cur, curStep, [=](int y, unsigned char* d) {
        const unsigned char* a = rowAt(ref, refStep, y);
        const unsigned char* b = rowAt(ref, refStep, y + 1);
        // The four samples are rounded once: 0, 1, 0, 0 gives 3 >> 2 = 0, where averaging rounded
        // pairs would give 1.
        for (int x = 0; x < kBlock; ++x)
          d[x] = static_cast<unsigned char>((a[x] + a[x + 1] + b[x] + b[x + 1] + 2) >> 2);
      });
      return ok;
    default:
      return errBadArg;
  }
}

}  // namespace imaging
