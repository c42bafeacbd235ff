// One-dimensional multirate FIR filtering of float signals.
//
// A state holds taps h[0 .. tapsLen), an up-sampling factor U with phase pu in [0, U) and a
// down-sampling factor D with phase pd in [0, D). Conceptually the input x is up-sampled
// (v[U*m + pu] = x[m], zeros elsewhere), filtered (w[s] = sum_t h[t] * v[s - t]) and
// down-sampled (y[k] = w[D*k + pd]). One iteration consumes D input samples and produces U
// output samples, so a call of `numIters` iterations reads numIters*D samples and writes
// numIters*U samples.
//
// The state keeps the last firMRDelayLen(tapsLen, U) input samples as its delay line, which
// starts out zero and runs on from call to call: splitting a signal into several calls gives
// the same output as one call over the whole signal.
#pragma once

#include "imaging/core.h"

namespace imaging {

struct FirMRState;

// Number of past input samples the state keeps: (tapsLen + U - 1) / U.
int firMRDelayLen(int tapsLen, int upFactor);

// Creates a state with a zero delay line. errBadArg for a factor below 1, a phase outside
// [0, factor) or tapsLen below 1; errNullPtr for null taps or state; errMemAlloc when the
// state cannot be allocated (*state is then null).
Status firMRInitAlloc(FirMRState** state, const float* taps, int tapsLen, int upFactor, int upPhase, int downFactor,
                      int downPhase);

// Runs numIters iterations from src into dst (which must not overlap src). errSize when
// numIters is below 1, errNullPtr for a null pointer; nothing is written then.
Status fir(const float* src, float* dst, int numIters, FirMRState* state);

void firFree(FirMRState* state);  // null is ignored

}  // namespace imaging
