// The text a photograph holds beside its EXIF: a PNG's text chunks (tEXt, zTXt, iTXt) and a
// JPEG's comments (COM segments). They are read from the photograph's bytes as they stand and
// written into the result's own places; exiv2 is given only the chunks it reads itself.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace host {

// One text chunk of a PNG, kept whole as the file holds it: a PNG result carries it as it was.
struct PngTextChunk {
  std::string type;                  // "tEXt", "zTXt" or "iTXt"
  std::string key;                   // its keyword
  std::vector<unsigned char> bytes;  // the whole chunk: length, type, data and checksum
};

// The most text inflated from one photograph's compressed chunks: a chunk of a few kilobytes can
// inflate to gigabytes.
inline constexpr std::size_t kMaxInflatedText = std::size_t{64} << 20;

struct PngText {
  std::vector<PngTextChunk> chunks;  // the text chunks exiv2 does not read itself, in file order
  // The header chunk, the eXIf chunk and the text chunks that hold EXIF, XMP and IPTC (inflated:
  // exiv2 refuses a compressed chunk that inflates past 128 KB, and then every tag with it), as
  // a PNG of no pixels for exiv2 to read.
  std::vector<unsigned char> forExiv2;
  std::string warning;  // what could not be read
};

// Reads the chunks of a PNG file's bytes, as far as the bytes held go.
PngText readPngText(std::span<const unsigned char> png);

// A chunk's text as UTF-8 (a tEXt or zTXt chunk holds Latin-1); false when it cannot be read.
bool pngChunkText(const PngTextChunk& chunk, std::string& text);

// A text chunk holding `text` (UTF-8) under `key`: tEXt where the text is ASCII, else iTXt.
std::vector<unsigned char> pngTextChunk(const std::string& key, const std::string& text);

// The payloads of a JPEG file's COM segments, in file order.
std::vector<std::string> readJpegComments(std::span<const unsigned char> jpeg);

// A comment's text as UTF-8, up to a zero byte: a JPEG comment names no encoding, and one that
// is not UTF-8 is taken as Latin-1, as most older writers meant it.
std::string commentAsUtf8(const std::string& comment);

// COM segments holding `text`: a segment holds at most 65533 bytes, a longer text takes several.
std::vector<unsigned char> jpegCommentSegments(const std::string& text);

// Where chunks may be added to a PNG before its image data (the first IDAT chunk), and where
// segments may be added to a JPEG after its application segments (before its tables); 0 when
// the file has no such place.
std::size_t pngPlaceBeforeImageData(std::span<const unsigned char> png);
std::size_t jpegPlaceAfterApplicationSegments(std::span<const unsigned char> jpeg);

// Whether a PNG holds a chunk of this type before its image data.
bool pngHoldsChunk(std::span<const unsigned char> png, const char* type);

}  // namespace host
