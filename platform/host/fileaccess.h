// The files a run reads and writes, in a way no other user can turn against it: what is read
// must be a regular file of bounded size, and what is written is a file the run created itself,
// written through its own descriptor and put into place at the end. Nothing is reopened by name.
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

// Empty text when a NewFileBeside of `target` can be put in place now, else why not: the folder
// takes no new file (its file system makes none, as /proc's, or the process may not add one), or
// no name as long as `target`'s, or `target` is a folder, a read-only file (by the access rules
// of the process's effective user), or another user's file in a sticky folder, which only its
// owner and the folder's owner may replace. Leaves nothing in the folder: for a check long
// before the file is written.
std::string checkNewFileBeside(const std::string& target);

// A new file for `target`, made by this process alone. Where the file system allows, it has no
// name until it is put in place, so a process killed before that leaves nothing behind;
// elsewhere it is named, for the whole write, inside a folder of its own beside the target (a
// short unpredictable name, created exclusively) that nobody else can reach. Either way the only
// names it takes in the target's folder are the target's and that short one, and it is readable
// by its owner only until it is complete. Removed again unless put in place.
class NewFileBeside {
 public:
  NewFileBeside() = default;
  NewFileBeside(const NewFileBeside&) = delete;
  NewFileBeside& operator=(const NewFileBeside&) = delete;
  ~NewFileBeside();

  // Empty text on success, else why the folder takes no new file.
  std::string create(const std::string& target);
  int fd() const { return fd_; }
  // The temporary name while the file has one; empty while it has none.
  const std::string& path() const { return path_; }
  // Gives the file the mode and group of the user's own regular file it replaces (its mode
  // without the group's bits where the user cannot give the file that group; a new name, or
  // another user's file: 0666 less the umask) and puts it at the target. The file holds that
  // mode and group before it takes the target's name, so that another writer that meets this
  // one at the target passes on the same. A file that replaces another is named first in a
  // folder of its own beside the target, which nobody else can reach, and renamed from there.
  // Refused as checkNewFileBeside refuses, and when the temporary's name no longer holds this
  // file, or once in place the target holds another file while this one is named elsewhere:
  // another user of a shared folder swapped it (another run of the user's that replaced it at
  // once is no failure). Their file is then neither put in place nor removed.
  std::string putInPlace();

 private:
  bool nameHoldsThisFile(int folder, const std::string& name) const;
  bool stillInPlace() const;
  std::string linkInPrivateFolder();

  std::string target_, folderPath_, name_, path_, temporary_, privateName_;
  int folder_ = -1;
  int private_ = -1;
  int fd_ = -1;
  bool placed_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace host
