// A BigTIFF's metadata, which exiv2 cannot read (it reads classic TIFF alone): each directory
// entry's values are taken from the file's bytes as exiv2 takes a classic TIFF's, and put where
// exiv2 puts them, so that they are carried the same way, exactly as the file holds them.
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

// The metadata of a BigTIFF's first directory; nothing for another file (libtiff checks that it
// reads). The tags that describe the file's own layout (strips, samples, codec, profile) are not
// read, as a classic TIFF's are left behind; every other tag of the first, EXIF and GPS
// directories is read or named.
std::optional<TiffDirectoryMetadata> readBigTiffMetadata(std::span<const unsigned char> file);

}  // namespace host
