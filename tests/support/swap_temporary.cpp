// Preloaded into a process, acts as another user of a shared folder: the first time the process
// links a file to a temporary name of the host's (lumeno-*.tmp), it moves that file to
// LUMENO_SWAP_TEMPORARY and puts a file of its own at the name.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::atomic<bool> gSwapped{false};

bool temporaryName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string name = slash ? slash + 1 : path;
  return name.rfind("lumeno-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int linkat(int fromFolder, const char* from, int toFolder,
                                                             const char* to, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
  const int r = real(fromFolder, from, toFolder, to, flags);
  const char* stolen = std::getenv("LUMENO_SWAP_TEMPORARY");
  if (r == 0 && stolen && temporaryName(to) && !gSwapped.exchange(true)) {
    const int saved = errno;
    renameat(toFolder, to, AT_FDCWD, stolen);
    const int fd = openat(toFolder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      static const char kTheirs[] = "another user's file\n";
      if (write(fd, kTheirs, sizeof kTheirs - 1) < 0) {
      }
      close(fd);
    }
    errno = saved;
  }
  return r;
}
