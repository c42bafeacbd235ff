// The photograph's own metadata (EXIF, XMP, IPTC) carried from the input file to the result,
// so that a camera's orientation, date and settings survive the filter.
#pragma once

#include <memory>
#include <span>
#include <string>

namespace host {

// The metadata of a photograph, taken from the same bytes as its pixels and held until the
// result is written: the result carries the metadata the pixels were read with, whatever
// becomes of the photograph's file meanwhile.
class SourceMetadata {
 public:
  SourceMetadata();
  SourceMetadata(SourceMetadata&&) noexcept;
  SourceMetadata& operator=(SourceMetadata&&) noexcept;
  ~SourceMetadata();

  struct Data;

 private:
  friend SourceMetadata readMetadata(std::span<const unsigned char> file);
  friend struct MetadataCopy copyMetadata(const SourceMetadata& source, int image, int to, int width, int height);
  std::unique_ptr<Data> data_;
};

// Reads the metadata of an image file's bytes (any format readImageFile reads). Metadata that
// cannot be read is reported when it would be carried.
SourceMetadata readMetadata(std::span<const unsigned char> file);

struct MetadataCopy {
  bool written = false;  // `to` holds the tagged result
  std::string warning;   // why not, when the source had metadata to carry; or what it left out
};

// Writes to `to` (an empty file) the image file read from `image` (of any format
// readImageFile reads) with the EXIF, XMP and IPTC of `source`, the image size fields set to
// width x height. The orientation tag is kept as it is: the pixels are written as they were
// read. Tags that describe the source file's own layout (strips, sample format, embedded
// profile) and its other images (further pages, thumbnail) are left out: the result holds one
// image, with its own layout. A PNG result holds the EXIF twice: whole in a standard eXIf chunk,
// which viewers take the orientation from, and in exiv2's text chunk, which older readers use
// and which, like a JPEG's EXIF segment, holds at most 64 KB. A JPEG result is written without
// the tags its EXIF segment cannot hold, and `warning` names them. Nothing is written when the
// source has no metadata or it cannot be carried; `warning` then says why for the latter. `image` and `to` are reached
// only through their descriptors; `image` is the caller's own file, which nobody else may shrink.
MetadataCopy copyMetadata(const SourceMetadata& source, int image, int to, int width, int height);

}  // namespace host
