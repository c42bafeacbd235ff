#include "host/metadatacost.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/fileblocks.h"
#include "host/tiffmemory.h"

namespace host {

namespace {

using Bytes = std::span<const unsigned char>;

// Why a block of `items` items in `bytes` bytes is not read; empty where it is. A TIFF's EXIF,
// which is the file itself, has no cap of bytes.
std::string tooLarge(std::size_t items, const char* what, std::size_t bytes, std::size_t most, bool wholeFile = false) {
  if (items <= most && (wholeFile || bytes <= kMaxBlockBytes)) return {};
  return "is too large to be read (" + std::to_string(items) + " " + what + " in " + sizeText(bytes) +
         "; the host reads " + std::to_string(most) + (wholeFile ? "" : " and " + sizeText(kMaxBlockBytes)) +
         " at most) and is not kept";
}

// ---- EXIF -----------------------------------------------------------------------------------

// exiv2 reads a type it does not know as bytes.
std::size_t typeSize(std::uint32_t type) { return std::max<std::size_t>(tiffTypeSize(type), 1); }

// The TIFF structure of an EXIF walked as exiv2 reads it: the first directory and the three
// after it, their sub-images, the EXIF, GPS and Interoperability directories, and a maker
// note's directories where exiv2 reads the maker's. A directory of more than 256 entries, an
// entry of 2^28 values or more, and a value past the block are passed over, as exiv2 does;
// where the walk cannot tell which of two ways exiv2 takes, it counts the costlier.
class ExifWalk {
 public:
  explicit ExifWalk(Bytes tiff) : b_(tiff) {}

  bool walk() {
    if (b_.size() < 8 || (b_[0] != 'I' && b_[0] != 'M') || b_[1] != b_[0]) return false;
    const bool little = b_[0] == 'I';
    if (u16(2, little) != 42) return false;
    directory(u32(4, little), Kind::first, {0, little});
    if (makerAt_ != kNone) makerNote();
    return true;
  }

  std::size_t items = 0;   // tags, and the elements a maker's arrays may hold
  std::size_t values = 0;  // the bytes the tags' values copy

 private:
  enum class Kind { first, second, third, fourth, image, exif, gps, interoperability, maker };
  struct Frame {
    std::size_t base;  // where the offsets count from
    bool little;
  };
  static constexpr std::size_t kNone = SIZE_MAX;
  static constexpr std::size_t kMostDirectories = 64;
  static constexpr std::size_t kMostEntries = 256;

  std::uint32_t u16(std::size_t at, bool little) const {
    return static_cast<std::uint32_t>(tiffNumber(b_, little, at, 2));
  }
  std::uint32_t u32(std::size_t at, bool little) const {
    return static_cast<std::uint32_t>(tiffNumber(b_, little, at, 4));
  }
  bool holds(std::size_t at, std::size_t size) const { return at <= b_.size() && size <= b_.size() - at; }

  void directory(std::size_t at, Kind kind, Frame f, std::uint32_t via = 0) {
    if (at == kNone || visited_.size() >= kMostDirectories || !holds(at, 2)) return;
    if (!visited_.insert({at, static_cast<std::uint32_t>(kind) << 16 | via}).second) return;
    const std::uint32_t n = u16(at, f.little);
    if (n > kMostEntries) return;
    std::vector<std::pair<std::size_t, Kind>> below;
    for (std::uint32_t i = 0; i < n && holds(at + 2 + 12 * i, 12); ++i) {
      const std::size_t e = at + 2 + 12 * i;
      const std::uint32_t tag = u16(e, f.little), type = u16(e + 2, f.little), count = u32(e + 4, f.little);
      if (count >= 0x10000000) continue;
      const std::size_t size = std::size_t{count} * typeSize(type);
      const std::size_t offset = u32(e + 8, f.little);
      std::size_t valueAt = e + 8;
      if (size > 4) {
        // A maker note's offsets count from the maker note or from the TIFF header.
        valueAt = holds(f.base + offset, size) ? f.base + offset : holds(offset, size) ? offset : kNone;
      }
      ++items;
      if (valueAt == kNone) continue;
      values += size;
      const auto pointer = [&] { return count >= 1 && (type == 4 || type == 13) ? u32(valueAt, f.little) : 0u; };
      if (kind == Kind::maker) {
        // A maker's array is read as one tag per element, of a byte at the least.
        items += size;
        if (count == 1 && (type == 4 || type == 13) && (tag == 0x0011 || (tag >= 0x2010 && tag <= 0x3000)))
          directory(f.base + pointer(), Kind::maker, f, tag);
        continue;
      }
      if (tag == 0x8769) below.emplace_back(pointer(), Kind::exif);
      if (tag == 0x8825) below.emplace_back(pointer(), Kind::gps);
      if (tag == 0xA005) below.emplace_back(pointer(), Kind::interoperability);
      if (tag == 0x014A && (type == 4 || type == 13))
        for (std::uint32_t k = 0; k < count && k < 9; ++k)
          below.emplace_back(u32(valueAt + 4 * k, f.little), Kind::image);
      if (tag == 0x010F && kind == Kind::first && type == 2)
        make_.assign(reinterpret_cast<const char*>(b_.data() + valueAt), size);
      if (tag == 0x927C && kind == Kind::exif) {
        makerAt_ = valueAt;
        makerSize_ = size;
        makerLittle_ = f.little;
      }
      // A thumbnail's bytes, which exiv2 copies with it.
      if (kind == Kind::second && (tag == 0x0202 || tag == 0x0117) && (type == 3 || type == 4))
        for (std::uint32_t k = 0; k < count; ++k)
          values += std::min<std::size_t>(type == 3 ? u16(valueAt + 2 * k, f.little) : u32(valueAt + 4 * k, f.little),
                                          b_.size());
    }
    for (const auto& [to, as] : below) directory(to, as, {0, f.little});
    const Kind next = kind == Kind::first    ? Kind::second
                      : kind == Kind::second ? Kind::third
                      : kind == Kind::third  ? Kind::fourth
                                             : Kind::maker;
    if (next != Kind::maker && holds(at + 2 + 12 * n, 4)) {
      const std::uint32_t to = u32(at + 2 + 12 * n, f.little);
      if (to != 0) directory(to, next, f);
    }
  }

  // Where exiv2 reads the directory of the maker notes it knows (by the camera's make, as exiv2
  // tells them apart), and in which byte order.
  void makerNote() {
    const std::size_t m = makerAt_;
    const auto is = [&](const char* text, std::size_t n) {
      return makerSize_ >= n && std::memcmp(b_.data() + m, text, n) == 0;
    };
    const auto makeIs = [&](const char* prefix) { return make_.rfind(prefix, 0) == 0; };
    const auto orderAt = [&](std::size_t at) {
      return makerSize_ > at - m && b_[at] == 'I' ? true : makerSize_ > at - m && b_[at] == 'M' ? false : makerLittle_;
    };
    const bool little = makerLittle_;
    if (makeIs("Canon") || makeIs("KONICA MINOLTA") || makeIs("Minolta") || makeIs("SAMSUNG")) {
      directory(m, Kind::maker, {0, little});
    } else if (makeIs("NIKON")) {
      if (is("Nikon\0\2", 7) && makerSize_ >= 18) {
        const bool own = orderAt(m + 10);
        directory(m + 10 + u32(m + 14, own), Kind::maker, {m + 10, own});
      } else {
        directory(is("Nikon\0\1", 7) ? m + 8 : m, Kind::maker, {0, little});
      }
    } else if (makeIs("OLYMPUS")) {
      if (is("OLYMPUS\0", 8))
        directory(m + 12, Kind::maker, {m, orderAt(m + 8)});
      else if (is("OLYMP\0", 6))
        directory(m + 8, Kind::maker, {0, little});
    } else if (makeIs("FUJI")) {
      if (makerSize_ >= 12) directory(m + u32(m + 8, true), Kind::maker, {m, true});
    } else if (makeIs("Panasonic")) {
      directory(m + 12, Kind::maker, {0, little});
    } else if (makeIs("PENTAX") || makeIs("RICOH")) {
      if (is("AOC\0", 4))
        directory(m + 6, Kind::maker, {0, orderAt(m + 4)});
      else if (is("PENTAX \0", 8))
        directory(m + 10, Kind::maker, {m, orderAt(m + 8)});
      else
        directory(m, Kind::maker, {0, little});
    } else if (makeIs("SIGMA") || makeIs("FOVEON")) {
      directory(m + 10, Kind::maker, {0, little});
    } else if (makeIs("SONY")) {
      directory(is("SONY ", 5) ? m + 12 : m, Kind::maker, {0, little});
    } else if (makeIs("CASIO")) {
      if (is("QVC\0\0\0", 6))
        directory(m + 6, Kind::maker, {0, false});
      else
        directory(m, Kind::maker, {0, little});
    }
  }

  Bytes b_;
  std::set<std::pair<std::size_t, std::uint32_t>> visited_;
  std::string make_;
  std::size_t makerAt_ = kNone, makerSize_ = 0;
  bool makerLittle_ = true;
};

// ---- IPTC -----------------------------------------------------------------------------------

// The datasets of an IPTC record, counted as exiv2 reads them: from each tag marker to the next
// dataset, its length in two bytes, or in up to four after them where its top bit is set.
std::size_t iptcDatasets(Bytes record) {
  std::size_t datasets = 0;
  const unsigned char* p = record.data();
  const unsigned char* end = p + record.size();
  while (end - p >= 5) {
    if (*p != 0x1C) {
      ++p;
      continue;
    }
    p += 3;  // the marker, the record and dataset numbers
    std::uint64_t size = static_cast<std::uint64_t>(p[0]) << 8 | p[1];
    p += 2;
    if (size & 0x8000) {
      const std::size_t sizeOfSize = size & 0x7FFF;
      if (sizeOfSize > 4 || sizeOfSize > static_cast<std::size_t>(end - p)) break;
      size = 0;
      for (std::size_t i = 0; i < sizeOfSize; ++i) size = size << 8 | *p++;
    }
    ++datasets;
    if (size > static_cast<std::uint64_t>(end - p)) break;
    p += size;
  }
  return datasets;
}

}  // namespace

std::string xmpTooLarge(std::string_view packet) {
  // Each element and each attribute is a node of the XMP toolkit's tree, and a list item, a
  // property or a qualifier of exiv2's.
  std::size_t items = 0;
  for (std::size_t at = packet.find('<'); at != std::string_view::npos; at = packet.find('<', at)) {
    ++at;
    if (at >= packet.size()) break;
    const char c = packet[at];
    if (c == '/' || c == '?' || c == '!') continue;
    ++items;
    char quote = 0;
    for (; at < packet.size() && (quote || packet[at] != '>'); ++at) {
      const char d = packet[at];
      if (quote) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '=') {
        ++items;
      }
    }
  }
  return tooLarge(items, "items", packet.size(), kMaxXmpItems);
}

std::string iptcTooLarge(Bytes record) {
  return tooLarge(iptcDatasets(record), "datasets", record.size(), kMaxIptcDatasets);
}

std::string photoshopIptcTooLarge(Bytes resources) {
  // exiv2 joins the IPTC resources into one record.
  std::vector<unsigned char> record;
  const Exiv2::byte* at = resources.data();
  const Exiv2::byte* end = at + resources.size();
  const Exiv2::byte* found = nullptr;
  std::uint32_t header = 0, size = 0;
  while (at < end && Exiv2::Photoshop::locateIptcIrb(at, static_cast<long>(end - at), &found, &header, &size) == 0) {
    record.insert(record.end(), found + header, found + header + size);
    at = found + header + size + (size & 1);
  }
  return iptcTooLarge(record);
}

std::string exifTooLarge(Bytes tiff, bool wholeFile) {
  ExifWalk walk(tiff);
  if (!walk.walk()) return {};
  if (std::string why = tooLarge(walk.items, "items", tiff.size(), kMaxExifItems, wholeFile); !why.empty()) return why;
  if (walk.values > 2 * tiff.size() + kTiffValueSlack)
    return "is too large to be read (its tags read " + sizeText(walk.values) + " from " + sizeText(tiff.size()) +
           ", a value many times over) and is not kept";
  return {};
}

TiffFirstDirectory tiffFirstDirectory(Bytes tiff) {
  TiffFirstDirectory d;
  if (tiff.size() < 8 || (tiff[0] != 'I' && tiff[0] != 'M') || tiff[1] != tiff[0]) return d;
  const bool little = tiff[0] == 'I';
  const auto number = [&](std::size_t at, int bytes) {
    return static_cast<std::uint32_t>(tiffNumber(tiff, little, at, bytes));
  };
  const std::size_t at = number(4, 4);
  if (number(2, 2) != 42 || at > tiff.size() - 2) return d;
  const std::uint32_t n = number(at, 2);
  for (std::uint32_t i = 0; i < n && tiff.size() - at - 2 >= 12 * (i + 1); ++i) {
    const std::size_t e = at + 2 + 12 * i;
    const std::uint32_t type = number(e + 2, 2);
    const std::uint64_t size = std::uint64_t{number(e + 4, 4)} * typeSize(type);
    const std::size_t valueAt = size <= 4 ? e + 8 : number(e + 8, 4);
    const bool held = valueAt <= tiff.size() && size <= tiff.size() - valueAt;
    d.entries.push_back({static_cast<std::uint16_t>(number(e, 2)), e, held ? tiff.subspan(valueAt, size) : Bytes()});
  }
  if (tiff.size() - at - 2 >= 12 * std::size_t{n} + 4) d.next = at + 2 + 12 * std::size_t{n};
  return d;
}

}  // namespace host
