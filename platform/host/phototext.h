// The text a photograph holds beside its EXIF: a PNG's text chunks (tEXt, zTXt, iTXt) and a
// JPEG's comments (COM segments). They are read from the photograph's bytes as they stand and
// written into the result's own places; exiv2 is given only the chunks it reads itself.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "host/warning.h"

namespace host {

// One text chunk of a PNG, kept whole as the file holds it: a PNG result carries it as it was.
struct PngTextChunk {
  std::string type;                  // "tEXt", "zTXt" or "iTXt"
  std::string key;                   // its keyword
  std::vector<unsigned char> bytes;  // the whole chunk: length, type, data and checksum
};

// The most text inflated from one photograph's compressed chunks, all of them together: a chunk
// of a few kilobytes can inflate to gigabytes, and a photograph can hold many.
inline constexpr std::size_t kMaxInflatedText = std::size_t{64} << 20;

// The most text a result takes from the photograph's comments and text chunks into its comments
// and text tags: a thousand times a long caption, which a JPEG holds in 65 comment segments.
// Past it, text inflated from a few kilobytes would outweigh the pixels of the result.
inline constexpr std::size_t kMaxResultText = std::size_t{4} << 20;

// How reading a text came out: whole, or not, and why.
enum class TextRead { whole, damaged, pastBudget, pastRoom };

// Why a text that did not come out whole is not kept, in the warning's words; `budgetBefore` is
// what was left of the photograph's budget of compressed text before it was tried.
std::string whyTextNotRead(TextRead read, std::size_t budgetBefore);

struct PngText {
  std::vector<PngTextChunk> chunks;  // the text chunks exiv2 does not read itself, in file order
  // The header chunk, the eXIf chunk and the text chunks that hold EXIF, XMP and IPTC (inflated:
  // exiv2 refuses a compressed chunk that inflates past 128 KB, and then every tag with it), as
  // a PNG of no pixels for exiv2 to read.
  std::vector<unsigned char> forExiv2;
  WarningParts warning;                   // each chunk that could not be read, damaged ones among them
  std::size_t budget = kMaxInflatedText;  // what is left to inflate of the photograph's compressed text
};

// Reads the chunks of a PNG file's bytes, as far as the bytes held go. A text chunk whose
// checksum, keyword or compression method is wrong is left out and named in the warning, as is
// an eXIf chunk whose checksum is wrong. The budget of compressed text is spent on the EXIF's
// chunks first, then the IPTC's and the XMP's.
PngText readPngText(std::span<const unsigned char> png);

// The blocks exiv2 reads, each as a file of its own, so that a damaged one costs nothing else: a
// JPEG's EXIF, XMP and Photoshop resources (where its IPTC lies) segments, each between the
// JPEG's start and end markers, or a PNG's eXIf chunk and metadata text chunks (of the PNG that
// readPngText makes for exiv2), each between its header chunk and an end chunk.
struct MetadataBlock {
  const char* kind;  // "EXIF", "XMP" or "IPTC"
  std::vector<unsigned char> file;
  std::string xmpPacket;  // an XMP block's packet, where it is held as text
};
std::vector<MetadataBlock> metadataBlocksApart(std::span<const unsigned char> file);

// A chunk's text as UTF-8 (a tEXt or zTXt chunk holds Latin-1), of at most `room` bytes;
// inflating it spends `budget` by what it inflated, whether it came out whole or not, and a
// compressed text is not tried once the budget is spent.
TextRead pngChunkText(const PngTextChunk& chunk, std::size_t& budget, std::size_t room, std::string& text);

// A text chunk holding `text` (UTF-8) under `key`: tEXt where the text is ASCII, else iTXt.
std::vector<unsigned char> pngTextChunk(const std::string& key, const std::string& text);

// The payloads of a JPEG file's COM segments, in file order: those between a progressive JPEG's
// scans and after its coded data too.
std::vector<std::string> readJpegComments(std::span<const unsigned char> jpeg);

// A comment's text as UTF-8, up to a zero byte (text has none): a JPEG comment names no encoding,
// and one that is not UTF-8 is taken as Latin-1, as most older writers meant it.
std::string commentAsUtf8(const std::string& comment);
// The bytes of a comment past its first zero byte but zeros: what its text leaves out.
std::size_t commentPastZero(const std::string& comment);

// COM segments holding `text`: a segment holds at most 65533 bytes, a longer text takes several,
// an empty one a segment of its own.
std::vector<unsigned char> jpegCommentSegments(const std::string& text);

// Where chunks may be added to a PNG before its image data (the first IDAT chunk), and where
// segments may be added to a JPEG after its application segments (before its tables); 0 when
// the file has no such place.
std::size_t pngPlaceBeforeImageData(std::span<const unsigned char> png);
std::size_t jpegPlaceAfterApplicationSegments(std::span<const unsigned char> jpeg);

// Whether a PNG holds a chunk of this type before its image data.
bool pngHoldsChunk(std::span<const unsigned char> png, const char* type);

}  // namespace host
