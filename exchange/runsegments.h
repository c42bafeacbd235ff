// The names of one run's exchange segments. Several runs may share a machine, so each run's
// names are the fixed prefixes followed by a tag made of the user's id and the id of the
// process that creates the segments. The creator hands the tag to the editor in its
// environment, and each side removes only the names of its own run.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The environment variable that carries the tag to the editor.
inline constexpr const char* kRunTagVariable = "LUMENO_RUN";

// The data segments' names of one run; the info segments append "Info" to them.
struct RunSegments {
  std::string param;
  std::string rgb;
};

// "UID.PID".
std::string runTag(uid_t user, pid_t creator);
// The tag of runs created by this process.
std::string ownRunTag();
// A tag as runTag makes it (two decimal numbers joined by a dot); anything else is refused,
// so that no outside text reaches a segment name.
bool isRunTag(std::string_view tag);
RunSegments runSegments(std::string_view tag);

// Removes the segments of this user's runs whose creating process no longer exists (a host
// that was killed before it could clean up). Segments of live runs and of other users are left
// alone. Returns how many names were removed.
int removeStaleSegments();

// The shared-memory space still free, in bytes; -1 when it cannot be told.
long long freeSharedMemoryBytes();
