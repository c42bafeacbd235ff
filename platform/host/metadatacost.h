// What reading a photograph's metadata block costs grows with the items it holds (XMP
// properties, IPTC datasets, EXIF tags and the bytes each of them copies), not with its bytes:
// a packet of a few kilobytes, or one inflated from them, can hold millions of items, which
// exiv2 takes gigabytes and minutes to read and as much again to write. Each block is counted
// here first, in one pass over its bytes, and one past what the host reads is named and left
// unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The most of one block the host reads. A camera's XMP holds a few hundred properties in tens
// of kilobytes, an edited photograph's a few thousand, an editor's document history included;
// an IPTC record a few dozen datasets, a few hundred keywords at most, in a few kilobytes; an
// EXIF a few hundred tags, and its maker's arrays, read as a tag for each element, a few
// thousand more: an EXIF that fits a JPEG's 64 KB holds fewer than 70,000 even were it all one
// array of bytes. exiv2 builds some 17 bytes for each byte of an XMP and a kilobyte or more for
// each item, once to read and again to write: at these caps a block costs it under 100 MB and
// about a second.
inline constexpr std::size_t kMaxXmpItems = 50000;                   // elements and attributes
inline constexpr std::size_t kMaxIptcDatasets = 10000;               // datasets
inline constexpr std::size_t kMaxExifItems = 70000;                  // tags, and the bytes of a maker's tags
inline constexpr std::size_t kMaxBlockBytes = std::size_t{4} << 20;  // of an XMP, an IPTC record, an EXIF apart
// An EXIF's tags read no more bytes than twice its block (a maker note's bytes are read once as
// the tag and once as the tags it holds) and kTiffValueSlack: each tag copies its value, and tags
// may share one value many times over. A TIFF's EXIF is the file itself, whose tags' values (a
// profile, an editor's resources) the file holds once: it has no cap of bytes of its own.

// Empty where the host reads the block; else why it does not, in the warning's words, to follow
// the block's name: "is too large to be read (300009 items in 5274 KB; the host reads 50000 and
// 4096 KB at most) and is not kept".
std::string xmpTooLarge(std::string_view packet);
// An IPTC record: its datasets, as exiv2 reads them.
std::string iptcTooLarge(std::span<const unsigned char> record);
// Photoshop's image resources (a JPEG's APP13 payloads after their headers, joined; a TIFF's
// ImageResources tag), whose IPTC resources exiv2 reads as one record.
std::string photoshopIptcTooLarge(std::span<const unsigned char> resources);
// An EXIF: a TIFF header and the directories it leads to, as exiv2 reads them (its maker note's
// included); `wholeFile` where it is a TIFF's own file.
std::string exifTooLarge(std::span<const unsigned char> tiff, bool wholeFile = false);

// A classic TIFF's first directory: its entries and where each value lies, as far as the bytes
// hold them, and where the offset of the directory after it lies (0: nowhere).
struct TiffEntry {
  std::uint16_t tag;
  std::size_t at;                        // where the entry lies
  std::span<const unsigned char> value;  // empty where it lies past the bytes
};
struct TiffFirstDirectory {
  std::vector<TiffEntry> entries;
  std::size_t next = 0;
};
TiffFirstDirectory tiffFirstDirectory(std::span<const unsigned char> tiff);

}  // namespace host
