// The editor's child process: started with fork and execve, watched without blocking, ended
// with SIGKILL and reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A child's environment: this process's own, with the entries the caller sets. It is built
// before the fork, since nothing may allocate between fork and exec.
class ChildEnvironment {
 public:
  ChildEnvironment();
  // Adds NAME=value, or replaces the entry of that name.
  void set(const std::string& name, const std::string& value);
  char* const* entries();

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

struct COVProcess {
  std::int32_t pid = -1;
  std::int32_t status = 0;
  bool gone = false;    // reaped, or not ours to wait for: never signalled again
  int launchError = 0;  // errno of a failed fork or exec

  // `argv` and `env` are built by the caller before the fork. False when the fork fails or the
  // program cannot be executed (`launchError` says why; an exec failure's child is reaped).
  // The child is sent SIGTERM when this process ends.
  bool launch(const char* path, char* const argv[], ChildEnvironment& env);
  // True once the child has ended (it is then reaped) or cannot be waited for.
  bool hasEnded();
  // Kills the child unless it is gone, and reaps it.
  void terminate();
};
