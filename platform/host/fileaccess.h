// The files a run reads and writes, in a way no other user can turn against it: what is read
// must be a regular file of bounded size, and what is written is a file the run created itself,
// written through its own descriptor and renamed into place. Nothing is reopened by name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace host {

// Opens `path` for reading when it is a regular file of at most `maxBytes` (followed through
// links, as the user named it). A FIFO, device or folder is refused before anything is read
// from it, so that it can neither block the run nor feed it without end. Returns a
// close-on-exec descriptor, or -1 with `error` saying what `path` is instead; `refused`, when
// given, tells a file that opened but is no such file from one that could not be opened.
int openRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& error, bool* refused = nullptr);

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }

 private:
  int fd_;
};

// True when both name the same file (the same device and inode); false when either is missing.
bool sameFile(const std::string& a, const std::string& b);

// A new file beside `target`, made by this process alone: an unpredictable name created
// exclusively (never through a link another user placed), readable by its owner only until it
// is put in place. Removed again unless put in place.
class NewFileBeside {
 public:
  NewFileBeside() = default;
  NewFileBeside(const NewFileBeside&) = delete;
  NewFileBeside& operator=(const NewFileBeside&) = delete;
  ~NewFileBeside();

  // Empty text on success, else why the folder takes no new file.
  std::string create(const std::string& target);
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Gives the file the mode a plain create would have (0666 less the umask) and renames it over
  // the target. Refused when the temporary's name or, after the rename, the target's no longer
  // holds this file: another user of a shared folder swapped it.
  std::string putInPlace();

 private:
  bool nameHoldsThisFile(const std::string& name) const;

  std::string target_, path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace host
