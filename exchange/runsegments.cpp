#include "exchange/runsegments.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>

#include "exchange/ipcparams.h"

namespace {

// Named shared memory lives in this folder on Linux, as names without their leading slash.
constexpr const char* kSharedMemoryFolder = "/dev/shm";
constexpr std::string_view kInfoSuffix = "Info";

bool parseNumber(std::string_view text, long long& value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return true;
}

bool splitTag(std::string_view tag, long long& user, long long& creator) {
  const std::size_t dot = tag.find('.');
  return dot != std::string_view::npos && parseNumber(tag.substr(0, dot), user) &&
         parseNumber(tag.substr(dot + 1), creator);
}

// The tag of a segment name of ours, or an empty view.
std::string_view tagOfName(std::string_view name) {
  if (name.size() > kInfoSuffix.size() && name.substr(name.size() - kInfoSuffix.size()) == kInfoSuffix)
    name.remove_suffix(kInfoSuffix.size());
  for (std::string_view prefix : {std::string_view(kParamSegmentName), std::string_view(kRgbSegmentName)}) {
    if (name.size() > prefix.size() + 1 && name.substr(0, prefix.size()) == prefix && name[prefix.size()] == '.')
      return name.substr(prefix.size() + 1);
  }
  return {};
}

}  // namespace

std::string runTag(uid_t user, pid_t creator) { return std::to_string(user) + "." + std::to_string(creator); }

std::string ownRunTag() { return runTag(getuid(), getpid()); }

bool isRunTag(std::string_view tag) {
  long long user = 0, creator = 0;
  return splitTag(tag, user, creator);
}

RunSegments runSegments(std::string_view tag) {
  RunSegments names{kParamSegmentName, kRgbSegmentName};
  for (std::string* name : {&names.param, &names.rgb}) {
    name->push_back('.');
    name->append(tag);
  }
  return names;
}

int removeStaleSegments() {
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder) return 0;
  const uid_t self = getuid();
  int removed = 0;
  while (dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    const std::string_view tag = tagOfName(name);
    long long user = 0, creator = 0;
    if (!splitTag(tag, user, creator) || user != self || creator <= 0 || creator == getpid()) continue;
    struct stat st;
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != self) continue;
    // A process of another user answers EPERM: it exists, and so does its run.
    if (kill(static_cast<pid_t>(creator), 0) == 0 || errno != ESRCH) continue;
    std::string object = "/";
    object += name;
    if (shm_unlink(object.c_str()) == 0) ++removed;
  }
  closedir(folder);
  return removed;
}

long long freeSharedMemoryBytes() {
  struct statvfs fs;
  if (statvfs(kSharedMemoryFolder, &fs) != 0) return -1;
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}
