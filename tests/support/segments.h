// Whether a run's exchange segments are gone, by the process that created them.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "exchange/runsegments.h"

namespace testsupport {

inline bool runSegmentsGone(pid_t creator, uid_t user = getuid()) {
  const RunSegments names = runSegments(runTag(user, creator));
  for (const std::string& name : {names.param, names.rgb})
    if (std::filesystem::exists("/dev/shm/" + name) || std::filesystem::exists("/dev/shm/" + name + "Info"))
      return false;
  return true;
}

}  // namespace testsupport
