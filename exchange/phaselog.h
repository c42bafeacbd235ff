// Timing of a run's phases, for measuring the road from file to file. While the environment
// variable LUMENO_PHASES is set, the host, the plug-in and the editor print to standard error
// "phase NAME MS" for a span that one process times alone, and "mark NAME MS" for an instant
// at which a span of two processes begins or ends (the monotonic clock, which all processes of
// the machine share, in milliseconds). Unset, nothing is printed.
#pragma once

namespace phaselog {

// Milliseconds on the monotonic clock.
double now();

// "phase NAME MS", MS being the time since `since` (a value of now()).
void phase(const char* name, double since);

// "mark NAME MS", MS being now().
void mark(const char* name);

}  // namespace phaselog
