// Preloaded into a process, holds it at one step of its run: when it reaches the step that one
// of these variables names, it makes MARKER and waits, taking signals, until MARKER is removed.
// A test so catches a run at a known step, however fast or slow the machine.
//   LUMENO_HOLD_NEW_FILE=N:MARKER   once it has made its Nth unnamed file
//   LUMENO_HOLD_OPENED=NAME:MARKER  once it has opened a file called NAME (in any folder)
//   LUMENO_HOLD_STARTED=N:MARKER    once it has started its Nth child process (the parent waits)
//   LUMENO_HOLD_REAPED=N:MARKER     once it has seen its Nth child process end
//   LUMENO_HOLD_WRITTEN=N:MARKER    once N bytes have gone into its unnamed files
//   LUMENO_HOLD_PLACED=NAME:MARKER  once it has given a file the name NAME (a link or a rename)
// The variables are taken out of the environment as the module loads: the programs that the
// process starts are not held.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

enum Step { kNewFile, kOpened, kStarted, kReaped, kWritten, kPlaced, kSteps };

struct Hold {
  const char* variable;
  bool armed = false;
  char at[256] = {};  // a count, or a file's name
  char marker[4096] = {};
  std::atomic<long long> count{0};
};

Hold gHolds[kSteps] = {{"LUMENO_HOLD_NEW_FILE"}, {"LUMENO_HOLD_OPENED"},  {"LUMENO_HOLD_STARTED"},
                       {"LUMENO_HOLD_REAPED"},   {"LUMENO_HOLD_WRITTEN"}, {"LUMENO_HOLD_PLACED"}};

__attribute__((constructor)) void readHolds() {
  for (Hold& hold : gHolds) {
    const char* spec = std::getenv(hold.variable);
    if (!spec) continue;
    const char* colon = std::strchr(spec, ':');
    const std::size_t atLength = colon ? static_cast<std::size_t>(colon - spec) : 0;
    if (colon && atLength < sizeof hold.at && std::strlen(colon + 1) < sizeof hold.marker) {
      std::memcpy(hold.at, spec, atLength);
      std::strcpy(hold.marker, colon + 1);
      hold.armed = true;
    }
    unsetenv(hold.variable);
  }
}

void holdHere(Hold& hold) {
  hold.armed = false;
  const int saved = errno;
  const int made = open(hold.marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (made >= 0) close(made);
  // A test cut short leaves no run held for ever: the run ends with the test that started it.
  const pid_t test = getppid();
  const timespec pause{0, 1000000};
  while (access(hold.marker, F_OK) == 0) {
    if (getppid() != test) _exit(125);
    nanosleep(&pause, nullptr);
  }
  errno = saved;
}

void counted(Step step, long long amount = 1) {
  Hold& hold = gHolds[step];
  const long long count = hold.count += amount;
  if (hold.armed && count >= std::atoll(hold.at)) holdHere(hold);
}

void named(Step step, const char* path) {
  Hold& hold = gHolds[step];
  if (!hold.armed || !path) return;
  const char* slash = std::strrchr(path, '/');
  if (std::strcmp(slash ? slash + 1 : path, hold.at) == 0) holdHere(hold);
}

void opened(int fd, const char* path, int flags) {
  if (fd < 0) return;
  if ((flags & O_TMPFILE) == O_TMPFILE)
    counted(kNewFile);
  else
    named(kOpened, path);
}

// A file made unnamed keeps no name until it is linked: its link count is 0.
bool unnamed(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

#define LUMENO_HOLD_EXPORT extern "C" __attribute__((visibility("default")))

LUMENO_HOLD_EXPORT int openat(int folder, const char* path, int flags, ...) {
  static const auto call = real<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  const int fd = call(folder, path, flags, mode);
  opened(fd, path, flags);
  return fd;
}

LUMENO_HOLD_EXPORT int open(const char* path, int flags, ...) {
  static const auto call = real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  const int fd = call(path, flags, mode);
  opened(fd, path, flags);
  return fd;
}

LUMENO_HOLD_EXPORT pid_t fork() {
  static const auto call = real<pid_t (*)()>("fork");
  const pid_t child = call();
  if (child > 0) counted(kStarted);
  return child;
}

LUMENO_HOLD_EXPORT pid_t waitpid(pid_t pid, int* status, int options) {
  static const auto call = real<pid_t (*)(pid_t, int*, int)>("waitpid");
  const pid_t ended = call(pid, status, options);
  if (ended > 0) counted(kReaped);
  return ended;
}

LUMENO_HOLD_EXPORT ssize_t write(int fd, const void* data, size_t size) {
  static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t n = call(fd, data, size);
  if (n > 0 && unnamed(fd)) counted(kWritten, n);
  return n;
}

LUMENO_HOLD_EXPORT size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static const auto call = real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  const size_t n = call(data, size, count, stream);
  if (n > 0 && unnamed(fileno(stream))) counted(kWritten, static_cast<long long>(n * size));
  return n;
}

LUMENO_HOLD_EXPORT int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int r = call(fromFolder, from, toFolder, to, flags);
  if (r == 0) named(kPlaced, to);
  return r;
}

LUMENO_HOLD_EXPORT int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
  const int r = call(fromFolder, from, toFolder, to);
  if (r == 0) named(kPlaced, to);
  return r;
}
