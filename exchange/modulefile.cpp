#include "exchange/modulefile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

bool readAt(int fd, void* buffer, std::size_t bytes, std::uint64_t offset) {
  auto* at = static_cast<char*>(buffer);
  while (bytes > 0) {
    const ssize_t n = pread(fd, at, bytes, static_cast<off_t>(offset));
    if (n <= 0) return false;
    at += n;
    bytes -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

template <class Ehdr, class Phdr>
std::string checkSegments(int fd, std::uint64_t size, const std::string& path) {
  Ehdr header{};
  if (size < sizeof header || !readAt(fd, &header, sizeof header, 0))
    return path + " is cut short inside its ELF header";
  if (header.e_phnum == 0) return {};
  if (header.e_phentsize != sizeof(Phdr)) return path + " has program headers of an unknown size";
  const std::uint64_t tableBytes = std::uint64_t{header.e_phnum} * sizeof(Phdr);
  if (header.e_phoff > size || tableBytes > size - header.e_phoff)
    return path + " is cut short: its program headers lie past its end";
  std::vector<Phdr> table(header.e_phnum);
  if (!readAt(fd, table.data(), tableBytes, header.e_phoff)) return path + " cannot be read";
  for (const Phdr& p : table) {
    const std::uint64_t offset = p.p_offset, bytes = p.p_filesz;
    if (offset > size || bytes > size - offset)
      return path + " is cut short: it has " + std::to_string(size) + " bytes, a segment needs " +
             std::to_string(offset + bytes);
  }
  return {};
}

}  // namespace

std::string damagedModule(const std::string& path) {
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return {};
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char ident[EI_NIDENT] = {};
  if (size < EI_NIDENT || !readAt(file.fd, ident, EI_NIDENT, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return path + " is not an ELF shared object";
  if (ident[EI_CLASS] == ELFCLASS64) return checkSegments<Elf64_Ehdr, Elf64_Phdr>(file.fd, size, path);
  if (ident[EI_CLASS] == ELFCLASS32) return checkSegments<Elf32_Ehdr, Elf32_Phdr>(file.fd, size, path);
  return path + " has an unknown ELF class";
}
