#include "host/metadata.h"

#include <exiv2/exiv2.hpp>
#include <mutex>

namespace host {

namespace {

// The source file's own layout and embedded blocks: a TIFF input brings them along in its
// EXIF, and they would describe another file than the result.
constexpr const char* kLayoutTags[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.ColorMap",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.XMLPacket",
    "Exif.Image.IPTCNAA",
    "Exif.Image.ImageResources",
    "Exif.Image.InterColorProfile",
};

// Sets the size fields that the metadata already carries; none is added.
template <class Data, class Key>
void updateSize(Data& data, const char* widthKey, const char* heightKey, int width, int height) {
  for (auto [key, value] : {std::pair{widthKey, width}, std::pair{heightKey, height}}) {
    const auto found = data.findKey(Key(key));
    if (found != data.end()) data[key] = static_cast<std::uint32_t>(value);
  }
}

void quietExiv2() {
  static std::once_flag once;
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

}  // namespace

std::string copyMetadata(const std::string& from, const std::string& to, int width, int height) {
  quietExiv2();
  try {
    const auto source = Exiv2::ImageFactory::open(from);
    source->readMetadata();
    Exiv2::ExifData exif = source->exifData();
    Exiv2::XmpData xmp = source->xmpData();
    const Exiv2::IptcData& iptc = source->iptcData();
    if (exif.empty() && xmp.empty() && iptc.empty()) return {};

    for (const char* tag : kLayoutTags) {
      const auto found = exif.findKey(Exiv2::ExifKey(tag));
      if (found != exif.end()) exif.erase(found);
    }
    updateSize<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Image.ImageWidth", "Exif.Image.ImageLength", width, height);
    updateSize<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension", width,
                                                height);
    updateSize<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.tiff.ImageWidth", "Xmp.tiff.ImageLength", width, height);
    updateSize<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension", width,
                                              height);

    const auto result = Exiv2::ImageFactory::open(to);
    result->readMetadata();
    result->setExifData(exif);
    result->setXmpData(xmp);
    result->setIptcData(iptc);
    result->writeMetadata();
  } catch (const Exiv2::AnyError& e) {
    return "metadata not kept: " + std::string(e.what());
  } catch (const std::exception& e) {
    return "metadata not kept: " + std::string(e.what());
  }
  return {};
}

}  // namespace host
