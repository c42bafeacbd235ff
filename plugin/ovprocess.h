// The editor's child process: started with fork and execv, watched without blocking, ended
// with SIGKILL and reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct COVProcess {
  std::int32_t pid = -1;
  std::int32_t status = 0;
  bool gone = false;  // reaped, or not ours to wait for: never signalled again

  // `argv` is built by the caller before the fork. False when fork fails.
  bool launch(const char* path, char* const argv[]);
  // True once the child has ended (it is then reaped) or cannot be waited for.
  bool hasEnded();
  // Kills the child unless it is gone, and reaps it.
  void terminate();
};
