#include "host/fileaccess.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "exchange/regularfile.h"

namespace host {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The process's umask, read without changing it: other threads may be creating files.
mode_t currentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace

int openRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& error, bool* refused) {
  const OpenedFile f = ::openRegularFile(path.c_str(), maxBytes);
  if (refused) *refused = f.refused();
  if (f.taken()) return f.fd;
  if (!f.opened)
    error = "cannot open " + path + ": " + std::strerror(f.error);
  else if (f.error)
    error = "cannot read " + path + ": " + std::strerror(f.error);
  else if (!S_ISREG(f.mode))
    error = path + " is " + kindOf(f.mode) + ", not a file that can be read";
  else
    error = path + " is too large: " + std::to_string(f.size) + " bytes, more than the " + std::to_string(maxBytes) +
            " such a file can hold";
  return -1;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

NewFileBeside::~NewFileBeside() {
  if (fd_ < 0) return;
  // Only our own file is removed: in a shared folder the name may hold another's by now.
  if (nameHoldsThisFile(path_)) unlink(path_.c_str());
  close(fd_);
}

std::string NewFileBeside::create(const std::string& target) {
  target_ = target;
  std::vector<char> name(target.begin(), target.end());
  for (char c : std::string(".tmpXXXXXX")) name.push_back(c);
  name.push_back('\0');
  // mkostemp creates exclusively with mode 0600, and an exclusive create never follows a link.
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int cause = errno;
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    return "cannot write " + target + ": its folder " + folder + " takes no new file: " + std::strerror(cause);
  }
  path_ = name.data();
  struct stat st {};
  fstat(fd_, &st);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return {};
}

bool NewFileBeside::nameHoldsThisFile(const std::string& name) const {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

std::string NewFileBeside::putInPlace() {
  // Checked before the file is opened to others: a file moved away keeps its pixels private.
  if (!nameHoldsThisFile(path_))
    return "cannot write " + target_ + ": its temporary file " + path_ + " was replaced by another";
  if (fchmod(fd_, 0666 & ~currentUmask()) != 0) return "cannot write " + target_ + ": " + std::strerror(errno);
  if (std::rename(path_.c_str(), target_.c_str()) != 0) return "cannot write " + target_ + ": " + std::strerror(errno);
  const bool ours = nameHoldsThisFile(target_);
  close(fd_);
  fd_ = -1;
  if (!ours) return "cannot write " + target_ + ": another file took its place as it was written";
  return {};
}

}  // namespace host
