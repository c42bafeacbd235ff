// A photograph's first directory as libtiff alone writes it, with an EXIF and a GPS directory,
// in a BigTIFF or a classic TIFF.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <string>
#include <utility>

namespace testsupport {

// The layout of the photograph these TIFFs hold: 4 x 2 8-bit RGB pixels in one strip.
inline void setSmallRgbLayout(TIFF* t) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
}

// A photograph's first directory as libtiff alone writes it, in a BigTIFF ("w8") or a classic
// TIFF ("w"): image tags, an EXIF and a GPS directory, XMP and IPTC. A BigTIFF may hold a tag of
// 8-byte numbers besides, a type no classic TIFF has.
inline std::string directoryTiff(const std::string& file, bool big, bool eightByteTag) {
  TIFF* t = TIFFOpen(file.c_str(), big ? "w8" : "w");
  static const TIFFFieldInfo eightBytes[] = {{65000, 1, 1, TIFF_LONG8, FIELD_CUSTOM, 1, 0, const_cast<char*>("Eight")}};
  if (eightByteTag) TIFFMergeFieldInfo(t, eightBytes, 1);
  setSmallRgbLayout(t);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
  for (const auto& [tag, text] :
       {std::pair{TIFFTAG_MAKE, "Orvane test camera"}, std::pair{TIFFTAG_MODEL, "LX-4"},
        std::pair{TIFFTAG_ARTIST, "Orvane test photographer"}, std::pair{TIFFTAG_COPYRIGHT, "(c) 2026 Orvane"},
        std::pair{TIFFTAG_IMAGEDESCRIPTION, "Deep field"}, std::pair{TIFFTAG_SOFTWARE, "Orvane scanner"},
        std::pair{TIFFTAG_DATETIME, "2026:12:18 08:00:00"}})
    TIFFSetField(t, tag, text);
  float white[2] = {0.3127f, 0.329f};
  float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
  TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
  TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
  Exiv2::XmpData xmp;
  xmp["Xmp.xmp.CreatorTool"] = "Orvane test toolkit";
  std::string packet;
  Exiv2::XmpParser::encode(packet, xmp);
  TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(packet.size()), packet.data());
  Exiv2::IptcData iptc;
  iptc["Iptc.Application2.Caption"] = "Deep field";
  const Exiv2::DataBuf record = Exiv2::IptcParser::encode(iptc);
  TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(record.size_), record.pData_);
  if (eightByteTag) TIFFSetField(t, 65000, std::uint64_t{1} << 40);
  TIFFSetField(t, TIFFTAG_EXIFIFD, std::uint64_t{0});
  TIFFSetField(t, TIFFTAG_GPSIFD, std::uint64_t{0});
  unsigned char row[12] = {};
  for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, row, y, 0);
  TIFFWriteDirectory(t);
  TIFFCreateEXIFDirectory(t);
  TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2026:12:18 07:59:00");
  TIFFSetField(t, EXIFTAG_EXPOSURETIME, 1.0 / 250);
  const std::uint16_t iso = 400;
  TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
  std::uint64_t exifAt = 0;
  TIFFWriteCustomDirectory(t, &exifAt);
  // Creating the next directory drops the values of this one without freeing them.
  TIFFFreeDirectory(t);
  TIFFCreateGPSDirectory(t);
  TIFFSetField(t, GPSTAG_LATITUDEREF, "N");
  double latitude[3] = {48, 8, 30};
  TIFFSetField(t, GPSTAG_LATITUDE, latitude);
  std::uint64_t gpsAt = 0;
  TIFFWriteCustomDirectory(t, &gpsAt);
  TIFFSetDirectory(t, 0);
  TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt);
  TIFFSetField(t, TIFFTAG_GPSIFD, gpsAt);
  TIFFRewriteDirectory(t);
  TIFFClose(t);
  return file;
}

}  // namespace testsupport
