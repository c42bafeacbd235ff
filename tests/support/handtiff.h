// TIFF structures put together by hand, for what no writer makes: tags that share one value many
// times over, in a photograph's directories, an EXIF block or a maker note.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A little-endian TIFF whose first bytes after the header are `shared`, a value tags anywhere
// may point to; each directory appended holds its own values after it.
class HandTiff {
 public:
  static constexpr std::uint32_t kSharedAt = 8;

  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string value;    // its bytes, unless it points to `shared`
    bool shared = false;  // its value is `shared`
  };

  explicit HandTiff(const std::string& shared) : bytes_("II*\0\0\0\0\0", 8) { bytes_ += shared; }

  // Appends a directory of `entries` (in any order), its values after it; returns where it lies.
  std::uint32_t directory(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (bytes_.size() % 2) bytes_ += '\0';
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    std::string values;
    std::uint32_t valuesAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    put(bytes_, static_cast<std::uint32_t>(entries.size()), 2);
    for (const Entry& e : entries) {
      put(bytes_, e.tag, 2);
      put(bytes_, e.type, 2);
      put(bytes_, e.count, 4);
      if (e.shared) {
        put(bytes_, kSharedAt, 4);
      } else if (e.value.size() <= 4) {
        bytes_ += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        put(bytes_, valuesAt + static_cast<std::uint32_t>(values.size()), 4);
        values += e.value + std::string(e.value.size() % 2, '\0');
      }
    }
    put(bytes_, 0, 4);
    bytes_ += values;
    return at;
  }
  void setFirst(std::uint32_t at) { bytes_.replace(4, 4, number(at, 4)); }
  const std::string& bytes() const { return bytes_; }

  // A value of `bytes` bytes in the file's byte order.
  static std::string number(std::uint32_t value, int bytes) {
    std::string out;
    put(out, value, bytes);
    return out;
  }
  // An entry of one SHORT or LONG.
  static Entry one(std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    return {tag, type, 1, number(value, type == 3 ? 2 : 4)};
  }
  static Entry text(std::uint16_t tag, const std::string& value) {
    return {tag, 2, static_cast<std::uint32_t>(value.size() + 1), value + '\0'};
  }
  // The entries of a 4 x 2 8-bit RGB image in one strip, whose pixels are the first 24 bytes of
  // `shared`.
  static std::vector<Entry> rgbImage() {
    return {one(256, 3, 4), one(257, 3, 2), {258, 3, 3, number(8, 2) + number(8, 2) + number(8, 2)},
            one(259, 3, 1), one(262, 3, 2), one(273, 4, kSharedAt),
            one(277, 3, 3), one(278, 3, 2), one(279, 4, 24)};
  }
  // `count` entries of undefined bytes from `first` on, each pointing to `shared` of `bytes` bytes.
  static std::vector<Entry> sharing(std::uint16_t first, int count, std::size_t bytes) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i)
      entries.push_back({static_cast<std::uint16_t>(first + i), 7, static_cast<std::uint32_t>(bytes), {}, true});
    return entries;
  }

 private:
  static void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> 8 * i);
  }
  std::string bytes_;
};

// An EXIF block (a TIFF header and its first directory) of `tags` tags that each share one value
// of `bytes` bytes.
inline std::string sharedValueExif(int tags, std::size_t bytes) {
  HandTiff t(std::string(bytes, 'x'));
  std::vector<HandTiff::Entry> entries = HandTiff::sharing(0xC000, tags, bytes);
  entries.push_back(HandTiff::one(0x0112, 3, 6));
  t.setFirst(t.directory(entries));
  return t.bytes();
}

// An EXIF block of a camera whose maker note's `tags` tags each share one value of `bytes` bytes:
// a maker note of one directory at its start, whose offsets count from the TIFF header, as a
// camera of that make writes it.
inline std::string sharedValueMakerNote(int tags, std::size_t bytes) {
  HandTiff t(std::string(bytes, 'x'));
  std::string maker = HandTiff::number(static_cast<std::uint32_t>(tags), 2);
  for (int i = 0; i < tags; ++i)
    maker += HandTiff::number(0x0100 + i, 2) + HandTiff::number(7, 2) +
             HandTiff::number(static_cast<std::uint32_t>(bytes), 4) + HandTiff::number(HandTiff::kSharedAt, 4);
  maker += HandTiff::number(0, 4);
  const std::uint32_t exif = t.directory({{0x927C, 7, static_cast<std::uint32_t>(maker.size()), maker}});
  t.setFirst(
      t.directory({HandTiff::text(0x010F, "Canon"), HandTiff::one(0x0112, 3, 6), HandTiff::one(0x8769, 4, exif)}));
  return t.bytes();
}

}  // namespace testsupport
