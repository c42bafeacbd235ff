/*
 * Hands every caller the same mutex, constructed on first call.
 */
#include "fftwlock.h"

std::mutex& fftwPlannerLock() {
  static std::mutex lock;
  return lock;
}
