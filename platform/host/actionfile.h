// The recorded scripting descriptor as a text file: one line per key, "CODE int VALUE" or
// "CODE float VALUE", in the recorded order. Floats are written so that they read back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// A whole descriptor takes under 2 KB; a larger file is none the host wrote.
inline constexpr std::uint64_t kMaxActionFileBytes = 64 * 1024;

// Empty text on success, else the first problem, with its line: a key the filter does not
// record, a value of the wrong type, not finite or outside its slider's range, a key given
// twice, a last line without its line end (a file cut short), or no key at all. `notAFile` is
// set when `path` is no regular file of at most kMaxActionFileBytes (a FIFO, a device, a
// folder): it is not read at all.
std::string readActionFile(const std::string& path, std::vector<DescriptorItem>& items, bool& notAFile);
// Writes through a new file of the run's own and a rename, so a failed write keeps the old
// action and no file placed at a temporary name by another user is written through.
std::string writeActionFile(const std::string& path, const std::vector<DescriptorItem>& items);

}  // namespace host
