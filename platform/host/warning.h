// The run's warnings: each is one line built of parts in the run's own words. A file can hold
// thousands of things damaged alike or left out, and any bytes at all in its text: a part met
// again is counted, not repeated, the line has a bounded length, and a file's text reaches it
// only with its control bytes escaped, so that nothing of a file acts on the user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The parts of one warning in the order they were met, each naming one thing and why. A thing
// met again (eight text chunks damaged alike) is added again: the line counts it.
using WarningParts = std::vector<std::string>;

// The most parts a warning line names, and the most bytes it runs to.
inline constexpr std::size_t kMostWarningParts = 16;
inline constexpr std::size_t kMostWarningBytes = 4096;

// `lead` and the parts joined by "; ", each part named once where it was first met, with how
// many times where it was met again ("..., 8 times"). Past kMostWarningParts parts, or once the
// next part would take the line past kMostWarningBytes, the rest are counted, each as often as
// it was met: "and N others". Empty without parts.
std::string warningLine(std::string_view lead, const WarningParts& parts);

// The most bytes of a file's text that a message shows.
inline constexpr std::size_t kMostShownBytes = 80;

// A file's text as a message shows it: its first kMostShownBytes bytes (then "..."), UTF-8 as
// it is, but a control character (below 0x20, 0x7f, U+0080 to U+009F) and a byte that is no
// UTF-8 escaped as \xNN, byte by byte, and a backslash as \\.
std::string printableText(std::string_view utf8);
// The same for Latin-1 text (a PNG keyword): a character shown as UTF-8, a control byte escaped.
std::string printableLatin1(std::string_view latin1);

// Names as a sentence, "a", "a and b", "a, b and c": past 16 names, "and N others".
std::string listNames(const std::vector<std::string>& names);

}  // namespace host
