#include "ovprocess.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The host's descriptors (its files, sockets, our segments' objects) are not the editor's.
void closeInheritedDescriptors() {
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

// waitpid that retries on EINTR; ECHILD means the child is not ours to wait for.
pid_t waitFor(pid_t pid, int* status, int options) {
  for (;;) {
    const pid_t r = waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

bool COVProcess::launch(const char* path, char* const argv[]) {
  const pid_t child = fork();
  if (child < 0) {
    pid = -1;
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec: the host may have threads.
    closeInheritedDescriptors();
    execv(path, argv);
    _exit(127);
  }
  pid = child;
  gone = false;
  return true;
}

bool COVProcess::hasEnded() {
  if (gone) return true;
  int s = 0;
  const pid_t r = waitFor(pid, &s, WNOHANG);
  if (r == 0) return false;
  if (r == pid) status = s;
  gone = true;
  return true;
}

void COVProcess::terminate() {
  if (gone || pid <= 0) return;
  // The id line is a diagnostic: a command-line host's users should not see it on every run.
  if (std::getenv("OVTRACE")) {
    std::printf("%d\n", pid);
    std::fflush(stdout);
  }
  kill(pid, SIGKILL);
  int s = 0;
  if (waitFor(pid, &s, 0) == pid) status = s;
  gone = true;
}
