#include "host/fileaccess.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

// The folder a file of `path` goes into, as the user named it.
std::string folderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A run's temporary name: short, so that it fits wherever the result's name does.
const std::string kTemporaryPattern = "lumeno-XXXXXX.tmp";
constexpr int kTemporarySuffix = 4;

// The answers of a file system (or kernel) that makes no unnamed files.
bool noUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool randomLetters(char* out, std::size_t count) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16];
  if (count > sizeof bytes || getrandom(bytes, count, 0) != static_cast<ssize_t>(count)) return false;
  for (std::size_t i = 0; i < count; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
  return true;
}

// Whether the process may override the sticky folder's rule (CAP_FOWNER).
bool mayReplaceOthersFiles() {
  constexpr int kCapFowner = 3;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned long long caps = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "CapEff: %llx", &caps) == 1;
    std::fclose(status);
    if (found) return (caps >> kCapFowner) & 1;
  }
  return geteuid() == 0;
}

// Gives the file of `fd` the group `group`, which its owner may give only a group they belong to.
bool takeGroup(int fd, gid_t group) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_gid == group) return true;
  return fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

// Why this process may not put a new file at `name` of `folder`, or empty: a rename would
// replace a read-only file, or fail on another user's file in a sticky folder, which only that
// user and the folder's owner may replace.
std::string replaceRefusal(int folder, const std::string& name) {
  struct stat st {
  }, dir{};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISREG(st.st_mode) && faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
    return "it is read-only";
  if (fstat(folder, &dir) == 0 && (dir.st_mode & S_ISVTX) && st.st_uid != geteuid() && dir.st_uid != geteuid() &&
      !mayReplaceOthersFiles())
    return "it belongs to another user, and its folder is sticky: only they or the folder's owner may replace it";
  return {};
}

// Why the folder takes no file of this name, or empty: a name longer than its file system takes
// would fail only as the finished result is put in place.
std::string nameTooLong(int folder, const std::string& name) {
  const long most = fpathconf(folder, _PC_NAME_MAX);
  if (most <= 0 || name.size() <= static_cast<std::size_t>(most)) return {};
  return "its name is " + std::to_string(name.size()) + " bytes long, longer than the " + std::to_string(most) +
         " its folder takes";
}

// Empty when the folder takes a new file of this process's, else why not. The probe leaves
// nothing: an unnamed file is gone with its descriptor, even if the run is killed. Where the file
// system makes no unnamed files, a named one is made and removed at once: the folder's
// permissions do not tell whether its file system makes files at all (/proc and /sys make none,
// even for root).
std::string probeNewFile(int folder, const std::string& folderPath) {
  const int unnamed = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    close(unnamed);
    return {};
  }
  if (!noUnnamedFiles(errno)) return std::strerror(errno);
  std::string path = folderPath + "/" + kTemporaryPattern;
  const int named = mkostemps(path.data(), kTemporarySuffix, O_CLOEXEC);
  if (named < 0) {
    const std::string error = std::strerror(errno);
    // A folder open to the process whose file system still refuses the file.
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0) return "its file system makes no files (" + error + ")";
    return error;
  }
  const std::string name = std::filesystem::path(path).filename().string();
  struct stat made {
  }, there{};
  // Only its own file is removed: in a shared folder the name may hold another's by now.
  if (fstat(named, &made) == 0 && fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == there.st_dev && made.st_ino == there.st_ino)
    unlinkat(folder, name.c_str(), 0);
  close(named);
  return {};
}

}  // namespace

std::string checkNewFileBeside(const std::string& target) {
  const std::string folderPath = folderOf(target);
  const std::string name = std::filesystem::path(target).filename().string();
  const std::string cannot = "cannot write " + target + ": ";
  const Descriptor folder(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string noNewFile = folder.get() < 0 ? std::strerror(errno) : "";
  if (folder.get() >= 0) {
    if (const std::string tooLong = nameTooLong(folder.get(), name); !tooLong.empty()) return cannot + tooLong;
    if (const std::string refusal = replaceRefusal(folder.get(), name); !refusal.empty()) return cannot + refusal;
    noNewFile = probeNewFile(folder.get(), folderPath);
  }
  if (noNewFile.empty()) return {};
  return cannot + "its folder " + folderPath + " takes no new file: " + noNewFile;
}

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
  // Only our own file is removed: in a shared folder the name may hold another's by now.
  if (fd_ >= 0 && !placed_ && !temporary_.empty() && nameHoldsThisFile(temporary_))
    unlinkat(folder_, temporary_.c_str(), 0);
  if (fd_ >= 0) close(fd_);
  if (folder_ >= 0) close(folder_);
}

std::string NewFileBeside::create(const std::string& target) {
  target_ = target;
  const std::filesystem::path whole(target);
  folderPath_ = folderOf(target);
  name_ = whole.filename().string();
  folder_ = open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ >= 0) fd_ = openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (folder_ >= 0 && fd_ < 0 && noUnnamedFiles(errno)) {
    // A short name of its own, whatever the target's length: any name the folder takes can be
    // written. mkostemps creates exclusively with mode 0600, never through a link.
    std::string name = folderPath_ + "/" + kTemporaryPattern;
    fd_ = mkostemps(name.data(), kTemporarySuffix, O_CLOEXEC);
    if (fd_ >= 0) {
      path_ = name;
      temporary_ = std::filesystem::path(name).filename().string();
    }
  }
  if (fd_ < 0)
    return "cannot write " + target + ": its folder " + folderPath_ + " takes no new file: " + std::strerror(errno);
  struct stat st {};
  fstat(fd_, &st);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return {};
}

bool NewFileBeside::nameHoldsThisFile(const std::string& name) const {
  struct stat st {};
  return fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// Gives the unnamed file a short name of its own beside the target, from which it replaces the
// target in one rename.
std::string NewFileBeside::linkUnderTemporaryName() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = kTemporaryPattern;
    if (!randomLetters(name.data() + kTemporaryPattern.find('X'), 6)) return std::strerror(errno);
    if (linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      path_ = folderPath_ + "/" + name;
      return {};
    }
    if (errno != EEXIST) return std::strerror(errno);
  }
  return std::strerror(EEXIST);
}

std::string NewFileBeside::putInPlace() {
  const std::string cannot = "cannot write " + target_ + ": ";
  if (const std::string refusal = replaceRefusal(folder_, name_); !refusal.empty()) return cannot + refusal;
  struct stat old {};
  const bool replaces = fstatat(folder_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  // Only the user's own file passes its mode on: one that another user left at the name, open to
  // everyone, must not open the result to them.
  const bool ownFile = replaces && S_ISREG(old.st_mode) && old.st_uid == geteuid();
  mode_t mode = ownFile ? old.st_mode & 0777 : 0666 & ~currentUmask();
  // The user's own file passes on its group as well, while this file is still private to its
  // owner. Where that group cannot be given (the user is no longer in it), the group loses its
  // access: the user's other group must not gain what the file's group had.
  if (ownFile && !takeGroup(fd_, old.st_gid)) mode &= ~static_cast<mode_t>(S_IRWXG);
  if (temporary_.empty()) {
    // Nobody can reach an unnamed file: it takes its mode before it gets the target's name, in
    // one step that never replaces anything.
    if (fchmod(fd_, mode) != 0) return cannot + std::strerror(errno);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      placed_ = true;
      if (!nameHoldsThisFile(name_)) return cannot + "another file took its place as it was written";
      return {};
    }
    if (errno != EEXIST) return cannot + std::strerror(errno);
    if (fchmod(fd_, 0600) != 0) return cannot + std::strerror(errno);
    if (const std::string error = linkUnderTemporaryName(); !error.empty()) return cannot + error;
  }
  // Checked before the rename, which would otherwise put another's file at the target.
  if (!nameHoldsThisFile(temporary_)) return cannot + "its temporary file " + path_ + " was replaced by another";
  if (renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) return cannot + std::strerror(errno);
  placed_ = true;
  // Checked before the file is opened to others: a file moved away keeps its pixels private.
  if (!nameHoldsThisFile(name_)) return cannot + "another file took its place as it was written";
  if (fchmod(fd_, mode) != 0) return cannot + std::strerror(errno);
  return {};
}

}  // namespace host
