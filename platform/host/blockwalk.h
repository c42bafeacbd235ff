// The walks over a PNG's chunks and a JPEG's segments that the readers of a photograph's blocks
// share, so that each reader stops where the others do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace host {

inline constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

inline std::uint32_t bigEndian32(const unsigned char* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// A chunk as the file holds it.
struct PngChunk {
  std::size_t at;  // where its length field begins
  std::uint32_t length;
  const unsigned char* type;
  std::span<const unsigned char> data;
  std::span<const unsigned char> whole;
};

// Visits a PNG's chunks from the signature, in file order, while `visit` returns true; the walk
// ends after IEND or where a chunk would reach past the bytes held.
template <class Visit>
void walkPngChunks(std::span<const unsigned char> png, Visit visit) {
  if (png.size() < 8 || std::memcmp(png.data(), kPngSignature, 8) != 0) return;
  for (std::size_t at = 8; png.size() - at >= 12;) {
    const std::uint32_t length = bigEndian32(png.data() + at);
    if (length > png.size() - at - 12) return;
    const PngChunk chunk{at, length, png.data() + at + 4, png.subspan(at + 8, length), png.subspan(at, 12 + length)};
    if (!visit(chunk) || std::memcmp(chunk.type, "IEND", 4) == 0) return;
    at += 12 + std::size_t{length};
  }
}

// Where the coded data of a scan that begins at `at` ends: at the first marker that is neither a
// stuffed zero byte nor a restart (fill bytes before it passed over); the end of the bytes held
// where none follows.
inline std::size_t pastCodedData(std::span<const unsigned char> jpeg, std::size_t at) {
  while (at < jpeg.size()) {
    const void* mark = std::memchr(jpeg.data() + at, 0xFF, jpeg.size() - at);
    if (!mark) break;
    at = static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - jpeg.data());
    if (at + 1 >= jpeg.size()) break;
    const unsigned char next = jpeg[at + 1];
    if (next == 0xFF) {
      ++at;
    } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;
    } else {
      return at;
    }
  }
  return jpeg.size();
}

// Visits a JPEG's marker segments as (where the marker is, the marker, the payload) while
// `visit` returns true. Fill bytes and the segments without a length (RSTn, TEM) are passed
// over; the walk ends at the coded data (SOS), at EOI, at bytes that are no marker, or where a
// segment would reach past the bytes held. With `pastScans` it goes on past the coded data to
// EOI: each scan's header (SOS) is visited, and a progressive JPEG's segments between its scans
// with it.
template <class Visit>
void walkJpegSegments(std::span<const unsigned char> jpeg, Visit visit, bool pastScans = false) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return;
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    if (jpeg[at] != 0xFF) return;
    const unsigned char marker = jpeg[at + 1];
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9 || (marker == 0xDA && !pastScans)) return;  // the end, or the start of the coded data
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || length > jpeg.size() - at - 2) return;
    if (!visit(at, marker, jpeg.subspan(at + 4, length - 2))) return;
    at += 2 + length;
    if (marker == 0xDA) at = pastCodedData(jpeg, at);
  }
}

}  // namespace host
