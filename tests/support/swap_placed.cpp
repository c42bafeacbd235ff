// Preloaded into a process, acts as another user of a shared folder: the first time the process
// gives a file the name LUMENO_SWAP_NAME (a link or a rename, in any folder), it moves that file
// to LUMENO_SWAP_STOLEN and puts a file of its own at the name.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> gSwapped{false};

void swapIfNamed(int folder, const char* path) {
  const char* name = std::getenv("LUMENO_SWAP_NAME");
  const char* stolen = std::getenv("LUMENO_SWAP_STOLEN");
  const char* slash = std::strrchr(path, '/');
  if (!name || !stolen || std::strcmp(slash ? slash + 1 : path, name) != 0 || gSwapped.exchange(true)) return;
  const int saved = errno;
  renameat(folder, path, AT_FDCWD, stolen);
  const int fd = openat(folder, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    static const char kTheirs[] = "another user's file\n";
    if (write(fd, kTheirs, sizeof kTheirs - 1) < 0) {
    }
    close(fd);
  }
  errno = saved;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int linkat(int fromFolder, const char* from, int toFolder,
                                                             const char* to, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
  const int r = real(fromFolder, from, toFolder, to, flags);
  if (r == 0) swapIfNamed(toFolder, to);
  return r;
}

extern "C" __attribute__((visibility("default"))) int renameat(int fromFolder, const char* from, int toFolder,
                                                               const char* to) {
  using Real = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat"));
  const int r = real(fromFolder, from, toFolder, to);
  if (r == 0) swapIfNamed(toFolder, to);
  return r;
}
