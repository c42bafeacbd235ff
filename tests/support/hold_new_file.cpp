// Preloaded into a process, holds it inside the creation of one of its unnamed files: when the
// process has made its Nth unnamed file (LUMENO_HOLD_NEW_FILE=N:MARKER), it makes MARKER and
// waits, taking signals, until MARKER is removed. A test so catches a run at a known step, however
// fast or slow the machine.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {
std::atomic<int> gUnnamedFiles{0};

void holdAt(int count) {
  const char* spec = std::getenv("LUMENO_HOLD_NEW_FILE");
  if (!spec) return;
  char* marker = nullptr;
  if (std::strtol(spec, &marker, 10) != count || *marker != ':') return;
  ++marker;
  const int saved = errno;
  const int made = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (made >= 0) close(made);
  // A test cut short leaves no run held for ever: the run ends with the test that started it.
  const pid_t test = getppid();
  const timespec pause{0, 1000000};
  while (access(marker, F_OK) == 0) {
    if (getppid() != test) _exit(125);
    nanosleep(&pause, nullptr);
  }
  errno = saved;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int openat(int folder, const char* path, int flags, ...) {
  using Real = int (*)(int, const char*, int, ...);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  const int fd = real(folder, path, flags, mode);
  if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE) holdAt(++gUnnamedFiles);
  return fd;
}
