// A run's exchange segments, found by the user and the process that created them: the rest of
// their names is random.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/runsegments.h"

namespace testsupport {

// The names in the shared-memory folder of the runs that process `creator` (an id in the
// process-id space the name records) of `user` made.
inline std::vector<std::string> runSegmentNames(pid_t creator, uid_t user = getuid()) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    const auto run = readRunTag(segmentTag(name));
    if (run && run->user == user && run->creator == static_cast<std::uint64_t>(creator)) names.push_back(name);
  }
  return names;
}

inline bool runSegmentsGone(pid_t creator, uid_t user = getuid()) { return runSegmentNames(creator, user).empty(); }

}  // namespace testsupport
