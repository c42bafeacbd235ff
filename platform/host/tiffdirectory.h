// A BigTIFF's metadata, read with libtiff: exiv2 reads classic TIFF alone. What the first
// directory holds is put where exiv2 puts a classic TIFF's, so that it is carried the same way.
#pragma once

#include <exiv2/exiv2.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

struct TiffDirectoryMetadata {
  Exiv2::ExifData exif;  // the first directory's tags (Exif.Image), its EXIF and GPS directories
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;  // its IPTC tag's, else that among its Photoshop resources
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  std::vector<std::string> left;  // what it holds that is not read, each with the reason
};

// The metadata of a BigTIFF's first directory; nothing for another file. The tags that describe
// the file's own layout (strips, samples, codec, profile) are not read, as a classic TIFF's are
// left behind; every other tag of the first, EXIF and GPS directories is read or named.
std::optional<TiffDirectoryMetadata> readBigTiffMetadata(std::span<const unsigned char> file);

}  // namespace host
