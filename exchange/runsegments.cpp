/*
 * Builds, parses and cleans up the names of a run's shared-memory segments. A tag joins user,
 * creating process, process-id namespace and random digits with dots; runTag writes it and
 * readRunTag takes it apart, so the two must change together. removeStaleSegments recovers the tag
 * from each folder entry and unlinks the object only when this user owns it and its creator is
 * known to have gone.
 */
#include "exchange/runsegments.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "exchange/ipcparams.h"

namespace {

// Named shared memory lives in this folder on Linux, as names without their leading slash.
constexpr const char* kSharedMemoryFolder = "/dev/shm";
constexpr std::string_view kInfoSuffix = "Info";
constexpr std::size_t kRandomDigits = 16;

bool parseNumber(std::string_view text, std::uint64_t& value) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits; a greater number of that length
  // is caught by from_chars as out of range.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool isRandomPart(std::string_view text) {
  if (text.size() != kRandomDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The text up to the next dot, taken off the front of `rest`.
std::string_view nextField(std::string_view& rest) {
  // From "7.8.9" this returns "7" and leaves "8.9". Without a dot the whole text is the field and
  // `rest` becomes empty, which makes the next parse fail.
  const std::size_t dot = rest.find('.');
  const std::string_view field = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return field;
}

std::uint64_t kernelRandom(bool& ok) {
  std::uint64_t value = 0;
  auto* at = reinterpret_cast<unsigned char*>(&value);
  std::size_t missing = sizeof value;
  while (missing > 0) {
    const ssize_t n = getrandom(at, missing, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      return 0;
    }
    at += n;
    missing -= static_cast<std::size_t>(n);
  }
  ok = true;
  return value;
}

// Only a creator in our own process-id space can be looked for by its id.
bool creatorHasGone(const RunTagFields& run) {
  // The same id in another namespace is another process. Each doubtful case here answers false, so
  // a segment is kept rather than taken from a live run.
  const std::uint64_t space = ownPidNamespace();
  if (space == 0 || run.pidNamespace != space) return false;
  // kill treats 0 and negative ids as process groups, and a value above INT32_MAX could turn
  // negative in the cast.
  if (run.creator == 0 || run.creator > static_cast<std::uint64_t>(INT32_MAX)) return false;
  const auto creator = static_cast<pid_t>(run.creator);
  if (creator == getpid()) return false;
  // A process of another user answers EPERM: it exists, and so does its run.
  return kill(creator, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string runTag(const RunTagFields& fields, std::uint64_t random) {
  // Three numbers of up to 20 digits, three dots and 16 hexadecimal digits make 79 characters, so
  // the text and its zero fit.
  char text[96];
  std::snprintf(text, sizeof text, "%llu.%llu.%llu.%016llx", static_cast<unsigned long long>(fields.user),
                static_cast<unsigned long long>(fields.creator), static_cast<unsigned long long>(fields.pidNamespace),
                static_cast<unsigned long long>(random));
  return text;
}

std::string newRunTag() {
  bool ok = false;
  const std::uint64_t random = kernelRandom(ok);
  if (!ok) return {};
  return runTag({getuid(), static_cast<std::uint64_t>(getpid()), ownPidNamespace()}, random);
}

std::optional<RunTagFields> readRunTag(std::string_view tag) {
  RunTagFields fields;
  std::string_view rest = tag;
  // The order matters: each nextField call shortens `rest`, and what is left after three fields
  // must be exactly the random part, so a further dot refuses the tag.
  if (!parseNumber(nextField(rest), fields.user) || !parseNumber(nextField(rest), fields.creator) ||
      !parseNumber(nextField(rest), fields.pidNamespace) || !isRandomPart(rest))
    return std::nullopt;
  return fields;
}

bool isRunTag(std::string_view tag) { return readRunTag(tag).has_value(); }

RunSegments runSegments(std::string_view tag) {
  RunSegments names{kParamSegmentName, kRgbSegmentName};
  for (std::string* name : {&names.param, &names.rgb}) {
    name->push_back('.');
    name->append(tag);
  }
  return names;
}

std::string_view segmentTag(std::string_view name) {
  // A valid tag ends in a lower-case hexadecimal digit, so removing "Info" cannot cut into one;
  // data and info segments of a run give the same tag.
  if (name.size() > kInfoSuffix.size() && name.substr(name.size() - kInfoSuffix.size()) == kInfoSuffix)
    name.remove_suffix(kInfoSuffix.size());
  for (std::string_view prefix : {std::string_view(kParamSegmentName), std::string_view(kRgbSegmentName)}) {
    if (name.size() > prefix.size() + 1 && name.substr(0, prefix.size()) == prefix && name[prefix.size()] == '.')
      return name.substr(prefix.size() + 1);
  }
  return {};
}

std::uint64_t ownPidNamespace() {
  struct stat st;
  if (stat("/proc/self/ns/pid", &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

int removeStaleSegments() {
  DIR* folder = opendir(kSharedMemoryFolder);
  if (!folder) return 0;
  const uid_t self = getuid();
  int removed = 0;
  while (dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    // Unrelated entries give an empty tag, which readRunTag refuses.
    const std::optional<RunTagFields> run = readRunTag(segmentTag(name));
    if (!run || run->user != self) continue;
    // The name says whose it is, but anybody may choose a name: the owner of the object counts.
    struct stat st;
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != self) continue;
    if (!creatorHasGone(*run)) continue;
    std::string object = "/";
    object += name;
    if (shm_unlink(object.c_str()) == 0) ++removed;
  }
  closedir(folder);
  // Counts objects, not runs: a data segment and its info segment add two.
  return removed;
}

long long freeSharedMemoryBytes() {
  struct statvfs fs;
  if (statvfs(kSharedMemoryFolder, &fs) != 0) return -1;
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}
