// Files and PNG chunks as bytes, for fixtures put together by hand.
#pragma once

#include <zlib.h>

#include <cstdint>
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

inline std::string zlibCompressed(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

}  // namespace testsupport
