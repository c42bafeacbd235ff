// The FFTW planner keeps global state and is not thread-safe: every plan the engine
// creates or destroys does so holding this one lock. Executing a finished plan needs no
// lock (the new-array execute calls are thread-safe).
#pragma once

#include <mutex>

std::mutex& fftwPlannerLock();
