// The names of one run's exchange segments. Several runs may share a machine, and containers
// may share one shared-memory folder between several process-id spaces, so each run's names
// are the fixed prefixes followed by a tag made of the user's id, the creating process's id,
// the process-id space that id belongs to and random bytes from the kernel. The random part
// keeps other users from taking a run's names before it; the first three let a later run
// tell whether the creator has gone. The creator hands the tag to the editor in its
// environment, and each side removes only the names of its own run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The environment variable that carries the tag to the editor.
inline constexpr const char* kRunTagVariable = "LUMENO_RUN";

// The data segments' names of one run; the info segments append "Info" to them.
struct RunSegments {
  std::string param;
  std::string rgb;
};

// What a tag says about the run that made it.
struct RunTagFields {
  std::uint64_t user = 0;
  std::uint64_t creator = 0;
  // The inode of the creator's /proc/self/ns/pid; 0 when it could not be told.
  std::uint64_t pidNamespace = 0;
};

// "UID.PID.NAMESPACE.RANDOM", RANDOM being 16 lower-case hexadecimal digits.
std::string runTag(const RunTagFields& fields, std::uint64_t random);
// A new tag for a run created by this process, with fresh random bytes on every call; empty
// when the kernel gives no random bytes.
std::string newRunTag();
// The fields of a tag as runTag makes it; anything else is refused, so that no outside text
// reaches a segment name.
std::optional<RunTagFields> readRunTag(std::string_view tag);
bool isRunTag(std::string_view tag);
RunSegments runSegments(std::string_view tag);
// The tag of one of our segment names (data or info), or an empty view.
std::string_view segmentTag(std::string_view name);

// This process's process-id space, as a tag records it.
std::uint64_t ownPidNamespace();

// Removes the segments of this user's runs whose creating process is known to have gone (a
// host that was killed before it could clean up): the names must carry this user's id and
// this process-id space, the objects must belong to this user, and no process may have the
// creator's id. Everything else is left alone. Returns how many names were removed.
int removeStaleSegments();

// The shared-memory space still free, in bytes; -1 when it cannot be told.
long long freeSharedMemoryBytes();
