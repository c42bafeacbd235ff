/*
 * Reads the monotonic clock and writes one line to standard error for a span or an instant. Both
 * kinds share print, which tests the environment on each call.
 */
#include "exchange/phaselog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace phaselog {

namespace {

// One write per line: the processes of a run share standard error.
void print(const char* kind, const char* name, double ms) {
  if (!std::getenv("LUMENO_PHASES")) return;
  char line[160];
  const int length = std::snprintf(line, sizeof line, "%s %s %.1f\n", kind, name, ms);
  // snprintf returns the length the full text needs, so a line too long for the buffer is dropped
  // whole, not cut.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line) (void)!write(STDERR_FILENO, line, length);
}

}  // namespace

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void phase(const char* name, double since) { print("phase", name, now() - since); }

void mark(const char* name) { print("mark", name, now()); }

}  // namespace phaselog
