#include "host/metadata.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/blockwalk.h"
#include "host/fileblocks.h"
#include "host/metadatacost.h"
#include "host/phototext.h"
#include "host/tiffdirectory.h"
#include "host/warning.h"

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

// A failure told in the run's own words: any other exception's words are a library's, which
// name its own workings rather than the photograph.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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
    if (!data_) throw Failure("a file is empty or cannot be read");
    return Exiv2::ImageFactory::open(data_, static_cast<long>(size_));
  }
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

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

void putBigEndian32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// A file's text in a warning, quoted.
std::string quoted(const std::string& text) { return std::string(1, '"').append(printableText(text)).append(1, '"'); }
// A PNG keyword, which is Latin-1, quoted.
std::string quotedKey(const std::string& key) {
  return std::string(1, '"').append(printableLatin1(key)).append(1, '"');
}

// What was not kept, each part with its reason, gathered into one warning; a part met again
// (many chunks damaged alike) is named once, with how many times.
class Omissions {
 public:
  void add(std::string what) { parts_.push_back(std::move(what)); }
  void add(const WarningParts& parts) { parts_.insert(parts_.end(), parts.begin(), parts.end()); }
  std::string text() const { return warningLine("metadata not kept: ", parts_); }

 private:
  WarningParts parts_;
};

enum class Format { png, jpeg, tiff, other };

Format formatOf(std::span<const unsigned char> file) {
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (file.size() >= 8 && std::memcmp(file.data(), png, 8) == 0) return Format::png;
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return Format::jpeg;
  if (file.size() >= 4 && (file[0] == 'I' || file[0] == 'M') && file[1] == file[0]) return Format::tiff;
  return Format::other;
}

const char* formatName(Format format) {
  return format == Format::png ? "PNG" : format == Format::jpeg ? "JPEG" : "TIFF";
}

// ---- Resolution -----------------------------------------------------------------------------

Exiv2::URational rationalOf(double value) {
  if (value == std::floor(value) && value < 4e9) return {static_cast<std::uint32_t>(value), 1};
  return {static_cast<std::uint32_t>(std::llround(std::min(value, 4e5) * 10000)), 10000};
}

std::string typeNameOf(Exiv2::TypeId type) {
  const char* name = Exiv2::TypeInfo::typeName(type);
  return name ? name : "number " + std::to_string(static_cast<int>(type));
}

constexpr const char* kResolutionTags[] = {"Exif.Image.XResolution", "Exif.Image.YResolution",
                                           "Exif.Image.ResolutionUnit"};

// The resolution an EXIF holds, taken only as EXIF defines it: one positive rational across and
// one down, in a unit of none, inch or centimetre (inch where it names none). `why` names what
// is wrong with one held otherwise; none, and no reason, where the EXIF holds no resolution.
Resolution exifResolutionOf(const Exiv2::ExifData& exif, std::string& why) {
  const auto x = exif.findKey(Exiv2::ExifKey(kResolutionTags[0]));
  if (x == exif.end()) return {};
  const auto y = exif.findKey(Exiv2::ExifKey(kResolutionTags[1]));
  double values[2] = {};
  for (int i = 0; i < 2; ++i) {
    const auto tag = i == 0 || y == exif.end() ? x : y;
    const std::string its = "its " + tag->tagName() + " ";
    if (tag->typeId() == Exiv2::asciiString) {
      why = its + "is the text " + quoted(tag->toString()) + ", not a rational number";
    } else if (tag->typeId() != Exiv2::unsignedRational) {
      why = its + "is of type " + typeNameOf(tag->typeId()) + ", not a rational number";
    } else if (tag->count() != 1) {
      why = its + "holds " + std::to_string(tag->count()) + " numbers, not one";
    } else if (const Exiv2::URational v = static_cast<const Exiv2::URationalValue&>(tag->value()).value_[0];
               v.first == 0 || v.second == 0) {
      why = its + "is " + std::to_string(v.first) + "/" + std::to_string(v.second);
    } else {
      values[i] = static_cast<double>(v.first) / v.second;
    }
    if (!why.empty()) return {};
  }
  Resolution::Unit unit = Resolution::Unit::inch;
  if (const auto u = exif.findKey(Exiv2::ExifKey(kResolutionTags[2])); u != exif.end()) {
    const long code = u->count() == 1 ? u->toLong(0) : 0;
    if (u->typeId() != Exiv2::unsignedShort)
      why = "its ResolutionUnit is of type " + typeNameOf(u->typeId()) + ", not a SHORT";
    else if (u->count() != 1)
      why = "its ResolutionUnit holds " + std::to_string(u->count()) + " numbers, not one";
    else if (code < 1 || code > 3)
      why = "its ResolutionUnit is " + std::to_string(code) + ", which EXIF does not define";
    if (!why.empty()) return {};
    unit = code == 3 ? Resolution::Unit::centimetre : code == 1 ? Resolution::Unit::none : Resolution::Unit::inch;
  }
  return {values[0], values[1], unit};
}

bool sameResolution(const Resolution& a, const Resolution& b) {
  const auto near = [](double p, double q) { return std::abs(p - q) <= 1e-4 * std::max(p, q); };
  return a.unit == b.unit && near(a.x, b.x) && near(a.y, b.y);
}

void eraseResolution(Exiv2::ExifData& exif) {
  for (const char* key : kResolutionTags)
    if (const auto found = exif.findKey(Exiv2::ExifKey(key)); found != exif.end()) exif.erase(found);
}

void eraseResolutionNotAsExifHoldsIt(Exiv2::ExifData& exif) {
  std::string why;
  exifResolutionOf(exif, why);
  if (!why.empty()) eraseResolution(exif);
}

// The EXIF's resolution goes with it where it is taken as EXIF defines it. A TIFF's resolution
// tags are the EXIF's own and hold one resolution: the photograph's, where it has one.
void checkExifResolution(Exiv2::ExifData& exif, const Resolution& written, bool tiff, Omissions& omissions) {
  std::string why;
  const Resolution r = exifResolutionOf(exif, why);
  if (!why.empty()) {
    eraseResolution(exif);
    omissions.add("the EXIF's resolution (" + why + ")");
    return;
  }
  if (!tiff || !r.held()) return;
  if (written.held() && !sameResolution(r, written)) {
    eraseResolution(exif);
    omissions.add("the EXIF's resolution (" + describeResolution(r) +
                  ") has no place in a TIFF, whose resolution tags hold the photograph's " +
                  describeResolution(written));
  } else if (const std::string notHeld = resolutionNotHeld(r, FileFormat::tiff); !written.held() && !notHeld.empty()) {
    eraseResolution(exif);
    omissions.add("the EXIF's resolution (" + describeResolution(r) + ") (" + notHeld + ")");
  }
}

// An EXIF without a resolution of its own takes the photograph's: a viewer that reads only the
// EXIF then prints it at the same size as one that reads the format's own place.
void giveResolution(Exiv2::ExifData& exif, const Resolution& r) {
  if (exif.empty() || !r.held() || exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution")) != exif.end()) return;
  exif["Exif.Image.XResolution"] = rationalOf(r.x);
  exif["Exif.Image.YResolution"] = rationalOf(r.y);
  exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(r.unit == Resolution::Unit::inch         ? 2
                                                                 : r.unit == Resolution::Unit::centimetre ? 3
                                                                                                          : 1);
}

// ---- PNG ------------------------------------------------------------------------------------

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

// ---- Text in the EXIF -----------------------------------------------------------------------

// Where a PNG's text goes in a format without text chunks: comments where the format has them,
// else the EXIF tag that holds the same.
struct TextPlace {
  const char* key;
  const char* exifTag;
  bool comment;  // a JPEG comment, or a TIFF's ImageDescription
};
constexpr TextPlace kTextPlaces[] = {
    {"Description", "Exif.Image.ImageDescription", true}, {"Comment", "Exif.Image.ImageDescription", true},
    {"Copyright", "Exif.Image.Copyright", false},         {"Author", "Exif.Image.Artist", false},
    {"Software", "Exif.Image.Software", false},
};

const TextPlace* placeOf(const std::string& key) {
  for (const TextPlace& place : kTextPlaces)
    if (key == place.key) return &place;
  return nullptr;
}

// Puts `text` in an EXIF tag that holds nothing yet; false when it holds something else.
bool putInExif(Exiv2::ExifData& exif, const char* tag, const std::string& text) {
  const auto found = exif.findKey(Exiv2::ExifKey(tag));
  if (found == exif.end()) {
    exif[tag] = text;
    return true;
  }
  return found->toString() == text;
}

// ---- JPEG -----------------------------------------------------------------------------------

// What exiv2 lets a JPEG's EXIF segment hold.
constexpr std::size_t kJpegExifBytes = 0xFFFF - 8;
// What exiv2 lets a JPEG's XMP segment hold, written as it writes it.
constexpr std::size_t kJpegXmpBytes = 0xFFFF - 31;

std::size_t jpegExifBytes(const Exiv2::ExifData& exif) {
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
  return blob.size();
}

std::string describeTag(const Exiv2::Exifdatum& tag) {
  const std::string name = tag.tagName();
  return (name.rfind("0x", 0) == 0 ? "the tag " : "the ") + name + " (" +
         sizeText(static_cast<std::size_t>(tag.size())) + ")";
}

// exiv2 leaves out of a JPEG's EXIF its largest tags (none of 4 KB or less) where they do not fit,
// and writes no EXIF at all where the rest still does not: the tags are then left out here,
// largest first, until the rest fits. The orientation always stays.
std::vector<Exiv2::Exifdatum> fitJpegExif(Exiv2::ExifData& exif) {
  std::vector<Exiv2::Exifdatum> left;
  // A tag that frees less than its size and entry (an element of a maker's array, written in the
  // array) makes each round free twice as much as the last: a few rounds, not one for each tag.
  std::size_t rounds = 0;
  for (std::size_t bytes = jpegExifBytes(exif); bytes > kJpegExifBytes; bytes = jpegExifBytes(exif), ++rounds) {
    std::vector<const Exiv2::Exifdatum*> largest;
    for (const Exiv2::Exifdatum& tag : exif)
      if (tag.key() != "Exif.Image.Orientation") largest.push_back(&tag);
    if (largest.empty()) break;
    std::stable_sort(largest.begin(), largest.end(),
                     [](const Exiv2::Exifdatum* a, const Exiv2::Exifdatum* b) { return a->size() > b->size(); });
    // Each entry costs its 12 bytes in the directory besides its value.
    std::unordered_set<const Exiv2::Exifdatum*> leaving;
    const std::size_t toFree = (bytes - kJpegExifBytes) << std::min<std::size_t>(rounds, 32);
    for (std::size_t freed = 0, i = 0; i < largest.size() && freed < toFree; ++i) {
      freed += static_cast<std::size_t>(largest[i]->size()) + 12;
      leaving.insert(largest[i]);
      left.push_back(*largest[i]);
    }
    // In one pass: an EXIF of many thousand tags (a maker's arrays) is not searched for each.
    for (auto at = exif.begin(); at != exif.end();) at = leaving.count(&*at) ? exif.erase(at) : std::next(at);
  }
  return left;
}

// The tags of `wanted` (of more than 4 KB: exiv2 also drops small tags a JPEG does not record)
// that the tagged JPEG `file` lacks.
std::vector<Exiv2::Exifdatum> droppedFromJpeg(const Exiv2::ExifData& wanted, const Exiv2::byte* file,
                                              std::size_t bytes) {
  constexpr long kSmallestTagDroppedForRoom = 4096;
  const auto written = Exiv2::ImageFactory::open(file, static_cast<long>(bytes));
  written->readMetadata();
  std::unordered_set<std::string> held;
  for (const Exiv2::Exifdatum& tag : written->exifData()) held.insert(tag.key());
  std::vector<Exiv2::Exifdatum> dropped;
  for (const Exiv2::Exifdatum& tag : wanted)
    if (tag.size() > kSmallestTagDroppedForRoom && !held.count(tag.key())) dropped.push_back(tag);
  return dropped;
}

// Names the tags left out, at most a handful of them; the others are counted.
std::string describeTags(std::vector<Exiv2::Exifdatum> tags) {
  constexpr std::size_t kNamed = 8;
  std::stable_sort(tags.begin(), tags.end(),
                   [](const Exiv2::Exifdatum& a, const Exiv2::Exifdatum& b) { return a.size() > b.size(); });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tags.size() && i < kNamed; ++i) names.push_back(describeTag(tags[i]));
  if (tags.size() > kNamed) {
    long rest = 0;
    for (std::size_t i = kNamed; i < tags.size(); ++i) rest += tags[i].size();
    names.push_back(std::to_string(tags.size() - kNamed) + " other tags (" + sizeText(static_cast<std::size_t>(rest)) +
                    ")");
  }
  return listNames(names);
}

// ---- TIFF -----------------------------------------------------------------------------------

struct TiffCloser {
  void operator()(TIFF* t) const {
    if (t) TIFFClose(t);
  }
};

// The first-directory tags that describe a TIFF's image which exiv2 takes from the written file
// alone, never from the EXIF it is given, and libtiff's name for each.
struct TiffImageTag {
  enum Kind { rationals, oneShort, table };
  const char* key;
  ttag_t tag;
  Kind kind;
  long count;  // of rationals
  bool resolution;
};
constexpr TiffImageTag kTiffImageTags[] = {
    {"Exif.Image.XResolution", TIFFTAG_XRESOLUTION, TiffImageTag::rationals, 1, true},
    {"Exif.Image.YResolution", TIFFTAG_YRESOLUTION, TiffImageTag::rationals, 1, true},
    {"Exif.Image.ResolutionUnit", TIFFTAG_RESOLUTIONUNIT, TiffImageTag::oneShort, 1, true},
    {"Exif.Image.PrimaryChromaticities", TIFFTAG_PRIMARYCHROMATICITIES, TiffImageTag::rationals, 6, false},
    {"Exif.Image.WhitePoint", TIFFTAG_WHITEPOINT, TiffImageTag::rationals, 2, false},
    {"Exif.Image.ReferenceBlackWhite", TIFFTAG_REFERENCEBLACKWHITE, TiffImageTag::rationals, 6, false},
    {"Exif.Image.YCbCrCoefficients", TIFFTAG_YCBCRCOEFFICIENTS, TiffImageTag::rationals, 3, false},
    {"Exif.Image.YCbCrPositioning", TIFFTAG_YCBCRPOSITIONING, TiffImageTag::oneShort, 1, false},
    {"Exif.Image.TransferFunction", TIFFTAG_TRANSFERFUNCTION, TiffImageTag::table, 0, false},
};

// A transfer function holds a table of 2^bits entries for each colour, or one for all of them.
bool setTransferFunction(TIFF* tif, const Exiv2::Exifdatum& tag, const ImageFile& written, std::string& why) {
  const long entries = 1L << written.bits;
  const int colours = written.grey ? 1 : 3;
  const long count = tag.count();
  if (count != entries && count != entries * colours) {
    const long perColour = count % 3 == 0 && count / 3 >= 2 ? count / 3 : count;
    const int madeFor = static_cast<int>(std::lround(std::log2(static_cast<double>(std::max(perColour, 1L)))));
    why = "it holds " + std::to_string(count) + " values, made for " + std::to_string(madeFor) +
          "-bit samples, not the result's " + std::to_string(written.bits);
    return false;
  }
  std::vector<std::uint16_t> table(static_cast<std::size_t>(entries) * colours);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<std::uint16_t>(tag.toLong(static_cast<long>(i % static_cast<std::size_t>(count))));
  return colours == 1 ? TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, table.data())
                      : TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, table.data(), table.data() + entries,
                                     table.data() + 2 * entries);
}

// Sets the EXIF's image tags in the TIFF `fd` holds, rewriting its directory with libtiff; those
// that cannot be set are taken out of `exif` and named. The resolution the file holds already is
// the photograph's own, which its EXIF's does not replace.
void setTiffImageTags(int fd, Exiv2::ExifData& exif, const ImageFile& written, Omissions& omissions) {
  std::vector<const TiffImageTag*> present;
  for (const TiffImageTag& t : kTiffImageTags)
    if (!(t.resolution && written.resolution.held()) && exif.findKey(Exiv2::ExifKey(t.key)) != exif.end())
      present.push_back(&t);
  if (present.empty()) return;
  // libtiff reads the header from where the descriptor stands.
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  const bool atStart = own >= 0 && lseek(own, 0, SEEK_SET) == 0;
  std::unique_ptr<TIFF, TiffCloser> tif(atStart ? TIFFFdOpen(own, "result", "r+m") : nullptr);
  if (!tif && own >= 0) close(own);
  bool set = false;
  for (const TiffImageTag* t : present) {
    const auto found = exif.findKey(Exiv2::ExifKey(t->key));
    std::string why;
    bool ok = false;
    if (!tif) {
      why = "the result's directory cannot be rewritten";
    } else if (t->kind == TiffImageTag::table) {
      ok = setTransferFunction(tif.get(), *found, written, why);
    } else if (found->count() != t->count) {
      why = "it holds " + std::to_string(found->count()) + " values, not " + std::to_string(t->count);
    } else if (t->kind == TiffImageTag::oneShort) {
      ok = TIFFSetField(tif.get(), t->tag, static_cast<std::uint16_t>(found->toLong(0)));
    } else if (t->count == 1) {
      ok = TIFFSetField(tif.get(), t->tag, found->toFloat(0));  // a single rational goes as a float
    } else {
      float values[6] = {};
      for (long i = 0; i < t->count; ++i) values[i] = found->toFloat(i);
      ok = TIFFSetField(tif.get(), t->tag, values);
    }
    if (ok) {
      set = true;
      continue;
    }
    if (why.empty()) why = "libtiff refuses its values";
    omissions.add("the " + found->tagName() + " (" + why + ")");
    exif.erase(found);
  }
  if (set && !TIFFRewriteDirectory(tif.get()))
    omissions.add("the TIFF's image tags (its directory cannot be rewritten)");
}

// The tags of `wanted` that the tagged TIFF `file` lacks.
std::vector<std::string> missingFromTiff(const Exiv2::ExifData& wanted, const Exiv2::byte* file, std::size_t bytes) {
  const auto written = Exiv2::ImageFactory::open(file, static_cast<long>(bytes));
  written->readMetadata();
  std::unordered_set<std::string> held;
  for (const Exiv2::Exifdatum& tag : written->exifData()) held.insert(tag.key());
  std::vector<std::string> missing;
  for (const Exiv2::Exifdatum& tag : wanted)
    if (!held.count(tag.key())) missing.push_back("the " + tag.tagName());
  return missing;
}

// ---- A PNG's colour chunks ------------------------------------------------------------------

bool sameChromaticities(const Exiv2::ExifData& exif, const char* key, const float* values, long count) {
  const auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end() || found->count() != count) return false;
  for (long i = 0; i < count; ++i)
    if (std::abs(found->toFloat(i) - values[i]) > 1e-4f) return false;
  return true;
}

// A PNG result keeps a PNG's colour chunks: the filter works in the samples' own encoding, which
// they describe. sRGB goes only where the result holds no profile, as PNG asks (gAMA and cHRM
// stay beside a profile, for readers without colour management). A TIFF result takes cHRM as
// its chromaticities, where the EXIF holds none of its own. Whatever has no place is named.
template <class Append>
void carryPngColour(const PngColour& colour, Format format, const ImageFile& written, Exiv2::ExifData& exif,
                    Append append, Omissions& omissions) {
  if (colour.empty()) return;
  std::vector<std::string> noPlace;
  if (format == Format::png) {
    append(colour.gama);
    append(colour.chrm);
    if (colour.srgb.empty() || written.icc.empty())
      append(colour.srgb);
    else
      omissions.add(
          "the PNG chunk sRGB (the result holds the photograph's colour profile, and a PNG holds sRGB only "
          "without one)");
    return;
  }
  if (!colour.gama.empty()) noPlace.push_back("gAMA");
  float white[2], primaries[6];
  if (colour.chromaticities(white, primaries)) {
    const bool held = exif.findKey(Exiv2::ExifKey("Exif.Image.WhitePoint")) != exif.end() ||
                      exif.findKey(Exiv2::ExifKey("Exif.Image.PrimaryChromaticities")) != exif.end();
    if (format == Format::tiff && !held) {
      const auto rationals = [](const float* values, long count) {
        Exiv2::URationalValue value;
        for (long i = 0; i < count; ++i)
          value.value_.push_back({static_cast<std::uint32_t>(std::lround(values[i] * 100000)), 100000});
        return value;
      };
      const Exiv2::URationalValue w = rationals(white, 2), p = rationals(primaries, 6);
      exif.add(Exiv2::ExifKey("Exif.Image.WhitePoint"), &w);
      exif.add(Exiv2::ExifKey("Exif.Image.PrimaryChromaticities"), &p);
    } else if (format == Format::tiff &&
               !(sameChromaticities(exif, "Exif.Image.WhitePoint", white, 2) &&
                 sameChromaticities(exif, "Exif.Image.PrimaryChromaticities", primaries, 6))) {
      omissions.add("the PNG chunk cHRM (the TIFF's chromaticities are the EXIF's, which differ)");
    } else if (format != Format::tiff) {
      noPlace.push_back("cHRM");
    }
  }
  if (!colour.srgb.empty()) noPlace.push_back("sRGB");
  if (!noPlace.empty())
    omissions.add("the PNG " + std::string(noPlace.size() == 1 ? "chunk " : "chunks ") + listNames(noPlace) +
                  (noPlace.size() == 1 ? " has" : " have") + " no place in a " + formatName(format));
}

// ---- Splicing -------------------------------------------------------------------------------

// A file made of `base` with `insert` put in at `at`.
struct Spliced {
  std::span<const unsigned char> base;
  std::size_t at = 0;
  std::vector<unsigned char> insert;
};

bool writeSpliced(int fd, const Spliced& s) {
  const std::size_t at = s.insert.empty() ? s.base.size() : s.at;
  return writeAll(fd, s.base.data(), at) && writeAll(fd, s.insert.data(), s.insert.size()) &&
         writeAll(fd, s.base.data() + at, s.base.size() - at);
}

}  // namespace

struct SourceMetadata::Data {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
  Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
  std::vector<PngTextChunk> pngText;          // a PNG's text chunks but those exiv2 reads
  std::vector<std::string> comments;          // a JPEG's comments
  WarningParts warning;                       // what of its metadata is damaged or carried nowhere
  WarningParts textWarning;                   // which of a PNG's text chunks could not be read
  std::size_t textBudget = kMaxInflatedText;  // what is left to inflate of its compressed text
  FileBlocks blocks;                          // its chunks or segments that no result holds, and its colour
};

SourceMetadata::SourceMetadata() : data_(std::make_unique<Data>()) {}
SourceMetadata::SourceMetadata(SourceMetadata&&) noexcept = default;
SourceMetadata& SourceMetadata::operator=(SourceMetadata&&) noexcept = default;
SourceMetadata::~SourceMetadata() = default;

namespace {

Exiv2::Image::AutoPtr readByExiv2(std::span<const unsigned char> file) {
  if (file.empty()) throw Failure("a file is empty or cannot be read");
  auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
  image->readMetadata();
  return image;
}

// A copy of a JPEG or classic TIFF for exiv2 without the blocks that would cost it gigabytes and
// minutes to read (see metadatacost.h), each named; empty where it reads them all. A JPEG's
// segments are left out; a TIFF's entries are emptied, and where its EXIF is too large, every entry
// of its first directory but the XMP and IPTC (`exifLeft` is then set).
std::vector<unsigned char> withoutTooLargeBlocks(std::span<const unsigned char> file, Format format,
                                                 WarningParts& warning, bool& exifLeft) {
  const auto name = [&warning](const char* kind, const std::string& why) {
    if (!why.empty()) warning.push_back(std::string("the ") + kind + " " + why);
    return !why.empty();
  };
  const auto startsWith = [](std::span<const unsigned char> payload, const char* text, std::size_t length) {
    return payload.size() >= length && std::memcmp(payload.data(), text, length) == 0;
  };
  const auto text = [](std::span<const unsigned char> b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  };
  std::vector<unsigned char> copy;
  if (format == Format::jpeg) {
    // A kind's segments, and why they are left out, by the first of them that is too large.
    struct Kind {
      const char* name;
      std::vector<std::pair<std::size_t, std::size_t>> segments;
      std::string why;
    } exif{"EXIF", {}, {}}, xmp{"XMP", {}, {}}, iptc{"IPTC", {}, {}};
    std::vector<unsigned char> resources;
    walkJpegSegments(file, [&](std::size_t at, unsigned char marker, std::span<const unsigned char> payload) {
      const std::pair<std::size_t, std::size_t> segment{at, 4 + payload.size()};
      if (marker == 0xE1 && startsWith(payload, "Exif\0", 6)) {
        exif.segments.push_back(segment);
        if (exif.why.empty()) exif.why = exifTooLarge(payload.subspan(6));
      } else if (marker == 0xE1 && startsWith(payload, "http://ns.adobe.com/xap/1.0/", 29)) {
        xmp.segments.push_back(segment);
        if (xmp.why.empty()) xmp.why = xmpTooLarge(text(payload.subspan(29)));
      } else if (marker == 0xED && startsWith(payload, "Photoshop 3.0", 14)) {
        iptc.segments.push_back(segment);
        resources.insert(resources.end(), payload.begin() + 14, payload.end());
      }
      return true;
    });
    iptc.why = photoshopIptcTooLarge(resources);
    std::vector<std::pair<std::size_t, std::size_t>> left;
    for (const Kind* kind : {&exif, &xmp, &iptc})
      if (name(kind->name, kind->why)) left.insert(left.end(), kind->segments.begin(), kind->segments.end());
    if (left.empty()) return copy;
    std::sort(left.begin(), left.end());
    std::size_t from = 0;
    for (const auto& [at, length] : left) {
      copy.insert(copy.end(), file.begin() + static_cast<std::ptrdiff_t>(from),
                  file.begin() + static_cast<std::ptrdiff_t>(at));
      from = at + length;
    }
    copy.insert(copy.end(), file.begin() + static_cast<std::ptrdiff_t>(from), file.end());
    return copy;
  }
  const TiffFirstDirectory first = tiffFirstDirectory(file);
  std::vector<std::size_t> emptied;
  exifLeft = name("EXIF", exifTooLarge(file, true));
  for (const TiffEntry& e : first.entries) {
    const bool left = e.tag == 700     ? name("XMP", xmpTooLarge(text(e.value)))
                      : e.tag == 33723 ? name("IPTC", iptcTooLarge(e.value))
                      : e.tag == 34377 ? name("IPTC", photoshopIptcTooLarge(e.value))
                                       : exifLeft;
    if (left) emptied.push_back(e.at);
  }
  if (emptied.empty()) return copy;
  copy.assign(file.begin(), file.end());
  for (const std::size_t at : emptied) std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(at + 4), 4, 0);
  if (exifLeft && first.next) std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(first.next), 4, 0);
  return copy;
}

// Names a damaged block once: reading the blocks apart and checking what exiv2 dropped may both
// meet it.
void nameDamaged(const std::string& kind, WarningParts& warning) {
  const std::string named = "the " + kind + " is damaged and is not kept";
  if (std::find(warning.begin(), warning.end(), named) == warning.end()) warning.push_back(named);
}

// Reads the EXIF, XMP and IPTC blocks one by one, where exiv2 refused them together: those
// intact are kept, a damaged one is named. False where the file holds none of them.
bool readBlocksApart(std::span<const unsigned char> file, SourceMetadata::Data& data) {
  const std::vector<MetadataBlock> blocks = metadataBlocksApart(file);
  for (const MetadataBlock& block : blocks) {
    try {
      const auto image = readByExiv2(block.file);
      if (data.exif.empty()) {
        data.exif = image->exifData();
        data.order = image->byteOrder();
      }
      if (data.xmp.empty()) data.xmp = image->xmpData();
      if (data.iptc.empty()) data.iptc = image->iptcData();
    } catch (const std::exception&) {
      nameDamaged(block.kind, data.warning);
    }
  }
  return !blocks.empty();
}

// The JPEG exiv2 is given: the segments before the coded data but the colour profile's. The host
// reads the profile itself, with the pixels, and names it where it is damaged; exiv2 refuses the
// whole file for a profile it finds damaged, which would name metadata the file need not hold.
std::vector<unsigned char> jpegWithoutProfile(std::span<const unsigned char> jpeg) {
  std::vector<unsigned char> header{0xFF, 0xD8};
  walkJpegSegments(jpeg, [&](std::size_t at, unsigned char marker, std::span<const unsigned char> payload) {
    // exiv2 takes as a profile any APP2 segment that begins so.
    const bool profile = marker == 0xE2 && payload.size() >= 11 && std::memcmp(payload.data(), "ICC_PROFILE", 11) == 0;
    if (!profile) {
      const std::span<const unsigned char> segment = jpeg.subspan(at, 4 + payload.size());
      header.insert(header.end(), segment.begin(), segment.end());
    }
    return true;
  });
  header.insert(header.end(), {0xFF, 0xD9});
  return header;
}

// Whether a JPEG's Photoshop segment, made a file of its own, holds an IPTC record that does
// not decode.
bool iptcRecordDamaged(const std::vector<unsigned char>& segmentFile) {
  constexpr std::size_t kPayload = 6, kHeader = 14;  // the marker and length; "Photoshop 3.0" and its zero byte
  if (segmentFile.size() < kPayload + kHeader + 2) return false;
  const Exiv2::byte* resources = segmentFile.data() + kPayload + kHeader;
  const auto size = static_cast<long>(segmentFile.size() - kPayload - kHeader - 2);
  const Exiv2::byte* record = nullptr;
  std::uint32_t header = 0, bytes = 0;
  if (Exiv2::Photoshop::locateIptcIrb(resources, size, &record, &header, &bytes) != 0 || !record) return false;
  Exiv2::IptcData decoded;
  return Exiv2::IptcParser::decode(decoded, record + header, bytes) != 0;
}

// exiv2 passes over a sub-directory of the EXIF that does not read (its offset past the file,
// no entries) and keeps the tag that points to it; carried along, that tag points nowhere in the
// result. The tag goes, and the directory is named.
void dropUnreadDirectories(Exiv2::ExifData& exif, WarningParts& warning) {
  static constexpr struct {
    const char* pointer;
    const char* group;
    const char* name;
  } kDirectories[] = {{"Exif.Image.ExifTag", "Photo", "EXIF's Photo"},
                      {"Exif.Image.GPSTag", "GPSInfo", "EXIF's GPS"},
                      {"Exif.Photo.InteroperabilityTag", "Iop", "EXIF's Interoperability"}};
  for (const auto& d : kDirectories) {
    const auto pointer = exif.findKey(Exiv2::ExifKey(d.pointer));
    if (pointer == exif.end()) continue;
    const bool read = std::any_of(exif.begin(), exif.end(), [&](const Exiv2::Exifdatum& tag) {
      return tag.groupName() == d.group && tag.key() != d.pointer;
    });
    if (read) continue;
    exif.erase(pointer);
    warning.push_back("the " + std::string(d.name) + " directory is damaged and is not kept");
  }
}

// The images the EXIF holds beside the photograph show it before the filter: a result does not
// carry them (see describesAnotherImage), and says so. A TIFF's further pages are named with
// its pixels.
void nameOtherImages(const Exiv2::ExifData& exif, Format format, WarningParts& warning) {
  const auto holds = [&](auto isGroup) {
    return std::any_of(exif.begin(), exif.end(), [&](const Exiv2::Exifdatum& tag) { return isGroup(tag.groupName()); });
  };
  if (format != Format::tiff && holds([](const std::string& g) { return g == "Thumbnail"; }))
    warning.push_back("the EXIF's thumbnail (it shows the photograph before the filter)");
  else if (format == Format::tiff &&
           holds([](const std::string& g) { return g.starts_with("SubImage") || g.starts_with("SubThumb"); }))
    warning.push_back("the TIFF's sub-images (they show the photograph before the filter)");
}

}  // namespace

SourceMetadata readMetadata(std::span<const unsigned char> file) {
  quietExiv2();
  SourceMetadata metadata;
  SourceMetadata::Data& data = *metadata.data_;
  std::span<const unsigned char> forExiv2 = file;
  PngText png;
  std::vector<unsigned char> jpegHeader;
  const Format format = formatOf(file);
  if (format == Format::png) {
    png = readPngText(file);
    data.pngText = std::move(png.chunks);
    data.textWarning = png.warning;
    data.textBudget = png.budget;
    forExiv2 = png.forExiv2;
  } else if (format == Format::jpeg) {
    data.comments = readJpegComments(file);
    jpegHeader = jpegWithoutProfile(file);
    forExiv2 = jpegHeader;
  } else if (std::optional<TiffDirectoryMetadata> big = readBigTiffMetadata(file)) {
    data.exif = std::move(big->exif);
    data.xmp = std::move(big->xmp);
    data.iptc = std::move(big->iptc);
    data.order = big->order;
    data.warning = std::move(big->left);
    eraseResolutionNotAsExifHoldsIt(data.exif);
    return metadata;
  }
  data.blocks = readFileBlocks(file);
  bool exifLeft = false;
  // Counted in what exiv2 is given (a JPEG's segments without its profile), and left out of it.
  const std::vector<unsigned char> lighter = format == Format::jpeg || format == Format::tiff
                                                 ? withoutTooLargeBlocks(forExiv2, format, data.warning, exifLeft)
                                                 : std::vector<unsigned char>();
  if (!lighter.empty()) forExiv2 = lighter;
  try {
    const auto source = readByExiv2(forExiv2);
    data.exif = source->exifData();
    data.xmp = source->xmpData();
    data.iptc = source->iptcData();
    data.order = source->byteOrder();
  } catch (const std::exception&) {
    const bool apart = (format == Format::png || format == Format::jpeg) && readBlocksApart(forExiv2, data);
    if (!apart) data.warning.push_back("the metadata is damaged and is not kept");
  }
  // What is left of a TIFF's first directory whose EXIF is not read is its emptied tags, but the
  // Photoshop resources beside its IPTC, named below.
  if (exifLeft)
    for (auto at = data.exif.begin(); at != data.exif.end();)
      at = at->key() == "Exif.Image.ImageResources" ? std::next(at) : data.exif.erase(at);
  // A TIFF's resolution tags are its own place for the resolution, which the pixels are read with
  // (as libtiff reads them, SHORT and LONG numbers too): where they are not as EXIF holds them, a
  // result's EXIF takes the photograph's resolution instead, and one the reader could not use is
  // named there. Rationals stay as the file holds them, exactly.
  if (format == Format::tiff) eraseResolutionNotAsExifHoldsIt(data.exif);
  dropUnreadDirectories(data.exif, data.warning);
  nameOtherImages(data.exif, format, data.warning);
  if (const auto resources = data.exif.findKey(Exiv2::ExifKey("Exif.Image.ImageResources"));
      format == Format::tiff && resources != data.exif.end()) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(resources->size()));
    resources->copy(bytes.data(), Exiv2::littleEndian);
    if (const std::size_t other = photoshopResourcesBesideIptc(bytes))
      data.warning.push_back("the Photoshop resources (" + sizeText(other) +
                             ") of the TIFF's ImageResources tag (the host carries its IPTC alone)");
    // exiv2 takes the IPTC from among the resources where no IPTC tag holds it.
    if (const IptcCut cut = iptcResourceCut(bytes);
        cut && data.exif.findKey(Exiv2::ExifKey("Exif.Image.IPTCNAA")) == data.exif.end())
      data.warning.push_back(cut.text("its ImageResources tag holds"));
  }
  // Where the rest of the file reads, exiv2 drops a block it cannot decode with only a warning of
  // its own: an XMP packet that does not parse, an IPTC record, an EXIF whose first directory lies
  // outside its block.
  for (const MetadataBlock& block : metadataBlocksApart(forExiv2)) {
    const std::string kind = block.kind;
    Exiv2::XmpData parsed;
    const bool damaged = kind == "EXIF"  ? data.exif.empty()
                         : kind == "XMP" ? data.xmp.empty() && !block.xmpPacket.empty() &&
                                               Exiv2::XmpParser::decode(parsed, block.xmpPacket) != 0
                         : kind == "IPTC" ? data.iptc.empty() && format == Format::jpeg && iptcRecordDamaged(block.file)
                                          : false;
    if (damaged) nameDamaged(kind, data.warning);
  }
  return metadata;
}

Resolution exifResolution(const SourceMetadata& source) {
  std::string why;  // named when the metadata is carried
  const Resolution r = exifResolutionOf(source.data_->exif, why);
  return r.held() ? r : Resolution{};
}

MetadataCopy copyMetadata(const SourceMetadata& source, const ImageFile& written, int image, int to) {
  quietExiv2();
  MetadataCopy copy;
  const SourceMetadata::Data& data = *source.data_;
  Omissions omissions;
  omissions.add(data.warning);
  omissions.add(data.textWarning);
  omissions.add(data.blocks.notKept);
  try {
    Exiv2::ExifData exif = data.exif;
    Exiv2::XmpData xmp = data.xmp;
    const Exiv2::IptcData& iptc = data.iptc;
    const PngColour& colour = data.blocks.colour;
    if (exif.empty() && xmp.empty() && iptc.empty() && data.pngText.empty() && data.comments.empty() &&
        colour.empty()) {
      copy.warning = omissions.text();
      return copy;
    }

    for (const char* tag : kLayoutTags) {
      const auto found = exif.findKey(Exiv2::ExifKey(tag));
      if (found != exif.end()) exif.erase(found);
    }
    for (auto at = exif.begin(); at != exif.end();)
      at = describesAnotherImage(at->groupName()) ? exif.erase(at) : std::next(at);
    updateSize<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Image.ImageWidth", "Exif.Image.ImageLength", written.width,
                                                written.height);
    updateSize<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension",
                                                written.width, written.height);
    updateSize<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.tiff.ImageWidth", "Xmp.tiff.ImageLength", written.width,
                                              written.height);
    updateSize<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.exif.PixelXDimension", "Xmp.exif.PixelYDimension",
                                              written.width, written.height);

    unsigned char signature[8] = {};
    const Format format = pread(image, signature, sizeof signature, 0) == sizeof signature
                              ? formatOf(std::span<const unsigned char>(signature))
                              : Format::other;
    if (format == Format::other) throw Failure("the result is not a PNG, TIFF or JPEG file");
    const std::string in = std::string(" in a ") + formatName(format);

    // The photograph's text, in the result format's own places.
    std::vector<unsigned char> insert;
    const auto append = [&insert](const std::vector<unsigned char>& bytes) {
      insert.insert(insert.end(), bytes.begin(), bytes.end());
    };
    // What the result's comments and text tags take in all, and what is left to inflate.
    std::size_t room = kMaxResultText;
    std::size_t budget = data.textBudget;
    for (const std::string& comment : data.comments) {
      const std::string of = "a JPEG comment of " + std::to_string(comment.size()) + " bytes";
      const std::string text = format == Format::jpeg ? comment : commentAsUtf8(comment);
      if (text.size() > room) {
        omissions.add(of + " (" + whyTextNotRead(TextRead::pastRoom, budget) + ")");
        continue;
      }
      if (format == Format::png) {
        append(pngTextChunk("Comment", text));
      } else if (format == Format::jpeg) {
        append(jpegCommentSegments(comment));
      } else if (comment.empty()) {
        // As the ImageDescription it would say nothing, and leave no place for a comment after it.
        omissions.add("an empty JPEG comment has no place" + in);
        continue;
      } else if (!putInExif(exif, "Exif.Image.ImageDescription", text)) {
        omissions.add(of + " (the TIFF's ImageDescription holds another)");
        continue;
      }
      room -= text.size();
      if (const std::size_t cut = format == Format::jpeg ? 0 : commentPastZero(comment))
        omissions.add(of + " is cut at its zero byte: the " + std::to_string(cut) + " bytes after it have no place" +
                      in + "'s text");
    }
    std::vector<std::string> noPlace;
    for (const PngTextChunk& chunk : data.pngText) {
      if (format == Format::png) {
        append(chunk.bytes);
        continue;
      }
      const TextPlace* place = placeOf(chunk.key);
      std::string text;
      const std::size_t budgetBefore = budget;
      if (!place) {
        noPlace.push_back(quotedKey(chunk.key));
      } else if (const TextRead read = pngChunkText(chunk, budget, room, text); read != TextRead::whole) {
        omissions.add("the PNG text " + quotedKey(chunk.key) + " (" + whyTextNotRead(read, budgetBefore) + ")");
      } else if (format == Format::jpeg && place->comment) {
        append(jpegCommentSegments(text));
        room -= text.size();
      } else if (!putInExif(exif, place->exifTag, text)) {
        omissions.add("the PNG text " + quotedKey(chunk.key) + " (the " + Exiv2::ExifKey(place->exifTag).tagName() +
                      " holds another)");
      } else {
        room -= text.size();
      }
    }
    if (!noPlace.empty())
      omissions.add("the PNG text " + listNames(noPlace) + (noPlace.size() == 1 ? " has" : " have") + " no place" + in);
    checkExifResolution(exif, written.resolution, format == Format::tiff, omissions);
    carryPngColour(colour, format, written, exif, append, omissions);
    giveResolution(exif, written.resolution);

    std::vector<Exiv2::Exifdatum> leftOfJpeg;
    if (format == Format::jpeg) {
      leftOfJpeg = fitJpegExif(exif);
      std::string packet;
      if (!xmp.empty() &&
          Exiv2::XmpParser::encode(packet, xmp,
                                   Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting) == 0 &&
          packet.size() > kJpegXmpBytes) {
        omissions.add("the XMP (" + sizeText(packet.size()) + ") does not fit in a JPEG's XMP segment");
        xmp.clear();
      }
    }
    if (format == Format::tiff) setTiffImageTags(image, exif, written, omissions);

    // The tagged file is made in memory and written whole to `to`: the written image stays
    // as it is should anything fail.
    const MappedFile imageFile(image);
    Spliced file{imageFile.bytes(), 0, {}};
    Exiv2::Image::AutoPtr tagged;
    if (!exif.empty() || !xmp.empty() || !iptc.empty()) {
      tagged = imageFile.open();
      tagged->readMetadata();
      tagged->setExifData(exif);
      tagged->setXmpData(xmp);
      tagged->setIptcData(iptc);
      tagged->writeMetadata();
      if (tagged->io().open() != 0) throw Failure("the tagged file cannot be read back");
      file.base = {tagged->io().mmap(), static_cast<std::size_t>(tagged->io().size())};
    }
    if (file.base.empty()) throw Failure("a file is empty or cannot be read");
    if (format == Format::png) {
      if (!exif.empty() && !pngHoldsChunk(file.base, "eXIf")) {
        const std::vector<unsigned char> chunk = exifChunk(exif, data.order);
        insert.insert(insert.begin(), chunk.begin(), chunk.end());
      }
      file.at = pngPlaceBeforeImageData(file.base);
    } else if (format == Format::jpeg) {
      file.at = jpegPlaceAfterApplicationSegments(file.base);
      if (!exif.empty()) {
        const std::vector<Exiv2::Exifdatum> dropped = droppedFromJpeg(exif, file.base.data(), file.base.size());
        leftOfJpeg.insert(leftOfJpeg.end(), dropped.begin(), dropped.end());
      }
      if (!leftOfJpeg.empty())
        omissions.add(describeTags(leftOfJpeg) + (leftOfJpeg.size() == 1 ? " does" : " do") +
                      " not fit in a JPEG's EXIF segment");
    } else if (!exif.empty()) {
      const std::vector<std::string> missing = missingFromTiff(exif, file.base.data(), file.base.size());
      if (!missing.empty())
        omissions.add(listNames(missing) + (missing.size() == 1 ? " has" : " have") + " no place" + in +
                      "'s directory");
    }
    if (!insert.empty() && file.at == 0) throw Failure("the result has no place for its text");
    file.insert = std::move(insert);
    const bool ok = writeSpliced(to, file);
    const int writeError = errno;
    if (tagged.get()) {
      tagged->io().munmap();
      tagged->io().close();
    }
    if (!ok) {
      omissions.add("cannot write the result: " + std::string(std::strerror(writeError)));
      copy.warning = omissions.text();
      return copy;
    }
    copy.written = true;
  } catch (const Failure& e) {
    omissions.add(e.what());
  } catch (const std::bad_alloc&) {
    omissions.add("the photograph's metadata (there is not memory enough to write it into the result)");
  } catch (const std::exception&) {
    omissions.add("the photograph's metadata (it cannot be written into the result)");
  }
  copy.warning = omissions.text();
  return copy;
}

}  // namespace host
