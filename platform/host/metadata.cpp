#include "host/metadata.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

// A read-only view of a whole file of the caller's own through its descriptor.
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

std::uint32_t bigEndian32(const Exiv2::byte* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

void putBigEndian32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Where the first image data chunk of a PNG begins; 0 when there is none, or when the file holds
// an eXIf chunk already.
std::size_t placeForExifChunk(const Exiv2::byte* png, std::size_t size) {
  for (std::size_t at = 8; size >= 12 && at <= size - 12;) {
    const std::uint32_t length = bigEndian32(png + at);
    if (std::memcmp(png + at + 4, "eXIf", 4) == 0) return 0;
    if (std::memcmp(png + at + 4, "IDAT", 4) == 0) return at;
    if (length > size - 12 - at) return 0;
    at += 12 + std::size_t{length};
  }
  return 0;
}

// exiv2 writes a PNG's EXIF only into its text chunk, and drops an eXIf chunk it rewrites: the
// standard chunk is made here, as libpng would write it (TIFF-structured data, before the image
// data). It is encoded as a TIFF's EXIF is, whole: the encoding exiv2 gives a JPEG or a PNG's text
// chunk drops the largest tags to fit in a JPEG's 64 KB EXIF segment, a bound no PNG chunk has.
std::vector<unsigned char> exifChunk(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
  Exiv2::MemIo tiff;
  Exiv2::TiffParser::encode(tiff, nullptr, 0, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif,
                            Exiv2::IptcData(), Exiv2::XmpData());
  const std::size_t size = static_cast<std::size_t>(tiff.size());
  // A PNG chunk holds less than 2 GiB.
  if (size == 0 || size > 0x7FFFFFFF) return {};
  std::vector<unsigned char> chunk(12 + size);
  putBigEndian32(chunk.data(), static_cast<std::uint32_t>(size));
  std::memcpy(chunk.data() + 4, "eXIf", 4);
  std::memcpy(chunk.data() + 8, tiff.mmap(), size);
  const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(4 + size));
  putBigEndian32(chunk.data() + 8 + size, static_cast<std::uint32_t>(crc));
  return chunk;
}

// exiv2 makes room in a JPEG's EXIF segment (64 KB) by dropping large tags, none of 4 KB or
// less; the smaller tags it leaves out are those a JPEG does not record.
constexpr long kSmallestTagDroppedForRoom = 4096;

std::string describeTag(const Exiv2::Exifdatum& tag) {
  const std::string name = tag.tagName();
  const long kilobytes = (tag.size() + 512) / 1024;
  return (name.rfind("0x", 0) == 0 ? "the tag " : "the ") + name + " (" + std::to_string(kilobytes) + " KB)";
}

// Why the tags of `wanted` that the tagged JPEG `file` lacks are not kept, or empty when it
// holds them all.
std::string leftOutOfJpeg(const Exiv2::ExifData& wanted, const Exiv2::byte* file, std::size_t bytes) {
  const auto written = Exiv2::ImageFactory::open(file, static_cast<long>(bytes));
  written->readMetadata();
  const Exiv2::ExifData& held = written->exifData();
  std::vector<std::string> left;
  for (const Exiv2::Exifdatum& tag : wanted)
    if (tag.size() > kSmallestTagDroppedForRoom && held.findKey(Exiv2::ExifKey(tag.key())) == held.end())
      left.push_back(describeTag(tag));
  if (left.empty()) return {};
  std::string list = left.front();
  for (std::size_t i = 1; i < left.size(); ++i) list += (i + 1 == left.size() ? " and " : ", ") + left[i];
  return "metadata not kept: " + list + (left.size() == 1 ? " does" : " do") + " not fit in a JPEG's EXIF segment";
}

}  // namespace

struct SourceMetadata::Data {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  std::string warning;
};

SourceMetadata::SourceMetadata() : data_(std::make_unique<Data>()) {}
SourceMetadata::SourceMetadata(SourceMetadata&&) noexcept = default;
SourceMetadata& SourceMetadata::operator=(SourceMetadata&&) noexcept = default;
SourceMetadata::~SourceMetadata() = default;

SourceMetadata readMetadata(std::span<const unsigned char> file) {
  quietExiv2();
  SourceMetadata metadata;
  SourceMetadata::Data& data = *metadata.data_;
  try {
    if (file.empty()) throw std::runtime_error("a file is empty or cannot be read");
    const auto source = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    source->readMetadata();
    data.exif = source->exifData();
    data.xmp = source->xmpData();
    data.iptc = source->iptcData();
    data.order = source->byteOrder();
  } catch (const Exiv2::AnyError& e) {
    data.warning = "metadata not kept: " + std::string(e.what());
  } catch (const std::exception& e) {
    data.warning = "metadata not kept: " + std::string(e.what());
  }
  return metadata;
}

MetadataCopy copyMetadata(const SourceMetadata& source, int image, int to, int width, int height) {
  quietExiv2();
  MetadataCopy copy;
  const SourceMetadata::Data& data = *source.data_;
  if (!data.warning.empty()) {
    copy.warning = data.warning;
    return copy;
  }
  try {
    Exiv2::ExifData exif = data.exif;
    Exiv2::XmpData xmp = data.xmp;
    const Exiv2::IptcData& iptc = data.iptc;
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
    const Exiv2::byte* file = tagged.mmap();
    std::size_t split = 0;
    std::vector<unsigned char> chunk;
    if (result->imageType() == Exiv2::ImageType::png && !exif.empty()) {
      split = placeForExifChunk(file, bytes);
      if (split > 0) chunk = exifChunk(exif, data.order);
    }
    if (result->imageType() == Exiv2::ImageType::jpeg) copy.warning = leftOutOfJpeg(exif, file, bytes);
    const bool written = writeAll(to, file, split) && writeAll(to, chunk.data(), chunk.size()) &&
                         writeAll(to, file + split, bytes - split);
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
