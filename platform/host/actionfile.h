// The recorded scripting descriptor as a text file: one line per key, "CODE int VALUE" or
// "CODE float VALUE", in the recorded order. Floats are written so that they read back exactly.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// Empty text on success, else the first problem, with its line: a key the filter does not
// record, a value of the wrong type, not finite or outside its slider's range, a key given
// twice, a last line without its line end (a file cut short), or no key at all.
std::string readActionFile(const std::string& path, std::vector<DescriptorItem>& items);
// Writes through a temporary file and a rename, so a failed write keeps the old action.
std::string writeActionFile(const std::string& path, const std::vector<DescriptorItem>& items);

}  // namespace host
