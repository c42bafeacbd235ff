/*
 * Sorts the text and metadata of PNG and JPEG files and builds the chunks and segments that carry
 * them. One walk of a PNG gathers the chunks exiv2 reads into a small PNG of their own, once
 * checked for damage and size, and keeps other text chunks byte for byte, to be unpacked later.
 * Inflating spends a budget passed by reference, so the order in which texts are inflated decides
 * which are lost when it runs out. splitText must succeed before a chunk's flag or method is
 * looked at, since later steps index the chunk by its keyword's length.
 */
#include "host/phototext.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/blockwalk.h"
#include "host/fileblocks.h"
#include "host/inflate.h"
#include "host/metadatacost.h"

namespace host {

namespace {

using Bytes = std::span<const unsigned char>;

void appendBigEndian32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

bool isType(const PngChunk& chunk, const char* type) { return std::memcmp(chunk.type, type, 4) == 0; }

// A chunk is its data's length, a four-letter type, the data and a CRC, so 12 bytes more than the
// data. The length counts the data alone, while the CRC covers type and data, which is why it
// starts 4 bytes in and must be computed last.
std::vector<unsigned char> makeChunk(const char* type, const std::string& data) {
  std::vector<unsigned char> chunk;
  chunk.reserve(12 + data.size());
  appendBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  uLong crc = crc32(0, nullptr, 0);
  // crc32 takes at most 4 GiB a call; a chunk holds less than 2 GiB.
  crc = crc32(crc, chunk.data() + 4, static_cast<uInt>(4 + data.size()));
  appendBigEndian32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

// A Latin-1 byte is its own code point, so one from 0x80 on takes two bytes in UTF-8: 0xE9 becomes
// 0xC3 0xA9. The result can be twice as long as the input, which callers with a limit have to
// measure afterwards.
std::string latin1ToUtf8(Bytes text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The parts of a text chunk's data: its keyword, then (iTXt) its flags, language and translated
// keyword, then its text, compressed or not.
struct TextFields {
  std::string key;
  bool compressed = false;
  Bytes head;  // everything before the text
  Bytes text;
};

// Finds the fields by their closing zeros and returns false where one is missing or the keyword is
// empty. The keyword is copied, but head and text are views into the chunk's bytes, which must
// outlive them. On success the flag and method bytes are known to lie within the data.
bool splitText(const PngChunk& chunk, TextFields& f) {
  const Bytes d = chunk.data;
  const auto zero = [&](std::size_t from) {
    // Gives d.size() where no zero follows; clamping the start lets a search begin past the end
    // without an invalid iterator.
    const auto end = std::find(d.begin() + static_cast<std::ptrdiff_t>(std::min(from, d.size())), d.end(), 0);
    return static_cast<std::size_t>(end - d.begin());
  };
  const std::size_t keyEnd = zero(0);
  if (keyEnd == 0 || keyEnd >= d.size()) return false;
  f.key.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(keyEnd));
  std::size_t textAt = keyEnd + 1;
  if (isType(chunk, "zTXt")) {
    f.compressed = true;
    // A zTXt chunk that ends right after its keyword's zero puts textAt one past the data, and the
    // check below turns it away.
    textAt += 1;  // the compression method
  } else if (isType(chunk, "iTXt")) {
    // The flag and the method, at keyEnd + 1 and keyEnd + 2, must both exist before they are read.
    if (d.size() < keyEnd + 3) return false;
    f.compressed = d[keyEnd + 1] != 0;
    const std::size_t languageEnd = zero(keyEnd + 3);
    // If the language has no closing zero, this search starts past the end and gives d.size() too,
    // so the one test below catches either missing zero. With a one-letter keyword and both fields
    // empty, the zeros lie at 1, 4 and 5 and the text starts at 6.
    const std::size_t translatedEnd = zero(languageEnd + 1);
    if (translatedEnd >= d.size()) return false;
    textAt = translatedEnd + 1;
  }
  if (textAt > d.size()) return false;
  f.head = d.first(textAt);
  f.text = d.subspan(textAt);
  return true;
}

bool isTextChunk(const PngChunk& chunk) {
  return isType(chunk, "tEXt") || isType(chunk, "zTXt") || isType(chunk, "iTXt");
}

// Why a text chunk is damaged; empty for one that is not. A keyword is 1 to 79 printable Latin-1
// characters; zlib (method 0) is the one compression PNG defines, and an iTXt's flag is 0 or 1.
std::string textChunkProblem(const PngChunk& chunk, const TextFields& f) {
  // Needs fields that splitText filled with success, since the indexes below are not checked
  // against the data's size. The first problem found is the one reported.
  if (!pngChunkChecksumHolds(chunk.whole)) return "its checksum is wrong";
  if (f.key.size() > 79) return "its keyword is longer than 79 bytes";
  for (const char c : f.key)
    if (const auto u = static_cast<unsigned char>(c); u < 0x20 || (u > 0x7E && u < 0xA1))
      return "its keyword holds a character no keyword may";
  // An iTXt chunk has its flag between the keyword's zero and the method, so its method lies one
  // byte further on than a zTXt chunk's. For tEXt the position is computed but not used.
  const std::size_t methodAt = f.key.size() + (isType(chunk, "iTXt") ? 2 : 1);
  if (isType(chunk, "iTXt") && chunk.data[f.key.size() + 1] > 1) return "its compression flag is neither 0 nor 1";
  if ((isType(chunk, "zTXt") || f.compressed) && chunk.data[methodAt] != 0)
    return "its compression method " + std::to_string(chunk.data[methodAt]) + " is none PNG defines";
  return {};
}

// The text chunks exiv2 reads itself, by keyword, with what they hold.
const char* exiv2TextKind(const std::string& key) {
  // Keywords must match exactly. A null result makes readPngText keep the chunk as ordinary text
  // instead of handing it to exiv2.
  if (key == "Raw profile type exif" || key == "Raw profile type APP1") return "EXIF";
  if (key == "Raw profile type iptc") return "IPTC";
  if (key == "Raw profile type xmp" || key == "XML:com.adobe.xmp") return "XMP";
  return nullptr;
}

// Inflates a compressed text within what is left of the photograph's budget and the room the
// text has, spending the budget by what was inflated.
TextRead inflateText(Bytes compressed, std::size_t& budget, std::size_t room, std::string& text) {
  // With a budget of 10 and room for 4, the limit is 4 and running over it is pastRoom; where the
  // two are equal, the budget is the one blamed.
  if (budget == 0) return TextRead::pastBudget;
  const bool roomBounds = room < budget;
  const std::size_t limit = roomBounds ? room : budget;
  const bool whole = inflateBounded(compressed, limit, text);
  // The budget is spent on failed reads as well, so many damaged texts cannot each cost the full
  // amount. The text may be longer than the budget, and the min keeps the unsigned subtraction
  // from wrapping.
  budget -= std::min(budget, text.size());
  if (whole) return TextRead::whole;
  // A failed read that stayed within the limit means bad data; a text longer than the limit means
  // it was cut off there.
  if (text.size() <= limit) return TextRead::damaged;
  return roomBounds ? TextRead::pastRoom : TextRead::pastBudget;
}

// The bytes of an ImageMagick raw profile ("\nkind\n  length\nhex digits..."), as far as its
// digits go.
std::vector<unsigned char> rawProfileBytes(std::string_view text) {
  // The search starts at 1 to pass over the newline that opens the profile and find the one after
  // its kind. For "\nexif\n  2\n4142" the length read is 2 and the bytes are 0x41 and 0x42.
  std::size_t at = text.find('\n', text.empty() ? 0 : 1);
  if (at == std::string_view::npos) return {};
  while (++at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) {
  }
  std::size_t length = 0;
  // Capping the length at the text's size after each digit keeps a long run of digits from
  // overflowing, and loses nothing, as two digits of text are needed for each byte.
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
    length = std::min(length * 10 + static_cast<std::size_t>(text[at] - '0'), text.size());
  std::vector<unsigned char> bytes;
  // Reserves by the smaller of the stated length and what the text could hold, so a false length
  // cannot claim memory.
  bytes.reserve(std::min(length, text.size() / 2));
  int high = -1;
  for (; at < text.size() && bytes.size() < length; ++at) {
    const char c = text[at];
    // Newlines and other characters outside 0-9 and a-f are skipped, even between the two digits
    // of a byte. A last digit without a partner is dropped.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<unsigned char>(high << 4 | digit));
      high = -1;
    }
  }
  return bytes;
}

// Why exiv2 is not given a text chunk's metadata, `text` being what it holds: empty where it is.
std::string metadataTooLarge(const char* kind, const std::string& key, std::string_view text) {
  // A raw profile is decoded from hex first, so the limits apply to the block itself and not to
  // its text form. The decoded bytes must live as long as the view taken of them below.
  const bool raw = key.rfind("Raw profile type ", 0) == 0;
  const std::vector<unsigned char> bytes = raw ? rawProfileBytes(text) : std::vector<unsigned char>();
  const std::string_view data =
      raw ? std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) : text;
  if (std::strcmp(kind, "XMP") == 0) return xmpTooLarge(data);
  const Bytes block(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (std::strcmp(kind, "IPTC") == 0) return iptcTooLarge(block);
  // exiv2 reads the EXIF from its header on.
  const std::size_t header = data.find(std::string_view("Exif\0\0", 6));
  return header == std::string_view::npos ? std::string() : exifTooLarge(block.subspan(header + 6));
}

// The chunk as exiv2 reads it without inflating: a zTXt chunk as tEXt, an iTXt chunk with its
// text uncompressed. `why` follows the block's name where it is not given to exiv2.
bool uncompressedForExiv2(const PngChunk& chunk, const TextFields& f, const char* kind, std::size_t& budget,
                          std::vector<unsigned char>& out, std::string& why) {
  // An uncompressed chunk is passed on whole, its own checksum included. When false is returned,
  // `out` has not been touched.
  if (!f.compressed) {
    why = metadataTooLarge(kind, f.key, std::string_view(reinterpret_cast<const char*>(f.text.data()), f.text.size()));
    if (!why.empty()) return false;
    out.insert(out.end(), chunk.whole.begin(), chunk.whole.end());
    return true;
  }
  std::string text;
  // Saved because inflateText spends the budget, and the warning must tell what was left
  // beforehand. Passing it as the room too means the room never binds, so pastRoom cannot come
  // back here.
  const std::size_t before = budget;
  if (const TextRead read = inflateText(f.text, budget, before, text); read != TextRead::whole) {
    why = "is not kept: " + whyTextNotRead(read, before);
    return false;
  }
  why = metadataTooLarge(kind, f.key, text);
  if (!why.empty()) return false;
  std::string data(f.head.begin(), f.head.end());
  if (isType(chunk, "zTXt")) {
    // The head of a zTXt chunk is keyword, zero and method; without the last byte it is exactly
    // the head of a tEXt chunk.
    data.pop_back();  // the compression method
  } else {
    // The language and translated keyword in the head stay as they are; only the flag and method
    // change, to say that the text is plain. makeChunk then computes a new length and CRC.
    data[f.key.size() + 1] = 0;  // the compression flag
    data[f.key.size() + 2] = 0;  // and method
  }
  data += text;
  const std::vector<unsigned char> plain = makeChunk(isType(chunk, "zTXt") ? "tEXt" : "iTXt", data);
  out.insert(out.end(), plain.begin(), plain.end());
  return true;
}

}  // namespace

std::string whyTextNotRead(TextRead read, std::size_t budgetBefore) {
  const std::string most = std::to_string(kMaxInflatedText >> 20) + " MB";
  switch (read) {
    case TextRead::whole:
      return {};
    case TextRead::damaged:
      return "its compressed text cannot be read";
    case TextRead::pastRoom:
      return "the result's comments and text would pass " + std::to_string(kMaxResultText >> 20) +
             " MB, the most a result takes";
    case TextRead::pastBudget:
      break;
  }
  if (budgetBefore == 0) return "the photograph's compressed text is read up to " + most + " in all, spent already";
  // Adding half a unit before the shift rounds to the nearest: 1536 bytes are told as 2 KB, and
  // 1.5 MB as 2 MB. Below 1024 the exact count is given.
  const std::string left = budgetBefore >= (1 << 20) ? std::to_string((budgetBefore + (1 << 19)) >> 20) + " MB"
                           : budgetBefore >= 1024    ? std::to_string((budgetBefore + 512) >> 10) + " KB"
                                                     : std::to_string(budgetBefore) + " bytes";
  // Where nothing noticeable has been spent, both figures read the same and the shorter sentence
  // is used.
  if (left == most) return "it inflates past " + most;
  return "it inflates past the " + left + " left of the " + most + " of compressed text read from a photograph";
}

// Works in two passes: the walk checks and sorts the chunks and sets aside a slot for each
// metadata text, then the slots are filled in order of importance. Since the slots keep file
// order, the order of inflating does not change the order of chunks exiv2 sees.
PngText readPngText(Bytes png) {
  PngText result;
  const auto warn = [&result](std::string what) { result.warning.push_back(std::move(what)); };
  // The chunks exiv2 is given, in file order; those of its text are inflated afterwards.
  struct Metadata {
    PngChunk chunk;
    TextFields fields;
    const char* kind;
    // Index of this chunk's slot in `parts`, which stays empty, and so adds nothing, if the text
    // is refused.
    std::size_t part;
  };
  std::vector<std::vector<unsigned char>> parts;
  std::vector<Metadata> metadata;
  walkPngChunks(png, [&](const PngChunk& chunk) {
    if (isType(chunk, "eXIf") && !pngChunkChecksumHolds(chunk.whole)) {
      warn("the EXIF is damaged and is not kept (its eXIf chunk's checksum is wrong)");
      return true;
    }
    if (const std::string why = isType(chunk, "eXIf") ? exifTooLarge(chunk.data) : std::string(); !why.empty()) {
      warn("the EXIF of the PNG chunk eXIf " + why);
      return true;
    }
    // The header and end chunks frame the small PNG; image data and other chunks are left out of
    // it.
    if (isType(chunk, "IHDR") || isType(chunk, "eXIf") || isType(chunk, "IEND")) {
      parts.emplace_back(chunk.whole.begin(), chunk.whole.end());
      return true;
    }
    if (!isTextChunk(chunk)) return true;
    TextFields f;
    const std::string type(reinterpret_cast<const char*>(chunk.type), 4);
    if (!splitText(chunk, f)) {
      warn("a PNG " + type + " chunk is damaged and is not kept (its keyword or text is missing)");
      return true;
    }
    // Runs before the keyword is matched to a kind, so a damaged metadata text is refused just as
    // a damaged comment is.
    if (const std::string problem = textChunkProblem(chunk, f); !problem.empty()) {
      warn("the PNG text \"" + printableLatin1(f.key) + "\" is damaged and is not kept (" + problem + ")");
      return true;
    }
    if (const char* kind = exiv2TextKind(f.key)) {
      // parts.size() is read before the empty slot is added, and so is that slot's index.
      metadata.push_back({chunk, f, kind, parts.size()});
      parts.emplace_back();
      return true;
    }
    result.chunks.push_back({type, f.key, std::vector<unsigned char>(chunk.whole.begin(), chunk.whole.end())});
    return true;
  });
  // The budget goes first to the EXIF, which holds the orientation, then to the IPTC and the
  // XMP: a large XMP then costs neither.
  for (const char* kind : {"EXIF", "IPTC", "XMP"})
    for (const Metadata& m : metadata) {
      // Chunks of the same kind are taken in file order, all drawing on result.budget, so an
      // earlier one can leave too little for a later one.
      std::string why;
      if (std::strcmp(m.kind, kind) == 0 &&
          !uncompressedForExiv2(m.chunk, m.fields, kind, result.budget, parts[m.part], why))
        warn("the " + std::string(kind) + " of the text chunk \"" + m.fields.key + "\" " + why);
    }
  if (!parts.empty()) result.forExiv2.assign(kPngSignature, kPngSignature + 8);
  for (const std::vector<unsigned char>& part : parts)
    result.forExiv2.insert(result.forExiv2.end(), part.begin(), part.end());
  return result;
}

// Unpacks a chunk kept by readPngText into UTF-8. `text` is to be used only when the result is
// whole: the last check can return pastRoom after it was assigned.
TextRead pngChunkText(const PngTextChunk& chunk, std::size_t& budget, std::size_t room, std::string& text) {
  // 12 bytes are the length, type and CRC, the least a chunk can be; the subtractions below would
  // wrap on fewer.
  if (chunk.bytes.size() < 12) return TextRead::damaged;
  const Bytes whole(chunk.bytes);
  const PngChunk c{0, static_cast<std::uint32_t>(whole.size() - 12), whole.data() + 4,
                   whole.subspan(8, whole.size() - 12), whole};
  TextFields f;
  if (!splitText(c, f)) return TextRead::damaged;
  std::string raw;
  if (f.compressed) {
    if (const TextRead read = inflateText(f.text, budget, room, raw); read != TextRead::whole) return read;
  } else {
    if (f.text.size() > room) return TextRead::pastRoom;
    raw.assign(f.text.begin(), f.text.end());
  }
  text = isType(c, "iTXt") ? raw : latin1ToUtf8(Bytes(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  // The room is tested again because the conversion can lengthen the text: 40,000 accented Latin-1
  // characters become 80,000 bytes. An iTXt text is UTF-8 already and is taken unchanged.
  return text.size() > room ? TextRead::pastRoom : TextRead::whole;
}

// Wraps each metadata block in a minimal JPEG or PNG of its own, so that each can be read without
// the others.
std::vector<MetadataBlock> metadataBlocksApart(Bytes file) {
  std::vector<MetadataBlock> blocks;
  // The lengths passed in count the zeros that end each signature, the literal's own final zero
  // among them, so memcmp is used and not a string comparison.
  const auto startsWith = [](Bytes payload, const char* text, std::size_t length) {
    return payload.size() >= length && std::memcmp(payload.data(), text, length) == 0;
  };
  walkJpegSegments(file, [&](std::size_t at, unsigned char marker, Bytes payload) {
    const char* kind = marker == 0xE1 && startsWith(payload, "Exif\0", 6)                          ? "EXIF"
                       : marker == 0xE1 && startsWith(payload, "http://ns.adobe.com/xap/1.0/", 29) ? "XMP"
                       : marker == 0xED && startsWith(payload, "Photoshop 3.0", 14)                ? "IPTC"
                                                                                                   : nullptr;
    if (kind) {
      std::vector<unsigned char> jpeg{0xFF, 0xD8};
      // The 4 bytes before the payload are the two of the marker and the two of the segment's
      // length.
      const Bytes segment = file.subspan(at, 4 + payload.size());
      jpeg.insert(jpeg.end(), segment.begin(), segment.end());
      jpeg.insert(jpeg.end(), {0xFF, 0xD9});
      const Bytes packet = std::strcmp(kind, "XMP") == 0 ? payload.subspan(29) : Bytes();
      blocks.push_back({kind, std::move(jpeg), std::string(packet.begin(), packet.end())});
    }
    return true;
  });
  // Filled when the walk meets IHDR, which a PNG has first, and copied into each small PNG made
  // after it.
  Bytes header;
  walkPngChunks(file, [&](const PngChunk& chunk) {
    TextFields f;
    const char* kind = nullptr;
    if (isType(chunk, "eXIf"))  // a damaged one is named by readPngText and read by no one
      kind = pngChunkChecksumHolds(chunk.whole) ? "EXIF" : nullptr;
    else if (isTextChunk(chunk) && splitText(chunk, f))
      kind = exiv2TextKind(f.key);
    if (isType(chunk, "IHDR")) header = chunk.whole;
    if (kind) {
      // An IEND chunk has no data, so its bytes, checksum included, are the same in every PNG.
      static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
      std::vector<unsigned char> png(kPngSignature, kPngSignature + 8);
      png.insert(png.end(), header.begin(), header.end());
      png.insert(png.end(), chunk.whole.begin(), chunk.whole.end());
      png.insert(png.end(), kEnd, kEnd + 12);
      // Only plain XMP text is handed back as a packet; for a compressed one the string stays
      // empty, and the block is still listed.
      const bool packet = f.key == "XML:com.adobe.xmp" && !f.compressed;
      blocks.push_back({kind, std::move(png), packet ? std::string(f.text.begin(), f.text.end()) : std::string()});
    }
    return true;
  });
  return blocks;
}

// Chooses the simpler tEXt when the text is pure ASCII, which reads the same in Latin-1 and UTF-8,
// and iTXt otherwise, whose text is UTF-8. The text is cut at its first zero, which neither chunk
// type may hold. The keyword is used as given, unchecked.
std::vector<unsigned char> pngTextChunk(const std::string& key, const std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return c != 0 && (c & 0x80) == 0; });
  std::string data = key;
  data += '\0';
  if (!ascii) data.append(4, '\0');  // no compression, method 0, no language, no translated keyword
  data.append(text.begin(), std::find(text.begin(), text.end(), '\0'));
  return makeChunk(ascii ? "tEXt" : "iTXt", data);
}

// Takes the comment up to its first zero and keeps it if its bytes follow the UTF-8 pattern. One
// sequence that does not makes the whole text be read as Latin-1: a lone 0xE9 at the end asks for
// two more bytes, fails, and becomes 0xC3 0xA9.
std::string commentAsUtf8(const std::string& comment) {
  const std::string text = comment.substr(0, comment.find('\0'));
  bool utf8 = true;
  for (std::size_t i = 0; i < text.size() && utf8;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence's length; 0 marks a byte that cannot start one,
    // such as a stray continuation byte.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Must come before the loop below, which reads up to n - 1 bytes ahead.
    utf8 = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; utf8 && k < n; ++k) utf8 = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    i += n;
  }
  return utf8 ? text : latin1ToUtf8(Bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Counts the bytes after the first zero up to the last that is not zero, so zeros that merely pad
// the end count for nothing: "ab\0cd\0" gives 4 - 2 = 2.
std::size_t commentPastZero(const std::string& comment) {
  const std::size_t zero = comment.find('\0');
  if (zero == std::string::npos) return 0;
  const std::size_t last = comment.find_last_not_of('\0');
  return last == std::string::npos || last < zero ? 0 : last - zero;
}

std::vector<std::string> readJpegComments(Bytes jpeg) {
  std::vector<std::string> comments;
  walkJpegSegments(
      jpeg,
      [&](std::size_t, unsigned char marker, Bytes payload) {
        // The payload is kept raw, zeros included, which lets commentAsUtf8 and commentPastZero
        // judge it afterwards.
        if (marker == 0xFE) comments.emplace_back(payload.begin(), payload.end());
        return true;
      },
      true);
  return comments;
}

std::vector<unsigned char> jpegCommentSegments(const std::string& text) {
  // A segment's two-byte length counts itself, so 65535 - 2 bytes are left for text. A comment of
  // 70,000 bytes becomes segments of 65,533 and 4,467, with the lengths 65,535 and 4,469.
  constexpr std::size_t kMostPerSegment = 65533;
  std::vector<unsigned char> out;
  // An empty comment is a segment too.
  for (std::size_t at = 0; at == 0 || at < text.size(); at += kMostPerSegment) {
    const std::size_t n = std::min(kMostPerSegment, text.size() - at);
    const std::size_t length = n + 2;
    out.insert(out.end(), {0xFF, 0xFE, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
               text.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

// Gives the offset of the first IDAT chunk, or 0 where there is none; 0 is free for this since the
// signature stands there. The walk ends once a place is found, so later IDAT chunks do not move
// it.
std::size_t pngPlaceBeforeImageData(Bytes png) {
  std::size_t place = 0;
  walkPngChunks(png, [&](const PngChunk& chunk) {
    if (isType(chunk, "IDAT")) place = chunk.at;
    return place == 0;
  });
  return place;
}

// Looks no further than the first IDAT, so a chunk that stands after the image data is not found.
// The walk has to stop at a match, as `held` is set anew for each chunk.
bool pngHoldsChunk(Bytes png, const char* type) {
  bool held = false;
  walkPngChunks(png, [&](const PngChunk& chunk) {
    held = isType(chunk, type);
    return !held && !isType(chunk, "IDAT");
  });
  return held;
}

// Starts just after the two-byte start marker, or at 0 where the bytes are not a JPEG, and moves
// past each application segment until another kind comes. A segment at 2 with a 14-byte payload
// puts the place at 2 + 4 + 14 = 20.
std::size_t jpegPlaceAfterApplicationSegments(Bytes jpeg) {
  std::size_t place = jpeg.size() >= 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 ? 2 : 0;
  walkJpegSegments(jpeg, [&](std::size_t at, unsigned char marker, Bytes payload) {
    if (marker < 0xE0 || marker > 0xEF) return false;
    place = at + 4 + payload.size();
    return true;
  });
  return place;
}

}  // namespace host
