// Every chunk of a PNG and every segment of a JPEG that a photograph's file holds, sorted by what
// becomes of it: carried by the pixels, the profile, the resolution, the metadata or the text;
// carried here (a PNG's colour chunks); damaged, or carried into no result, so that the run's
// warning names what was met and not written.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "host/warning.h"

namespace host {

// A PNG's colour chunks, each whole as the file holds it and checked (checksum, length, values);
// empty for one the file does not hold or holds damaged. They describe how the samples are
// encoded, which the filter keeps: it works in the photograph's own encoding.
struct PngColour {
  std::vector<unsigned char> gama;  // gAMA: the samples' gamma
  std::vector<unsigned char> chrm;  // cHRM: the white point and primaries
  std::vector<unsigned char> srgb;  // sRGB: the samples are sRGB, with a rendering intent
  bool empty() const { return gama.empty() && chrm.empty() && srgb.empty(); }
  // The white point (x, y) and the red, green and blue primaries (x, y each) of cHRM; false
  // without one.
  bool chromaticities(float white[2], float primaries[6]) const;
};

struct FileBlocks {
  PngColour colour;
  // What no result holds, each part named with its cause: chunks and segments the host does not
  // carry, and damaged ones (a chunk whose checksum is wrong, whichever it is; a pHYs or tRNS
  // libpng would drop; a colour chunk; an IPTC resource cut short), each as often as it was met.
  WarningParts notKept;
};

// The chunks or segments of a PNG or JPEG file's bytes, as far as the bytes held go; nothing for
// another file.
FileBlocks readFileBlocks(std::span<const unsigned char> file);

// The bytes of Photoshop's image resources (a JPEG's APP13 after its header, a TIFF's
// ImageResources tag) other than the IPTC (0x0404) and its digest (0x0425), which the IPTC
// carries; as far as the resources hold.
std::size_t photoshopResourcesBesideIptc(std::span<const unsigned char> resources);

// An IPTC resource (0x0404) among Photoshop's image resources that declares more bytes than the
// resources hold: exiv2 drops it without a word.
struct IptcCut {
  std::size_t declared = 0;
  std::size_t held = 0;       // from its data's start to the resources' end
  bool afterAnother = false;  // an intact IPTC resource comes before it
  explicit operator bool() const { return declared > 0; }
  // The warning's part: "the IPTC is damaged and is not kept (its resource declares N bytes, past
  // the M " `holder` ")".
  std::string text(const char* holder) const;
};
IptcCut iptcResourceCut(std::span<const unsigned char> resources);

// A size as the warnings give it: bytes under a kilobyte, else kilobytes to the nearest.
std::string sizeText(std::size_t bytes);

// Whether a PNG chunk's checksum is the one its type and data give.
bool pngChunkChecksumHolds(std::span<const unsigned char> whole);

}  // namespace host
