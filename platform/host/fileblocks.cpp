#include "host/fileblocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/blockwalk.h"

namespace host {

namespace {

using Bytes = std::span<const unsigned char>;

// A list of names as a sentence: "a", "a and b", "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return list;
}

// The names of what a file holds and no result carries, each once. A crafted file can hold a
// million chunks of as many types: the first few are named, the rest counted.
class Names {
 public:
  void add(const std::string& name) {
    if (!seen_.insert(name).second) return;
    if (shown_.size() < kMostShown)
      shown_.push_back(name);
    else
      ++more_;
  }
  bool empty() const { return shown_.empty(); }
  bool several() const { return seen_.size() > 1; }
  std::string text() const {
    std::vector<std::string> names = shown_;
    if (more_ > 0) names.push_back(std::to_string(more_) + " others");
    return joinNames(names);
  }

 private:
  static constexpr std::size_t kMostShown = 16;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> shown_;
  std::size_t more_ = 0;
};

// The chunks the host carries through the pixels (IHDR, PLTE, IDAT, IEND: libpng refuses the
// file for a damaged one), and those the metadata readers check themselves (eXIf, text).
bool checkedElsewhere(const std::string& type) {
  for (const char* t : {"IHDR", "PLTE", "IDAT", "IEND", "eXIf", "tEXt", "zTXt", "iTXt"})
    if (type == t) return true;
  return false;
}

// The chunks a PNG holds once, before its image data, which libpng or the host takes: the
// colour chunks, the resolution (pHYs), the transparency (tRNS, after the palette) and the
// profile (iCCP).
bool singleChunk(const std::string& type) {
  for (const char* t : {"gAMA", "cHRM", "sRGB", "pHYs", "tRNS", "iCCP"})
    if (type == t) return true;
  return false;
}

bool animationChunk(const char* type) {
  return std::memcmp(type, "acTL", 4) == 0 || std::memcmp(type, "fcTL", 4) == 0 || std::memcmp(type, "fdAT", 4) == 0;
}

// What of the header and palette a tRNS chunk is checked against.
struct PngLayout {
  int colourType = -1;
  std::size_t paletteColours = 0;
  bool palette = false;  // a PLTE chunk was met
};

std::string heldBytes(std::size_t size) {
  return "it holds " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// Why a single chunk's data cannot be taken; empty for one that can. libpng drops a pHYs or tRNS
// it finds invalid with only a warning; the colour chunks are the host's own to check.
std::string singleChunkProblem(const std::string& type, Bytes data, const PngLayout& layout) {
  if (type == "gAMA") {
    if (data.size() != 4) return heldBytes(data.size()) + ", not 4";
    if (bigEndian32(data.data()) == 0) return "its gamma is 0";
  } else if (type == "cHRM") {
    if (data.size() != 32) return heldBytes(data.size()) + ", not 32";
    for (std::size_t i = 0; i < 32; i += 4)
      if (bigEndian32(data.data() + i) > 0x7FFFFFFF) return "a chromaticity is out of range";
  } else if (type == "sRGB") {
    if (data.size() != 1) return heldBytes(data.size()) + ", not 1";
    if (data[0] > 3) return "its rendering intent " + std::to_string(data[0]) + " is none PNG defines";
  } else if (type == "pHYs") {
    if (data.size() != 9) return heldBytes(data.size()) + ", not 9";
  } else if (type == "tRNS") {
    switch (layout.colourType) {
      case 0:
        if (data.size() != 2) return heldBytes(data.size()) + ", not the 2 of a grey image";
        break;
      case 2:
        if (data.size() != 6) return heldBytes(data.size()) + ", not the 6 of an RGB image";
        break;
      case 3:
        if (data.empty() || data.size() > layout.paletteColours)
          return heldBytes(data.size()) + ", not 1 to the " + std::to_string(layout.paletteColours) +
                 " of the palette's colours";
        break;
      default:
        return "the image holds an alpha channel of its own";
    }
  }
  return {};
}

void readPngBlocks(Bytes png, FileBlocks& blocks) {
  Names notCarried, animation, damaged;
  std::unordered_set<std::string> taken;
  PngLayout layout;
  bool imageData = false;
  walkPngChunks(png, [&](const PngChunk& chunk) {
    const std::string type(reinterpret_cast<const char*>(chunk.type), 4);
    if (type == "IHDR" && chunk.data.size() == 13) layout.colourType = chunk.data[9];
    if (type == "PLTE") {
      layout.palette = true;
      layout.paletteColours = chunk.data.size() / 3;
    }
    imageData = imageData || type == "IDAT";
    if (checkedElsewhere(type)) return true;
    // A chunk's type is four letters; any other bytes are named by their codes.
    const bool letters =
        std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    const std::string name = letters ? type : "of type " + std::to_string(bigEndian32(chunk.type));
    // A damaged profile is named by the image's reader, which leaves it out.
    const bool intact = type == "iCCP" || pngChunkChecksumHolds(chunk.whole);
    if (!singleChunk(type)) {
      if (!intact)
        damaged.add(name);
      else if (animationChunk(type.c_str()))
        animation.add(type);
      else
        notCarried.add(name);
      return true;
    }
    const bool colourChunk = type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "iCCP";
    if (type == "iCCP" && layout.palette && !imageData) {
      // The image's reader names a profile after the palette: it takes the pixels as sRGB.
    } else if (imageData) {
      // Readers take these only before the image data; one after it describes nothing.
      blocks.notKept.push_back("the PNG chunk " + type + " after the image data (PNG readers take it only before)");
    } else if (colourChunk && layout.palette) {
      blocks.notKept.push_back("the PNG chunk " + type + " after the palette (PNG readers take it only before)");
    } else if (taken.count(type)) {
      blocks.notKept.push_back("a second PNG chunk " + type + " (a PNG holds one)");
    } else if (type == "tRNS" && layout.colourType == 3 && !layout.palette) {
      blocks.notKept.push_back("the PNG chunk tRNS before the palette (PNG readers take it only after)");
    } else if (!intact) {
      damaged.add(name);
    } else if (const std::string problem = singleChunkProblem(type, chunk.data, layout); !problem.empty()) {
      blocks.notKept.push_back("the PNG chunk " + type + " is damaged (" + problem + ")");
    } else {
      taken.insert(type);
      std::vector<unsigned char>* colour = type == "gAMA"   ? &blocks.colour.gama
                                           : type == "cHRM" ? &blocks.colour.chrm
                                           : type == "sRGB" ? &blocks.colour.srgb
                                                            : nullptr;
      if (colour) colour->assign(chunk.whole.begin(), chunk.whole.end());
    }
    return true;
  });
  if (!damaged.empty())
    blocks.notKept.push_back(
        "the PNG " + std::string(damaged.several() ? "chunks " : "chunk ") + damaged.text() +
        (damaged.several() ? " are damaged (their checksums are wrong)" : " is damaged (its checksum is wrong)"));
  if (!notCarried.empty())
    blocks.notKept.push_back("the PNG " + std::string(notCarried.several() ? "chunks " : "chunk ") + notCarried.text() +
                             " (the host carries a PNG's pixels, profile, resolution, gAMA, cHRM, sRGB, EXIF and "
                             "text, and no other chunk)");
  if (!animation.empty())
    blocks.notKept.push_back("the PNG chunks " + animation.text() +
                             " (an animation: only the first frame is filtered)");
}

// An application segment's identifier: the text it begins with, up to its zero byte.
std::string identifier(Bytes payload) {
  std::string id;
  for (std::size_t i = 0; i < payload.size() && i < 40 && payload[i] != 0; ++i) {
    const unsigned char c = payload[i];
    if (c < 0x20 || c > 0x7E) return {};
    id += static_cast<char>(c);
  }
  return id;
}

bool startsWith(Bytes payload, const char* text, std::size_t length) {
  return payload.size() >= length && std::memcmp(payload.data(), text, length) == 0;
}

// A JPEG's own segments (frames, tables, restart interval, line count, a scan's header), the
// comments.
bool codecOrComment(unsigned char marker) {
  return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8) || marker == 0xDA || marker == 0xDB || marker == 0xDC ||
         marker == 0xDD || marker == 0xFE;
}

std::string segmentName(unsigned char marker, Bytes payload) {
  std::string name =
      marker >= 0xE0 && marker <= 0xEF ? "APP" + std::to_string(marker - 0xE0) : "of marker " + std::to_string(marker);
  if (const std::string id = identifier(payload); !id.empty()) name += " \"" + id + "\"";
  return name;
}

void readJpegBlocks(Bytes jpeg, FileBlocks& blocks) {
  Names notCarried, betweenScans;
  std::size_t photoshop = 0;
  // The resources of every Photoshop segment, one after another, as exiv2 reads them.
  std::vector<unsigned char> resources;
  bool scanned = false;
  walkJpegSegments(
      jpeg,
      [&](std::size_t, unsigned char marker, Bytes payload) {
        if (codecOrComment(marker)) {
          scanned = scanned || marker == 0xDA;
          return true;
        }
        // Readers take the application segments before the coded data alone.
        if (scanned && marker >= 0xE0 && marker <= 0xEF) {
          betweenScans.add(segmentName(marker, payload));
          return true;
        }
        const bool carried = (marker == 0xE0 && startsWith(payload, "JFIF", 5)) ||
                             (marker == 0xE1 && startsWith(payload, "Exif\0", 6)) ||
                             (marker == 0xE1 && startsWith(payload, "http://ns.adobe.com/xap/1.0/", 29)) ||
                             (marker == 0xE2 && startsWith(payload, "ICC_PROFILE", 12)) ||
                             (marker == 0xEE && startsWith(payload, "Adobe", 5));  // the codec's colour transform
        if (carried) return true;
        if (marker == 0xED && startsWith(payload, "Photoshop 3.0", 14)) {
          photoshop += photoshopResourcesBesideIptc(payload.subspan(14));  // past "Photoshop 3.0" and its zero byte
          resources.insert(resources.end(), payload.begin() + 14, payload.end());
          return true;
        }
        notCarried.add(segmentName(marker, payload));
        return true;
      },
      true);
  if (!notCarried.empty())
    blocks.notKept.push_back("the JPEG " + std::string(notCarried.several() ? "segments " : "segment ") +
                             notCarried.text() +
                             " (the host carries a JPEG's pixels, profile, density, EXIF, XMP, IPTC and comments, and "
                             "no other segment)");
  if (!betweenScans.empty())
    blocks.notKept.push_back("the JPEG " + std::string(betweenScans.several() ? "segments " : "segment ") +
                             betweenScans.text() +
                             " after the first scan's coded data (JPEG readers take application segments only "
                             "before it)");
  if (photoshop > 0)
    blocks.notKept.push_back("the Photoshop resources (" + sizeText(photoshop) +
                             ") of the APP13 segment (the host carries its IPTC alone)");
  if (const IptcCut cut = iptcResourceCut(resources)) blocks.notKept.push_back(cut.text("its APP13 segments hold"));
}

}  // namespace

bool PngColour::chromaticities(float white[2], float primaries[6]) const {
  if (chrm.size() != 12 + 32) return false;
  for (int i = 0; i < 8; ++i) {
    const float value = static_cast<float>(bigEndian32(chrm.data() + 8 + 4 * i)) / 100000.0f;
    (i < 2 ? white[i] : primaries[i - 2]) = value;
  }
  return true;
}

std::size_t photoshopResourcesBesideIptc(Bytes resources) {
  std::size_t other = 0;
  for (std::size_t at = 0; resources.size() - at >= 12 && std::memcmp(resources.data() + at, "8BIM", 4) == 0;) {
    const unsigned id = unsigned{resources[at + 4]} << 8 | resources[at + 5];
    const std::size_t nameBytes = (std::size_t{resources[at + 6]} + 2) & ~std::size_t{1};  // padded to even
    if (resources.size() - at - 6 < nameBytes + 4) break;
    const std::size_t size = bigEndian32(resources.data() + at + 6 + nameBytes);
    const std::size_t next = at + 6 + nameBytes + 4 + size + (size & 1);
    if (next > resources.size() || next <= at) break;
    if (id != 0x0404 && id != 0x0425) other += size;
    at = next;
  }
  return other;
}

IptcCut iptcResourceCut(Bytes resources) {
  bool another = false;
  for (std::size_t at = 0; resources.size() - at >= 12 && std::memcmp(resources.data() + at, "8BIM", 4) == 0;) {
    const unsigned id = unsigned{resources[at + 4]} << 8 | resources[at + 5];
    const std::size_t nameBytes = (std::size_t{resources[at + 6]} + 2) & ~std::size_t{1};  // padded to even
    if (resources.size() - at - 6 < nameBytes + 4) break;
    const std::size_t size = bigEndian32(resources.data() + at + 6 + nameBytes);
    const std::size_t data = at + 6 + nameBytes + 4;
    if (size > resources.size() - data)
      return id == 0x0404 ? IptcCut{size, resources.size() - data, another} : IptcCut{};
    another = another || id == 0x0404;
    at = data + size + (size & 1);
    if (at > resources.size()) break;
  }
  return {};
}

std::string IptcCut::text(const char* holder) const {
  return std::string(afterAnother ? "a second IPTC resource" : "the IPTC") +
         " is damaged and is not kept (its resource declares " + std::to_string(declared) + " bytes, past the " +
         std::to_string(held) + " " + holder + ")";
}

std::string sizeText(std::size_t bytes) {
  return bytes < 1024 ? std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes")
                      : std::to_string((bytes + 512) / 1024) + " KB";
}

bool pngChunkChecksumHolds(Bytes whole) {
  if (whole.size() < 12) return false;
  const uLong crc = crc32(crc32(0, nullptr, 0), whole.data() + 4, static_cast<uInt>(whole.size() - 8));
  return bigEndian32(whole.data() + whole.size() - 4) == static_cast<std::uint32_t>(crc);
}

FileBlocks readFileBlocks(Bytes file) {
  FileBlocks blocks;
  if (file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0)
    readPngBlocks(file, blocks);
  else if (file.size() >= 4 && file[0] == 0xFF && file[1] == 0xD8)
    readJpegBlocks(file, blocks);
  return blocks;
}

}  // namespace host
