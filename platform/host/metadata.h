// The photograph's own metadata (EXIF, XMP, IPTC, text and comments) carried from the input
// file to the result, so that a camera's orientation, date and settings, and a photographer's
// copyright notice, survive the filter.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "host/imagefile.h"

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
  friend Resolution exifResolution(const SourceMetadata& source);
  friend struct MetadataCopy copyMetadata(const SourceMetadata& source, const ImageFile& written, int image, int to);
  std::unique_ptr<Data> data_;
};

// Reads the metadata of an image file's bytes (any format readImageFile reads; a BigTIFF's,
// which exiv2 cannot read, with libtiff). Metadata that cannot be read is reported when it
// would be carried. A PNG's or JPEG's EXIF, XMP and IPTC that cannot be read together are read
// block by block: a damaged one is named, the others kept.
SourceMetadata readMetadata(std::span<const unsigned char> file);

// The resolution the photograph's EXIF gives, for a photograph whose format's own place holds
// none; none held where the EXIF gives none, or gives it otherwise than EXIF defines it (a
// number of another type than RATIONAL, a unit other than none, inch and centimetre, a zero):
// copyMetadata names such a one.
Resolution exifResolution(const SourceMetadata& source);

struct MetadataCopy {
  bool written = false;  // `to` holds the tagged result
  std::string warning;   // what was not kept, and why
};

// Writes to `to` (an empty file) the image file `image` (of any format readImageFile reads,
// written from `written`) with what else the photograph held: its EXIF, XMP and IPTC, a PNG's
// text chunks and a JPEG's comments, each in the result format's own place for it.
// - The EXIF's image size fields are set to the result's. Its orientation is kept as it is: the
//   pixels are written as they were read. Tags that describe the source file's own layout
//   (strips, sample format, embedded profile) and its other images (further pages, thumbnail)
//   are left out: the result holds one image, with its own layout. An EXIF that holds no
//   resolution is given the photograph's; one that holds it otherwise than EXIF defines it
//   loses it, named.
// - A PNG result holds the EXIF twice: whole in a standard eXIf chunk, which viewers take the
//   orientation from, and in exiv2's text chunk, which older readers use and which, like a
//   JPEG's EXIF segment, holds at most 64 KB. It keeps a PNG's text chunks as they were, and a
//   JPEG's comments as Comment text.
// - A JPEG result keeps a JPEG's comments as they were, and takes a PNG's Description and
//   Comment text as comments. Its EXIF segment holds 64 KB: the largest tags are left out until
//   the rest fits, never the orientation. An XMP larger than its segment is left out.
// - A TIFF result takes a PNG's Description or Comment text, or a JPEG's comment, as its
//   ImageDescription (an empty comment is named). Its first directory holds the EXIF's own tags there (colorimetry
//   among them) where they fit its samples. Its resolution tags hold one resolution, the photograph's
//   (`written`'s): an EXIF's other resolution is named.
// - A PNG's Copyright, Author and Software text become the EXIF's Copyright, Artist and
//   Software in a JPEG or TIFF result, where the EXIF holds none of its own. A result's comments
//   and text tags take at most kMaxResultText from the photograph's comments and text.
// - A PNG result keeps a PNG's gAMA, cHRM and sRGB (sRGB only where it holds no profile); a TIFF
//   result takes cHRM as its WhitePoint and PrimaryChromaticities where the EXIF holds none.
// Whatever the result's format has no place for is named in `warning`, as are the chunks and
// segments the host carries into no result and the damaged blocks left out. Nothing is written when
// the source holds nothing to carry. `image` and `to` are reached only through their
// descriptors; `image` is the caller's own file, which nobody else may shrink, and a TIFF's
// directory may be rewritten in it.
MetadataCopy copyMetadata(const SourceMetadata& source, const ImageFile& written, int image, int to);

}  // namespace host
