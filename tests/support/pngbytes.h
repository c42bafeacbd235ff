// Files and PNG chunks as bytes, for fixtures put together by hand.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A whole chunk: length, type, data and checksum.
inline std::vector<unsigned char> pngChunk(const char* type, const std::string& data) {
  std::vector<unsigned char> c;
  const auto put32 = [&c](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) c.push_back(static_cast<unsigned char>(v >> s));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<unsigned char>(type[i]));
  c.insert(c.end(), data.begin(), data.end());
  put32(static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
  return c;
}

// Puts chunks into a PNG file right after its header chunk.
inline void addPngChunks(const std::string& path, const std::vector<std::vector<unsigned char>>& chunks) {
  std::vector<unsigned char> png = fileBytes(path);
  std::vector<unsigned char> all;
  for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
  png.insert(png.begin() + 33, all.begin(), all.end());
  writeFileBytes(path, png);
}

// Empty when the bytes are a PNG file every chunk of which, up to IEND, holds the checksum of its
// type and data; else which chunks do not. libpng only warns of a bad checksum in an ancillary
// chunk and drops it, where a strict reader refuses the whole file.
inline std::string pngChecksumProblems(const std::vector<unsigned char>& png) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) return "not a PNG file";
  const auto get32 = [&png](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           png[at + 3];
  };
  std::string problems;
  for (std::size_t at = 8;;) {
    const std::string where = " at byte " + std::to_string(at);
    if (png.size() - at < 12 || get32(at) > png.size() - at - 12) return problems + "a chunk runs past the end" + where;
    const std::uint32_t length = get32(at);
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    if (crc32(0, png.data() + at + 4, length + 4) != get32(at + 8 + length))
      problems += "the " + type + " chunk" + where + " fails its checksum; ";
    if (type == "IEND") return problems;
    at += 12 + std::size_t{length};
  }
}

// The same of a file a run has written, for every test that writes one: empty where the file is
// no PNG file (or no regular file is there).
inline std::string pngFileChecksumProblems(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  const std::vector<unsigned char> bytes = fileBytes(path);
  return bytes.size() < 8 || bytes[1] != 'P' || bytes[2] != 'N' || bytes[3] != 'G' ? std::string()
                                                                                   : pngChecksumProblems(bytes);
}

inline std::string zlibCompressed(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

}  // namespace testsupport
