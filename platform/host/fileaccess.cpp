#include "host/fileaccess.h"

#include <fcntl.h>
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

// The name of a run's private folder: short, so that it fits wherever the result's name does.
const std::string kTemporaryPattern = "lumeno-XXXXXX.tmp";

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

// The name of a file in its run's private folder.
const char kFileInPrivateFolder[] = "new";

// Makes a folder in `folder`, with a short unpredictable name of its own, open to this process's
// user alone: a file named in it can be reached by nobody else, neither read nor moved away. Returns a descriptor of
// it, or -1 with errno set. A name taken meanwhile by another's folder (the user's is renamed away in a shared folder)
// is left to them, and another name is tried.
int makePrivateFolder(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = kTemporaryPattern;
    if (!randomLetters(name.data() + kTemporaryPattern.find('X'), 6)) return -1;
    if (mkdirat(folder, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    const int fd = openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 077))
      return fd;
    if (fd >= 0) close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Removes the private folder of `fd`, when empty, if `name` of `folder` still holds it: in a shared
// folder the name may hold another's by now. Closes `fd`.
void removePrivateFolder(int folder, const std::string& name, int fd) {
  struct stat own {
  }, there{};
  if (fstat(fd, &own) == 0 && fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      own.st_dev == there.st_dev && own.st_ino == there.st_ino)
    unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  close(fd);
}

// Empty when the folder takes a new file of this process's, else why not. The probe leaves
// nothing: an unnamed file is gone with its descriptor, even if the run is killed. Where the file
// system makes no unnamed files, a private folder and a file in it are made and removed at once:
// the folder's permissions do not tell whether its file system makes files at all (/proc and
// /sys make none, even for root).
std::string probeNewFile(int folder) {
  const int unnamed = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    close(unnamed);
    return {};
  }
  if (!noUnnamedFiles(errno)) return std::strerror(errno);
  std::string name;
  const int own = makePrivateFolder(folder, name);
  if (own < 0) {
    const std::string error = std::strerror(errno);
    // A folder open to the process whose file system still refuses the file.
    if (faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0) return "its file system makes no files (" + error + ")";
    return error;
  }
  const int file = openat(own, kFileInPrivateFolder, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const std::string error = file < 0 ? std::strerror(errno) : "";
  if (file >= 0) {
    close(file);
    unlinkat(own, kFileInPrivateFolder, 0);
  }
  removePrivateFolder(folder, name, own);
  return error;
}

// The mode that a new file for `name` of `folder` takes, its group given to `fd` on the way, and
// whether it replaces a file. Only the user's own file passes its mode on: one that another user
// left at the name, open to everyone, must not open the result to them. It passes on its group as
// well, while the new file is still private to its owner. Where that group cannot be given (the
// user is no longer in it), the group loses its access: the user's other group must not gain what
// the file's group had.
mode_t modeToKeep(int folder, const std::string& name, int fd, bool& replaces) {
  struct stat old {};
  replaces = fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const bool ownFile = replaces && S_ISREG(old.st_mode) && old.st_uid == geteuid();
  mode_t mode = ownFile ? old.st_mode & 0777 : 0666 & ~currentUmask();
  if (ownFile && !takeGroup(fd, old.st_gid)) mode &= ~static_cast<mode_t>(S_IRWXG);
  return mode;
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
    noNewFile = probeNewFile(folder.get());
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
  // Only our own file is removed: the name may hold another's by now.
  if (fd_ >= 0 && !placed_ && private_ >= 0 && nameHoldsThisFile(private_, temporary_))
    unlinkat(private_, temporary_.c_str(), 0);
  if (private_ >= 0) removePrivateFolder(folder_, privateName_, private_);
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
    // Named for the whole write, in a folder of its own that nobody else can reach.
    private_ = makePrivateFolder(folder_, privateName_);
    if (private_ >= 0)
      fd_ = openat(private_, kFileInPrivateFolder, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_ = kFileInPrivateFolder;
      path_ = folderPath_ + "/" + privateName_ + "/" + temporary_;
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

bool NewFileBeside::nameHoldsThisFile(int folder, const std::string& name) const {
  struct stat st {};
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

// Once this file has taken the target's name, the name holds it; or another run of the user's
// met this one and at once put its own file there, which leaves this one with no name at all. A
// file of this run's still named elsewhere was moved away, and what the target holds is not its
// result.
bool NewFileBeside::stillInPlace() const {
  struct stat there {
  }, own{};
  if (fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (there.st_dev == device_ && there.st_ino == inode_) return true;
  return S_ISREG(there.st_mode) && there.st_uid == geteuid() && fstat(fd_, &own) == 0 && own.st_nlink == 0;
}

// Gives the unnamed file a name in a private folder beside the target, from which it replaces
// the target in one rename.
std::string NewFileBeside::linkInPrivateFolder() {
  private_ = makePrivateFolder(folder_, privateName_);
  if (private_ < 0) return std::strerror(errno);
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, self.c_str(), private_, kFileInPrivateFolder, AT_SYMLINK_FOLLOW) != 0)
    return std::strerror(errno);
  temporary_ = kFileInPrivateFolder;
  path_ = folderPath_ + "/" + privateName_ + "/" + temporary_;
  return {};
}

std::string NewFileBeside::putInPlace() {
  const std::string cannot = "cannot write " + target_ + ": ";
  if (const std::string refusal = replaceRefusal(folder_, name_); !refusal.empty()) return cannot + refusal;
  bool replaces = false;
  mode_t mode = modeToKeep(folder_, name_, fd_, replaces);
  if (temporary_.empty() && !replaces) {
    // Nobody can reach an unnamed file: it takes its mode before it gets the target's name, in
    // one step that never replaces anything.
    if (fchmod(fd_, mode) != 0) return cannot + std::strerror(errno);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      placed_ = true;
      if (!stillInPlace()) return cannot + "another file took its place as it was written";
      return {};
    }
    if (errno != EEXIST) return cannot + std::strerror(errno);
    // Another run put its file there meanwhile: this one replaces it, with the mode it holds.
    mode = modeToKeep(folder_, name_, fd_, replaces);
  }
  if (temporary_.empty())
    if (const std::string error = linkInPrivateFolder(); !error.empty()) return cannot + error;
  // Checked before the rename, which would otherwise put another's file at the target.
  if (!nameHoldsThisFile(private_, temporary_))
    return cannot + "its temporary file " + path_ + " was replaced by another";
  // The file takes its mode while nobody else can reach it, so that the target's name never
  // holds it in another: a run that meets this one takes the mode on from it.
  if (fchmod(fd_, mode) != 0) return cannot + std::strerror(errno);
  if (renameat(private_, temporary_.c_str(), folder_, name_.c_str()) != 0) return cannot + std::strerror(errno);
  placed_ = true;
  removePrivateFolder(folder_, privateName_, private_);
  private_ = -1;
  if (!stillInPlace()) return cannot + "another file took its place as it was written";
  return {};
}

}  // namespace host
