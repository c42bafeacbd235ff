#include "host/actionfile.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace host {

namespace {

std::string codeText(DescriptorKeyID key) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((key >> (24 - 8 * i)) & 0xFF);
  return text;
}

bool parseCode(const std::string& text, DescriptorKeyID& key) {
  if (text.size() != 4) return false;
  key = 0;
  for (char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
    key = (key << 8) | static_cast<unsigned char>(c);
  }
  return true;
}

}  // namespace

std::string readActionFile(const std::string& path, std::vector<DescriptorItem>& items) {
  std::ifstream in(path);
  if (!in) return "cannot read the action file " + path;
  items.clear();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::string code, type, value, extra;
    if (!(fields >> code)) continue;  // blank line
    const std::string where = path + ":" + std::to_string(number) + ": ";
    DescriptorItem item{};
    if (!parseCode(code, item.key)) return where + "a key is four printable characters";
    if (!(fields >> type >> value) || (fields >> extra)) return where + "expected CODE int|float VALUE";
    char* end = nullptr;
    errno = 0;
    if (type == "int") {
      const long v = std::strtol(value.c_str(), &end, 10);
      if (*end || errno || v < INT32_MIN || v > INT32_MAX) return where + "not a 32-bit integer: " + value;
      item.type = typeInteger;
      item.integer = static_cast<std::int32_t>(v);
    } else if (type == "float") {
      item.real = std::strtod(value.c_str(), &end);
      if (*end || end == value.c_str()) return where + "not a number: " + value;
      item.type = typeFloat;
    } else {
      return where + "unknown type " + type;
    }
    items.push_back(item);
  }
  return {};
}

std::string writeActionFile(const std::string& path, const std::vector<DescriptorItem>& items) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return "cannot write the action file " + path + ": " + std::strerror(errno);
  for (const DescriptorItem& item : items) {
    if (item.type == typeInteger)
      std::fprintf(f, "%s int %d\n", codeText(item.key).c_str(), item.integer);
    else
      std::fprintf(f, "%s float %.17g\n", codeText(item.key).c_str(), item.real);
  }
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  if (std::fclose(f) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return "cannot write the action file " + path;
  }
  return {};
}

}  // namespace host
