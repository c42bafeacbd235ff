#include "imaging/fir.h"

#include <cstring>
#include <new>

#include "imaging/alloc.h"

namespace imaging {

struct FirMRState {
  int tapsLen;
  int up;
  int upPhase;
  int down;
  int downPhase;
  int delayLen;
  float* taps;
  float* hist;  // the last delayLen input samples, oldest first
};

namespace {

constexpr int kBlock = 64;  // outputs accumulated at once, sized to stay in registers and L1

int posMod(int v, int n) { return ((v % n) + n) % n; }
int ceilDiv(int a, int b) { return a <= 0 ? -((-a) / b) : (a + b - 1) / b; }

// Output k = U*a + b of one call sums h[tb + U*i] * x[D*a + cb - i] over i in [0, nb), where
// x[m] for m < 0 is history. These are the three numbers of residue b.
struct Phase {
  int tb;
  int nb;
  int cb;
};

Phase phaseOf(const FirMRState& st, int b) {
  const int e = st.down * b + st.downPhase - st.upPhase;
  const int tb = posMod(e, st.up);
  const int nb = tb < st.tapsLen ? (st.tapsLen - tb + st.up - 1) / st.up : 0;
  return {tb, nb, (e - tb) / st.up};
}

// The outputs whose taps reach back into the delay line, one sample at a time.
void runHead(const FirMRState& st, const Phase& ph, int b, int aEnd, const float* src, float* dst) {
  for (int a = 0; a < aEnd; ++a) {
    float acc = 0.0f;
    for (int i = 0; i < ph.nb; ++i) {
      const int m = st.down * a + ph.cb - i;
      const float x = m < 0 ? st.hist[st.delayLen + m] : src[m];
      acc += st.taps[ph.tb + st.up * i] * x;
    }
    dst[st.up * a + b] = acc;
  }
}

// The outputs that read the current input only. UC and DC fix the factors at compile time
// (0: taken from the state) so that the common decimate-by-2 and interpolate-by-2 loops get
// constant strides the compiler can vectorise.
template <int UC, int DC>
void runBody(const FirMRState& st, const Phase& ph, int b, int aBegin, int numIters, const float* src, float* dst) {
  const int U = UC ? UC : st.up;
  const int D = DC ? DC : st.down;
  float acc[kBlock];
  for (int a = aBegin; a < numIters; a += kBlock) {
    const int n = std::min(kBlock, numIters - a);
    for (int j = 0; j < n; ++j) acc[j] = 0.0f;
    for (int i = 0; i < ph.nb; ++i) {
      const float c = st.taps[ph.tb + U * i];
      const float* p = src + static_cast<std::ptrdiff_t>(D) * a + ph.cb - i;
      for (int j = 0; j < n; ++j) acc[j] += c * p[D * j];
    }
    float* d = dst + static_cast<std::ptrdiff_t>(U) * a + b;
    for (int j = 0; j < n; ++j) d[U * j] = acc[j];
  }
}

// As runBody with the phase's tap count fixed too: the tap loop unrolls and each output's sum
// stays in a register.
template <int U, int D, int NB>
void runBodyFixed(const FirMRState& st, const Phase& ph, int b, int aBegin, int numIters, const float* src,
                  float* dst) {
  float c[NB];
  for (int i = 0; i < NB; ++i) c[i] = st.taps[ph.tb + U * i];
  const float* p = src + ph.cb;
  for (int a = aBegin; a < numIters; ++a) {
    float acc = 0.0f;
    for (int i = 0; i < NB; ++i) acc += c[i] * p[D * a - i];
    dst[U * a + b] = acc;
  }
}

template <int UC, int DC>
void runAll(const FirMRState& st, const float* src, float* dst, int numIters) {
  for (int b = 0; b < st.up; ++b) {
    const Phase ph = phaseOf(st, b);
    if (ph.nb == 0) {
      for (int a = 0; a < numIters; ++a) dst[st.up * a + b] = 0.0f;
      continue;
    }
    const int head = std::min(numIters, std::max(0, ceilDiv(ph.nb - 1 - ph.cb, st.down)));
    runHead(st, ph, b, head, src, dst);
    if (UC == 1 && DC == 2 && ph.nb == 10)
      runBodyFixed<1, 2, 10>(st, ph, b, head, numIters, src, dst);
    else if (UC == 2 && DC == 1 && ph.nb == 5)
      runBodyFixed<2, 1, 5>(st, ph, b, head, numIters, src, dst);
    else
      runBody<UC, DC>(st, ph, b, head, numIters, src, dst);
  }
}

void pushHistory(FirMRState& st, const float* src, int n) {
  const int L = st.delayLen;
  if (n >= L) {
    std::memcpy(st.hist, src + (n - L), sizeof(float) * static_cast<std::size_t>(L));
  } else {
    std::memmove(st.hist, st.hist + n, sizeof(float) * static_cast<std::size_t>(L - n));
    std::memcpy(st.hist + (L - n), src, sizeof(float) * static_cast<std::size_t>(n));
  }
}

}  // namespace

int firMRDelayLen(int tapsLen, int upFactor) { return (tapsLen + upFactor - 1) / upFactor; }

Status firMRInitAlloc(FirMRState** state, const float* taps, int tapsLen, int upFactor, int upPhase, int downFactor,
                      int downPhase) {
  if (!state || !taps) return errNullPtr;
  *state = nullptr;
  if (tapsLen < 1 || upFactor < 1 || downFactor < 1 || upPhase < 0 || upPhase >= upFactor || downPhase < 0 ||
      downPhase >= downFactor)
    return errBadArg;
  const int L = firMRDelayLen(tapsLen, upFactor);
  const std::size_t bytes = sizeof(FirMRState) + sizeof(float) * (static_cast<std::size_t>(tapsLen) + L);
  unsigned char* block = allocBytes(bytes);
  if (!block) return errMemAlloc;
  auto* st = new (block) FirMRState{tapsLen, upFactor, upPhase, downFactor, downPhase, L, nullptr, nullptr};
  st->taps = reinterpret_cast<float*>(block + sizeof(FirMRState));
  st->hist = st->taps + tapsLen;
  std::memcpy(st->taps, taps, sizeof(float) * static_cast<std::size_t>(tapsLen));
  std::memset(st->hist, 0, sizeof(float) * static_cast<std::size_t>(L));
  *state = st;
  return ok;
}

Status fir(const float* src, float* dst, int numIters, FirMRState* state) {
  if (!src || !dst || !state) return errNullPtr;
  if (numIters < 1) return errSize;
  const FirMRState& st = *state;
  if (st.up == 1 && st.down == 2)
    runAll<1, 2>(st, src, dst, numIters);
  else if (st.up == 2 && st.down == 1)
    runAll<2, 1>(st, src, dst, numIters);
  else
    runAll<0, 0>(st, src, dst, numIters);
  pushHistory(*state, src, numIters * st.down);
  return ok;
}

void firFree(FirMRState* state) {
  if (!state) return;
  state->~FirMRState();
  freeBytes(reinterpret_cast<unsigned char*>(state));
}

}  // namespace imaging
