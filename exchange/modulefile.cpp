/*
 * Walks a module and the libraries beside it with a stack of pending paths and a set of seen ones,
 * until one proves damaged or none is left. Each file goes through checkModule, which tests the
 * identification bytes and picks the 32-bit or 64-bit structures, then readModule, which measures
 * program headers and segments against the file size. Only when all segments fit does
 * neededLibraries read the names that feed the stack. Bytes are fetched with pread and never
 * mapped, so a short file gives a failed read, not a signal.
 */
#include "exchange/modulefile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// Closes the descriptor on every return path of checkModule; the -1 of a failed open is skipped. A
// copy would close the same descriptor twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// True only when the whole buffer was filled: pread may deliver less than asked, so the loop
// continues from where it stopped, and end of file counts as failure.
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

// One module as far as the check reads it: what is wrong with it, else the names of the
// libraries it needs.
struct ModuleFile {
  std::string damage;
  std::vector<std::string> needed;
};

ModuleFile damaged(std::string why) { return {std::move(why), {}}; }

// The file offset of the loaded address `address`, when a loaded segment holds `bytes` there.
template <class Phdr>
bool fileOffset(const std::vector<Phdr>& table, std::uint64_t address, std::uint64_t bytes, std::uint64_t& offset) {
  for (const Phdr& p : table) {
    if (p.p_type != PT_LOAD || address < p.p_vaddr) continue;
    const std::uint64_t into = address - p.p_vaddr;
    // With p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500, address 0x2100 lies 0x100 in and
    // maps to offset 0x1100, provided at most 0x400 bytes are wanted. Comparing with what remains
    // avoids a sum that could wrap.
    if (into > p.p_filesz || bytes > p.p_filesz - into) continue;
    offset = p.p_offset + into;
    return true;
  }
  return false;
}

// The names in the dynamic section's DT_NEEDED entries. What cannot be read yields no name:
// the loader has its own words for a broken dynamic section, and it cannot fault on pages
// the segment check found inside the file.
template <class Phdr, class Dyn>
std::vector<std::string> neededLibraries(int fd, const std::vector<Phdr>& table) {
  std::vector<std::string> names;
  for (const Phdr& p : table) {
    if (p.p_type != PT_DYNAMIC) continue;
    std::vector<Dyn> entries(p.p_filesz / sizeof(Dyn));
    if (!readAt(fd, entries.data(), entries.size() * sizeof(Dyn), p.p_offset)) return names;
    std::uint64_t stringsAddress = 0, stringsBytes = 0;
    std::vector<std::uint64_t> neededAt;
    // DT_NEEDED values are offsets into the string table, whose address may come later in the
    // section, so they are collected first and resolved after the loop.
    for (const Dyn& d : entries) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_STRTAB) stringsAddress = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) stringsBytes = d.d_un.d_val;
      if (d.d_tag == DT_NEEDED) neededAt.push_back(d.d_un.d_val);
    }
    std::uint64_t stringsOffset = 0;
    if (neededAt.empty() || !fileOffset(table, stringsAddress, stringsBytes, stringsOffset)) return names;
    // The extra zero ends a name that runs up to the table's last byte.
    std::vector<char> strings(stringsBytes + 1, '\0');
    if (!readAt(fd, strings.data(), stringsBytes, stringsOffset)) return names;
    for (const std::uint64_t at : neededAt)
      if (at < stringsBytes) names.emplace_back(strings.data() + at);
    return names;
  }
  return names;
}

template <class Ehdr, class Phdr, class Dyn>
ModuleFile readModule(int fd, std::uint64_t size, const std::string& path) {
  Ehdr header{};
  if (size < sizeof header || !readAt(fd, &header, sizeof header, 0))
    return damaged(path + " is cut short inside its ELF header");
  if (header.e_phnum == 0) return {};
  if (header.e_phentsize != sizeof(Phdr)) return damaged(path + " has program headers of an unknown size");
  const std::uint64_t tableBytes = std::uint64_t{header.e_phnum} * sizeof(Phdr);
  // Subtracting after the first test keeps a huge e_phoff from wrapping: with size 1000 and offset
  // 900, a table of 112 bytes is refused because only 100 remain.
  if (header.e_phoff > size || tableBytes > size - header.e_phoff)
    return damaged(path + " is cut short: its program headers lie past its end");
  std::vector<Phdr> table(header.e_phnum);
  if (!readAt(fd, table.data(), tableBytes, header.e_phoff)) return damaged(path + " cannot be read");
  for (const Phdr& p : table) {
    const std::uint64_t offset = p.p_offset, bytes = p.p_filesz;
    if (offset > size || bytes > size - offset)
      return damaged(path + " is cut short: it has " + std::to_string(size) + " bytes, a segment needs " +
                     std::to_string(offset + bytes));
  }
  return {{}, neededLibraries<Phdr, Dyn>(fd, table)};
}

ModuleFile checkModule(const std::string& path) {
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  // An empty result means no damage and nothing further to follow, which is also how a needed
  // library that is not in this folder drops out of the walk.
  if (file.fd < 0) return {};
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char ident[EI_NIDENT] = {};
  if (size < EI_NIDENT || !readAt(file.fd, ident, EI_NIDENT, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return damaged(path + " is not an ELF shared object");
  if (ident[EI_CLASS] == ELFCLASS64) return readModule<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(file.fd, size, path);
  if (ident[EI_CLASS] == ELFCLASS32) return readModule<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(file.fd, size, path);
  return damaged(path + " has an unknown ELF class");
}

}  // namespace

std::string damagedModule(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the folder is empty and names are
  // looked up in the working directory.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  std::vector<std::string> pending{path};
  std::set<std::string> seen{path};
  while (!pending.empty()) {
    const std::string module = pending.back();
    pending.pop_back();
    ModuleFile file = checkModule(module);
    if (!file.damage.empty()) return file.damage;
    for (const std::string& name : file.needed) {
      // A name with a slash is a path of its own, never looked up beside the module.
      if (name.find('/') != std::string::npos) continue;
      const std::string beside = folder + name;
      // Marking a path when it is queued makes libraries that need each other end the walk instead
      // of circling.
      if (seen.insert(beside).second) pending.push_back(beside);
    }
  }
  return {};
}
