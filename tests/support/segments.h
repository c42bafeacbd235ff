// A run's exchange segments, found by the user, the process that created them and that
// process's process-id space: the rest of their names is random.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "exchange/runsegments.h"

namespace testsupport {

// Matches the runs of every creator of the space, for a test that cannot tell the creator's id
// from outside that space.
inline constexpr pid_t kAnyCreator = 0;

// The names in the shared-memory folder of the runs that process `creator` of `user` made in
// the process-id space `pidNamespace`. The same id in another space (a container, another
// copy of the suite run as the first process of its own space) is another process.
inline std::vector<std::string> runSegmentNames(pid_t creator, uid_t user = getuid(),
                                                std::uint64_t pidNamespace = ownPidNamespace()) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    const auto run = readRunTag(segmentTag(name));
    if (run && run->user == user && run->pidNamespace == pidNamespace &&
        (creator == kAnyCreator || run->creator == static_cast<std::uint64_t>(creator)))
      names.push_back(name);
  }
  return names;
}

inline bool runSegmentsGone(pid_t creator, uid_t user = getuid(), std::uint64_t pidNamespace = ownPidNamespace()) {
  return runSegmentNames(creator, user, pidNamespace).empty();
}

// The process-id space that the children of `process` are made in, kept open, and so in being,
// while this lives. The kernel gives an ended space's number (what a tag records) to the next
// space it makes, anybody's: a test that tells its runs' names by their space holds the space
// until it has looked, so that no other run's names can carry that number meanwhile.
class HeldPidSpace {
 public:
  HeldPidSpace() = default;
  // Not held (number 0) when it cannot be told. A program that makes a space of its own for
  // its children (unshare --pid) tells it here as soon as it has made it.
  explicit HeldPidSpace(pid_t process) {
    const std::string space = "/proc/" + std::to_string(process) + "/ns/pid_for_children";
    fd_ = open(space.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0) number_ = static_cast<std::uint64_t>(st.st_ino);
  }
  HeldPidSpace(HeldPidSpace&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), number_(std::exchange(other.number_, 0)) {}
  HeldPidSpace& operator=(HeldPidSpace&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(number_, other.number_);
    return *this;
  }
  ~HeldPidSpace() {
    if (fd_ >= 0) close(fd_);
  }
  std::uint64_t number() const { return number_; }

 private:
  int fd_ = -1;
  std::uint64_t number_ = 0;
};

}  // namespace testsupport
