/*
 * Turns lists of parts, names and raw file text into short messages of one line. File text is
 * decoded a character at a time and escaped where it could act on a terminal; the warning line
 * then counts repeated parts and joins them within its bounds. Joining copies parts as they are,
 * so file text has to be escaped before it becomes part of one.
 */
#include "host/warning.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace host {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  out += escaped;
}

// The code point of the UTF-8 character at `at` and its length; a length of 0 where the bytes
// there are no UTF-8 (cut short, overlong, a surrogate, past U+10FFFF).
std::pair<std::uint32_t, std::size_t> utf8At(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  const std::size_t n = first < 0x80             ? 1
                        : (first & 0xE0) == 0xC0 ? 2
                        : (first & 0xF0) == 0xE0 ? 3
                        : (first & 0xF8) == 0xF0 ? 4
                                                 : 0;
  // The caller passes `at` below the size, so the subtraction cannot wrap.
  if (n == 0 || n > text.size() - at) return {0, 0};
  // The shifted mask keeps the lead byte's payload: for C3 A9, n is 2 and the mask 0x1F, giving 3,
  // and the loop then makes 3 << 6 | 0x29 = 0xE9.
  std::uint32_t code = n == 1 ? first : first & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return {0, 0};
    code = code << 6 | (byte(at + k) & 0x3F);
  }
  // Indexed by length, the smallest code that needs that many bytes: C0 AF decodes to 0x2F, below
  // 0x80, and is refused as overlong.
  constexpr std::uint32_t kFewest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kFewest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {code, n};
}

bool isControl(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

std::string printable(std::string_view text, bool latin1) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [code, length] =
        latin1 ? std::pair<std::uint32_t, std::size_t>{static_cast<unsigned char>(text[at]), 1} : utf8At(text, at);
    // A byte that is no UTF-8 still advances by one, so the loop ends and decoding resumes at the
    // next byte.
    const std::size_t step = std::max<std::size_t>(length, 1);
    // The bound counts source bytes, not the longer escaped output, and a character that would
    // cross it is left out whole.
    if (at + step > kMostShownBytes) break;
    if (length == 0 || isControl(code)) {
      for (std::size_t k = 0; k < step; ++k) appendEscaped(out, static_cast<unsigned char>(text[at + k]));
    } else if (code == '\\') {
      // Doubling keeps a backslash in the text distinct from one that starts an escape.
      out += "\\\\";
    } else if (latin1 && code >= 0x80) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out.append(text.substr(at, length));
    }
    at += step;
  }
  if (at < text.size()) out += "...";
  return out;
}

}  // namespace

std::string warningLine(std::string_view lead, const WarningParts& parts) {
  if (parts.empty()) return {};
  // Each part once, in the order first met, with the times it was met.
  std::vector<std::pair<std::string_view, std::size_t>> counted;
  // The keys are views into `parts`, which outlives the map; the values are positions in
  // `counted`, which stay valid as it grows.
  std::unordered_map<std::string_view, std::size_t> index;
  for (const std::string& part : parts) {
    const auto [at, added] = index.emplace(part, counted.size());
    if (added)
      counted.emplace_back(part, 1);
    else
      ++counted[at->second].second;
  }
  std::string line(lead);
  std::size_t named = 0, others = 0;
  for (const auto& [part, times] : counted) {
    std::string text(part);
    if (times > 1) text += ", " + std::to_string(times) + " times";
    if (named > 0) text.insert(0, "; ");
    // Once one part is left out, no later one is named even if it would fit, so the named parts
    // are the first ones met.
    if (others == 0 && named < kMostWarningParts && (named == 0 || line.size() + text.size() <= kMostWarningBytes)) {
      line += text;
      ++named;
    } else {
      others += times;
    }
  }
  // The first part is named whatever its length, cut at the bound between two characters.
  if (line.size() > kMostWarningBytes) {
    // The line is longer than the cut, so line[cut] exists; stepping back over continuation bytes
    // lands on the start of a character. The dots and the count of others come on top of the
    // bound.
    std::size_t cut = kMostWarningBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += "...";
  }
  if (others > 0) line += "; and " + std::to_string(others) + (others == 1 ? " other" : " others");
  return line;
}

std::string printableText(std::string_view utf8) { return printable(utf8, false); }
std::string printableLatin1(std::string_view latin1) { return printable(latin1, true); }

std::string listNames(const std::vector<std::string>& names) {
  constexpr std::size_t kMostNamed = 16;
  const std::size_t named = std::min(names.size(), kMostNamed);
  std::string list;
  // " and " precedes the last name only when all are named; with 20 names the sixteenth follows a
  // comma and "and 4 others" ends the list.
  for (std::size_t i = 0; i < named; ++i) list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  if (names.size() > named) list += " and " + std::to_string(names.size() - named) + " others";
  return list;
}

}  // namespace host
