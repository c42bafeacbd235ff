#include "exchange/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

OpenedFile openRegularFile(const char* path, std::uint64_t maxBytes) {
  OpenedFile f;
  // Non-blocking, so that opening a FIFO with no writer returns at once; the descriptor is made
  // blocking again once it is known to be a plain file.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    f.error = errno;
    return f;
  }
  f.opened = true;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    f.error = errno;
  } else {
    f.mode = st.st_mode;
    f.size = static_cast<std::uint64_t>(st.st_size);
    if (S_ISREG(st.st_mode) && f.size <= maxBytes) {
      if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
        f.fd = fd;
        return f;
      }
      f.error = errno;
    }
  }
  close(fd);
  return f;
}
