// The progress counters of one filter call, carried from stage to stage.
#pragma once

#include "ovilumeno40.h"

struct Progress {
  OvProgressFn report;  // may be null: no reports, no stopping
  void* user;
  int total;
  int done;

  // Counts a block of `step` and reports it; false when the callback asks to stop.
  bool advance(int step) {
    done += step;
    return !report || report(done, total, user) != 0;
  }

  // The closing report of a finished call, when the blocks' whole-number steps fell short of
  // the total, so that the caller's bar ends full. Its answer does not matter any more.
  void finish() {
    if (done >= total) return;
    done = total;
    if (report) report(done, total, user);
  }
};
