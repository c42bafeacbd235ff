/*
 * Turns a list of descriptor items into text lines and back, checking what it reads against the
 * tables of known keys and slider ranges. Reading takes the file into memory up to a size limit,
 * then parses line by line and stops at the first problem, so the items are complete only when the
 * returned text is empty. Writing goes through a new file that takes the target's name as the last
 * step.
 */
#include "host/actionfile.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "exchange/paramranges.h"
#include "exchange/scriptkeys.h"
#include "host/fileaccess.h"
#include "host/warning.h"

namespace host {

namespace {

// The first character sits in the top byte, as parseCode packs it: 0x6B6D6F64 gives "kmod".
std::string codeText(DescriptorKeyID key) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((key >> (24 - 8 * i)) & 0xFF);
  return text;
}

std::string numberText(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Bytes above 0x7e are refused whether char is signed or not, since a negative one falls below
// 0x21. On failure the key may be left half built.
bool parseCode(const std::string& text, DescriptorKeyID& key) {
  if (text.size() != 4) return false;
  key = 0;
  for (char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
    key = (key << 8) | static_cast<unsigned char>(c);
  }
  return true;
}

// The whole text of a file of at most kMaxActionFileBytes.
bool readText(int fd, std::string& text) {
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(block, static_cast<std::size_t>(n));
    // The file may have grown since it was measured.
    if (text.size() > kMaxActionFileBytes) {
      errno = EFBIG;
      return false;
    }
  }
}

}  // namespace

std::string readActionFile(const std::string& path, std::vector<DescriptorItem>& items, bool& notAFile) {
  items.clear();
  notAFile = false;
  std::string error;
  const int fd = openRegularFile(path, kMaxActionFileBytes, error, &notAFile);
  if (fd < 0) return notAFile ? "the action file is refused: " + error : "cannot read the action file: " + error;
  std::string text;
  const bool read = readText(fd, text);
  // Kept before close, which may change errno.
  const int readError = errno;
  close(fd);
  if (!read) return "cannot read the action file " + path + ": " + std::strerror(readError);
  // Line numbers of the keys already given, in table order.
  int seen[std::size(kScriptKeys)] = {};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // start is the offset of the line in the text, with 1 added for the line end that getline drops.
  // "kmod int 1" alone is 10 bytes, so 0 + 10 reaches the size and the line counts as cut off;
  // with its line end the size is 11 and it passes.
  for (std::size_t start = 0; std::getline(lines, line); start += line.size() + 1) {
    ++number;
    std::istringstream fields(line);
    std::string code, type, value, extra;
    if (!(fields >> code)) continue;  // blank line
    const std::string where = path + ":" + std::to_string(number) + ": ";
    // Every line the host writes ends with a line end: one without was cut off.
    if (start + line.size() >= text.size()) return where + "the line is cut off (the file ends inside it)";
    DescriptorItem item{};
    if (!parseCode(code, item.key)) return where + "a key is four printable characters";
    if (!(fields >> type >> value) || (fields >> extra)) return where + "expected CODE int|float VALUE";
    const ScriptKey* known = nullptr;
    for (const ScriptKey& k : kScriptKeys)
      if (code == k.code) known = &k;
    if (!known) return where + "unknown key " + code;
    const std::string expected = known->integer ? "int" : "float";
    if (type != expected)
      return where + code + " holds " + (known->integer ? "an int" : "a float") + ", not " + printableText(type);
    // Line numbers begin at 1, so 0 means the key has not been given yet.
    int& first = seen[known - kScriptKeys];
    if (first) return where + code + " is given twice (first on line " + std::to_string(first) + ")";
    first = number;
    char* end = nullptr;
    // strtol reports overflow only through errno, which must be zero beforehand to tell it from an
    // older error.
    errno = 0;
    if (known->integer) {
      const long v = std::strtol(value.c_str(), &end, 10);
      if (*end || end == value.c_str() || errno || v < INT32_MIN || v > INT32_MAX)
        return where + "not a 32-bit integer: " + printableText(value);
      item.type = typeInteger;
      item.integer = static_cast<std::int32_t>(v);
    } else {
      item.real = std::strtod(value.c_str(), &end);
      if (*end || end == value.c_str()) return where + "not a number: " + printableText(value);
      // strtod accepts "inf" and "nan", and turns 1e999 into infinity.
      if (!std::isfinite(item.real)) return where + "not a finite number: " + value;
      // The position in kScriptKeys also picks the range, so both tables must keep the same order.
      const ParamRange& range = kParamRanges[known - kScriptKeys];
      if (!withinRange(range, item.real))
        return where + code + " " + value + " is outside the slider's range " + numberText(range.min) + " .. " +
               numberText(range.max);
      item.type = typeFloat;
    }
    items.push_back(item);
  }
  if (items.empty()) return "the action file " + path + " holds no parameters";
  return {};
}

std::string writeActionFile(const std::string& path, const std::vector<DescriptorItem>& items) {
  NewFileBeside file;
  if (const std::string error = file.create(path); !error.empty()) return "the action file: " + error;
  // fclose closes the descriptor it was given, while putInPlace still needs the file's own; hence
  // the duplicate.
  const int own = dup(file.fd());
  FILE* f = own >= 0 ? fdopen(own, "w") : nullptr;
  if (!f) {
    if (own >= 0) close(own);
    return "cannot write the action file " + path + ": " + std::strerror(errno);
  }
  for (const DescriptorItem& item : items) {
    if (item.type == typeInteger)
      std::fprintf(f, "%s int %d\n", codeText(item.key).c_str(), item.integer);
    else
      std::fprintf(f, "%s float %.17g\n", codeText(item.key).c_str(), item.real);
  }
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // fclose runs even after a failed flush, so the stream is released either way. The buffered text
  // must have reached the file before it is put in place.
  if (std::fclose(f) != 0 || !ok) return "cannot write the action file " + path;
  if (const std::string error = file.putInPlace(); !error.empty()) return "the action file: " + error;
  return {};
}

}  // namespace host
