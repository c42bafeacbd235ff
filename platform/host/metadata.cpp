#include "host/metadata.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <stdexcept>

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
    "Exif.Image.SubIFDs",
    "Exif.Image.PageNumber",
};

// Groups that describe other images of the source file: its further pages (a multi-page
// TIFF's IFD1 comes as Thumbnail, its sub-images as SubImage1 ...), or a preview of the
// unfiltered photograph. Carried along they would become pages or a thumbnail of the result.
bool describesAnotherImage(const std::string& group) {
  const auto numbered = [&](const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    return group.size() > n && group.compare(0, n, prefix) == 0 && std::isdigit(static_cast<unsigned char>(group[n]));
  };
  return group == "Thumbnail" || numbered("Image") || numbered("SubImage") || numbered("SubThumb");
}

// A read-only view of a whole file through its descriptor.
class MappedFile {
 public:
  explicit MappedFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return;
    void* data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return;
    data_ = static_cast<const Exiv2::byte*>(data);
    size_ = static_cast<std::size_t>(st.st_size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) munmap(const_cast<Exiv2::byte*>(data_), size_);
  }
  Exiv2::Image::AutoPtr open() const {
    if (!data_) throw std::runtime_error("a file is empty or cannot be read");
    return Exiv2::ImageFactory::open(data_, static_cast<long>(size_));
  }

 private:
  const Exiv2::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

bool writeAll(int fd, const Exiv2::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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

MetadataCopy copyMetadata(int from, int image, int to, int width, int height) {
  quietExiv2();
  MetadataCopy copy;
  try {
    const MappedFile sourceFile(from);
    const auto source = sourceFile.open();
    source->readMetadata();
    Exiv2::ExifData exif = source->exifData();
    Exiv2::XmpData xmp = source->xmpData();
    const Exiv2::IptcData& iptc = source->iptcData();
    if (exif.empty() && xmp.empty() && iptc.empty()) return copy;

    for (const char* tag : kLayoutTags) {
      const auto found = exif.findKey(Exiv2::ExifKey(tag));
      if (found != exif.end()) exif.erase(found);
    }
    for (auto at = exif.begin(); at != exif.end();)
      at = describesAnotherImage(at->groupName()) ? exif.erase(at) : std::next(at);
    updateSize<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Image.ImageWidth", "Exif.Image.ImageLength", width, height);
    updateSize<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension", width,
                                                height);
    updateSize<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.tiff.ImageWidth", "Xmp.tiff.ImageLength", width, height);
    updateSize<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension", width,
                                              height);

    // The tagged file is made in memory and written whole to `to`: the written image stays
    // as it is should anything fail.
    const MappedFile imageFile(image);
    const auto result = imageFile.open();
    result->readMetadata();
    result->setExifData(exif);
    result->setXmpData(xmp);
    result->setIptcData(iptc);
    result->writeMetadata();
    Exiv2::BasicIo& tagged = result->io();
    if (tagged.open() != 0) throw std::runtime_error("the tagged file cannot be read back");
    const std::size_t bytes = tagged.size();
    const bool written = writeAll(to, tagged.mmap(), bytes);
    tagged.munmap();
    tagged.close();
    if (!written) {
      copy.warning = "metadata not kept: cannot write the result: " + std::string(std::strerror(errno));
      return copy;
    }
    copy.written = true;
  } catch (const Exiv2::AnyError& e) {
    copy.warning = "metadata not kept: " + std::string(e.what());
  } catch (const std::exception& e) {
    copy.warning = "metadata not kept: " + std::string(e.what());
  }
  return copy;
}

}  // namespace host
