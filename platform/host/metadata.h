// The photograph's own metadata (EXIF, XMP, IPTC) carried from the input file to the result,
// so that a camera's orientation, date and settings survive the filter.
#pragma once

#include <string>

namespace host {

struct MetadataCopy {
  bool written = false;  // `to` holds the tagged result
  std::string warning;   // why not, when the source had metadata to carry
};

// Writes to `to` (an empty file) the image file read from `image` (of any format
// readImageFile reads) with the EXIF, XMP and IPTC of the file read from `from`, the image size
// fields set to width x height. The orientation tag is kept as it is: the pixels are written
// as they were read. Tags that describe the source file's own layout (strips, sample format,
// embedded profile) and its other images (further pages, thumbnail) are left out: the result
// holds one image, with its own layout. Nothing is written when the source has no metadata or
// it cannot be carried; `warning` then says why for the latter. Every file is reached only
// through its descriptor.
MetadataCopy copyMetadata(int from, int image, int to, int width, int height);

}  // namespace host
