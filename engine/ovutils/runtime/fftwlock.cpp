#include "ovutils/runtime/fftwlock.h"

#include "imaging/fft.h"

// The image-primitive layer plans its FFTs too and cannot see engine headers, so it owns
// the one planner lock and the engine shares it.
std::mutex& fftwPlannerLock() { return imaging::fftwPlannerLock(); }
