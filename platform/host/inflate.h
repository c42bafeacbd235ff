// Inflating the zlib streams that image files hold (PNG text and profiles) within a bound: a
// stream of a few kilobytes can inflate to gigabytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace host {

// Inflates `in` into `out`; false where the stream is damaged, cut short, or inflates past
// `limit` bytes (`out` then holds more than `limit`).
bool inflateBounded(std::span<const unsigned char> in, std::size_t limit, std::string& out);

}  // namespace host
