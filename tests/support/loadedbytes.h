// How much of a shared object the loader maps: the end of its furthest segment in the file.
// A module cut anywhere before it is damaged; what follows (section headers, debug data) the
// loader never reads.
#pragma once

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::uint64_t loadedBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  std::vector<Elf64_Phdr> table(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size() * sizeof(Elf64_Phdr)));
  std::uint64_t end = 0;
  for (const Elf64_Phdr& p : table) end = std::max<std::uint64_t>(end, p.p_offset + p.p_filesz);
  return in ? end : 0;
}

}  // namespace testsupport
