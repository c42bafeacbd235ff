// The photograph's own metadata (EXIF, XMP, IPTC) carried from the input file to the result,
// so that a camera's orientation, date and settings survive the filter.
#pragma once

#include <string>

namespace host {

// Copies the EXIF, XMP and IPTC of the file at `from` into the file at `to` (already written,
// of any format readImageFile reads), with the image size fields set to width x height. The
// orientation tag is kept as it is: the pixels are written as they were read. Tags that
// describe the source file's own layout (strips, sample format, embedded profile) are left to
// the result's own. Returns an empty text on success or when the input has no metadata, else
// what went wrong; the file at `to` is then left as it was written.
std::string copyMetadata(const std::string& from, const std::string& to, int width, int height);

}  // namespace host
