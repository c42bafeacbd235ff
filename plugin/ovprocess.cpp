#include "ovprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// The host's descriptors (its files, sockets, our segments' objects) are not the editor's; the
// one kept is the pipe on which a failed exec reports its errno.
void closeInheritedDescriptors(int keep) {
  if (keep > 3) {
    if (syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) != 0)
      for (int fd = 3; fd < keep; ++fd) close(fd);
  }
  const unsigned from = static_cast<unsigned>(keep < 3 ? 3 : keep + 1);
  if (syscall(SYS_close_range, from, ~0u, 0u) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = from; fd < (limit > 0 ? limit : 1024); ++fd) close(static_cast<int>(fd));
}

// waitpid that retries on EINTR; ECHILD means the child is not ours to wait for.
pid_t waitFor(pid_t pid, int* status, int options) {
  for (;;) {
    const pid_t r = waitpid(pid, status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

ChildEnvironment::ChildEnvironment() {
  for (char** e = environ; e && *e; ++e) entries_.emplace_back(*e);
}

void ChildEnvironment::set(const std::string& name, const std::string& value) {
  const std::string entry = name + "=" + value;
  for (std::string& e : entries_) {
    if (e.compare(0, name.size() + 1, name + "=") == 0) {
      e = entry;
      return;
    }
  }
  entries_.push_back(entry);
}

char* const* ChildEnvironment::entries() {
  pointers_.clear();
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
  return pointers_.data();
}

bool COVProcess::launch(const char* path, char* const argv[], ChildEnvironment& env) {
  char* const* envp = env.entries();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    launchError = errno;
    return false;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    launchError = errno;
    close(report[0]);
    close(report[1]);
    pid = -1;
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec: the host may have threads. The
    // editor must not outlive us; a parent that died before the request is checked after it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    // A terminal's interrupt is the host's to handle: it ends the editor itself.
    setpgid(0, 0);
    closeInheritedDescriptors(report[1]);
    execve(path, argv, envp);
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  pid = child;
  gone = false;
  launchError = 0;
  if (got == static_cast<ssize_t>(sizeof error)) {
    // The exec failed: the child ends at once and is reaped here.
    launchError = error;
    int s = 0;
    waitFor(child, &s, 0);
    gone = true;
    return false;
  }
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
