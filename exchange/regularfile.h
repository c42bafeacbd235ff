// Opening a file the run reads whole (a photograph, an action, a preset) so that what the path
// names cannot hold the run up or feed it without end: a FIFO without a writer would block the
// open, and a device or an endless file would never finish reading.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct OpenedFile {
  int fd = -1;             // open for blocking reads and closed on exec, when the file is taken
  bool opened = false;     // the path could be opened at all
  int error = 0;           // errno of the open or of a check that failed; 0 for a refusal
  mode_t mode = 0;         // the type of what was opened
  std::uint64_t size = 0;  // its size, for a regular file

  bool taken() const { return fd >= 0; }
  // Opened and found to be no regular file, or one larger than asked for.
  bool refused() const { return opened && !taken() && error == 0; }
};

// Opens `path` for reading when it is a regular file of at most `maxBytes` (followed through
// links, as the user named it). Anything else is refused before a byte is read from it, and the
// descriptor is closed again.
OpenedFile openRegularFile(const char* path, std::uint64_t maxBytes);
