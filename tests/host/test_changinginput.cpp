// lumeno-host while another program rewrites the photograph in place (a copy over it, a shell's
// redirection, an editor saving): the run never dies of it, and it either filters the
// photograph as it was read, with its metadata, or refuses it naming the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "host/imagefile.h"
#include "support/plugintree.h"
#include "support/pngbytes.h"
#include "support/runprocess.h"
#include "support/segments.h"

namespace fs = std::filesystem;
using host::FileFormat;
using host::ImageFile;
using testsupport::PluginTree;
using testsupport::ProcessResult;

namespace {

constexpr uid_t kNobody = 65534;

std::string bytesOf(const fs::path& path) { return testsupport::readText(path.string()); }

void writeWhole(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Noise, so that the compressed file is about as large as its pixels and takes its time to
// decode.
ImageFile noise(int width, int height, int bits, unsigned seed = 7) {
  ImageFile image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  std::mt19937 random(seed);
  const int full = bits == 16 ? 32768 : 255;
  image.rgb.resize(std::size_t(width) * height * 3);
  for (std::uint16_t& v : image.rgb) v = static_cast<std::uint16_t>(random() % (full + 1));
  return image;
}

void setOrientation(const fs::path& path, int orientation) {
  const auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
  exif["Exif.Image.Make"] = "Orvane test camera";
  image->setExifData(exif);
  image->writeMetadata();
}

int orientationOf(const fs::path& path) {
  const auto image = Exiv2::ImageFactory::open(path.string());
  image->readMetadata();
  const auto found = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return found == image->exifData().end() ? -1 : static_cast<int>(found->toLong());
}

// The PNG with its image data cut into chunks of `size` bytes: a file whose chunks take long to
// walk, as a reader of its metadata does.
std::string pngInSmallChunks(const std::string& png, std::size_t size) {
  const auto word = [&](std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(png[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8 | static_cast<unsigned char>(png[at + 3]);
  };
  const auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(data.size() >> shift);
    out += type + data;
    const std::string crcInput = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(crcInput.data()), static_cast<uInt>(crcInput.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift);
    return out;
  };
  std::string before = png.substr(0, 8), data, after;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = word(at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IDAT")
      data += png.substr(at + 8, length);
    else
      (data.empty() ? before : after) += png.substr(at, 12 + length);
    at += 12 + std::size_t{length};
  }
  for (std::size_t at = 0; at < data.size(); at += size) before += chunk("IDAT", data.substr(at, size));
  return before + after;
}

// Rewrites a file in place until it is destroyed, with each of `versions` in turn. Cutting, as
// `cp` over it or a shell's `>` does, the file is cut to nothing, stays so `empty`, and is
// written whole; else it is written over from its start, as a program saving into the file it
// opened does. Then it stays whole `whole`.
class Rewriter {
 public:
  Rewriter(fs::path path, std::vector<std::string> versions, bool cutting, std::chrono::milliseconds empty,
           std::chrono::milliseconds whole)
      : path_(std::move(path)), versions_(std::move(versions)), thread_([this, cutting, empty, whole] {
          for (std::size_t turn = 0; !stop_; ++turn) {
            const std::string& bytes = versions_[turn % versions_.size()];
            const int fd = open(path_.c_str(), O_WRONLY | (cutting ? O_TRUNC : 0) | O_CLOEXEC);
            if (fd < 0) return;
            if (cutting) std::this_thread::sleep_for(empty);
            for (std::size_t done = 0; done < bytes.size();) {
              const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
              if (n <= 0) break;
              done += static_cast<std::size_t>(n);
            }
            close(fd);
            ++rewrites_;
            std::this_thread::sleep_for(whole);
          }
        }) {}
  ~Rewriter() {
    stop_ = true;
    thread_.join();
  }
  int rewrites() const { return rewrites_; }

 private:
  fs::path path_;
  std::vector<std::string> versions_;
  std::atomic<bool> stop_{false};
  std::atomic<int> rewrites_{0};
  std::thread thread_;
};

// An uncompressed 16-bit RGB TIFF: bytes taken from two versions of it still decode.
void writePlainTiff(const fs::path& path, const ImageFile& image) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
  std::vector<std::uint16_t> row(std::size_t(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = host::hostToFile16(image.rgb[std::size_t(y) * row.size() + i]);
    TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
}

class ChangingInput : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<PluginTree>(LUMENO_FAKE_EDITOR, "changing");
    results_ = tree_->root() / "results";
    fs::create_directories(results_);
    output_ = results_ / "out.png";
    action_ = (tree_->root() / "action.txt").string();
    std::ofstream(action_) << "khue float 0.01\n";
  }

  std::vector<std::string> command(const fs::path& input) const {
    return {LUMENO_HOST_PATH, "--plugin",    tree_->plugin(), "--action",
            action_,          "--no-dialog", input.string(),  output_.string()};
  }
  testsupport::Environment environment(const std::string& scenario) const {
    return {{"LUMENO_FAKE_EDITOR", scenario}, {"LUMENO_TEST_RUN", tree_->root().string()}};
  }

  // Waits until the run has read the photograph: its segments exist once the pixels are in.
  static void waitForTheRead(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (testsupport::runSegmentsGone(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // What a run may end with: the photograph as it was read, inverted, with its orientation; or
  // a refusal naming it. Never a signal, and nothing of the run's beside the result.
  void expectReadOrRefused(const ProcessResult& r, const fs::path& input, const ImageFile& expected, int& written) {
    expectReadOrRefused(r, input, std::vector<const ImageFile*>{&expected}, written);
  }
  // As above, for a photograph rewritten with other versions: the result is one of them whole.
  void expectReadOrRefused(const ProcessResult& r, const fs::path& input, const std::vector<const ImageFile*>& versions,
                           int& written) {
    ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 3) << "exit " << r.exitCode << ": " << r.err;
    for (const auto& entry : fs::directory_iterator(results_))
      EXPECT_EQ(entry.path(), output_) << "left beside the result: " << entry.path();
    if (r.exitCode == 3) {
      EXPECT_NE(r.err.find(input.string()), std::string::npos) << r.err;
      return;
    }
    ++written;
    EXPECT_EQ(testsupport::pngFileChecksumProblems(output_.string()), "");
    ImageFile out;
    ASSERT_EQ(host::readImageFile(output_.string(), out), "");
    const auto filtered = [&](const ImageFile& version) {
      const int full = version.bits == 16 ? 32768 : 255;
      if (out.rgb.size() != version.rgb.size()) return false;
      for (std::size_t i = 0; i < version.rgb.size(); ++i)
        if (out.rgb[i] != full - version.rgb[i]) return false;
      return true;
    };
    EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const ImageFile* v) { return filtered(*v); }))
        << "the result is no version of the photograph, filtered";
    EXPECT_EQ(orientationOf(output_), 6);
    fs::remove(output_);
  }

  std::unique_ptr<PluginTree> tree_;
  fs::path results_, output_;
  std::string action_;
};

}  // namespace

// Rewritten once the pixels are in, during the render: the run has all it needs of the
// photograph by then, and writes the photograph as it was read, with its metadata. A PNG whose
// image data lies in many small chunks keeps a reader of its metadata busy long enough for the
// rewrite to shrink the file under it, every time.
TEST_F(ChangingInput, PhotographRewrittenDuringTheRenderIsFilteredAsItWasRead) {
  const ImageFile photo = noise(400, 300, 8);
  const fs::path input = tree_->root() / "in.png";
  ASSERT_EQ(host::writeImageFile(input.string(), photo, FileFormat::png), "");
  writeWhole(input, pngInSmallChunks(bytesOf(input), 8));
  setOrientation(input, 6);
  const std::string bytes = bytesOf(input);
  ImageFile expected;
  ASSERT_EQ(host::readImageFile(input.string(), expected), "");

  int written = 0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const pid_t pid = testsupport::startProcess(command(input), environment("slow:1"), tree_->root().string());
    waitForTheRead(pid);
    ProcessResult r;
    {
      const Rewriter rewriter(input, {bytes}, true, std::chrono::milliseconds(20), std::chrono::milliseconds(5));
      r = testsupport::finishProcess(pid, tree_->root().string());
      EXPECT_GT(rewriter.rewrites(), 0);
    }
    writeWhole(input, bytes);
    expectReadOrRefused(r, input, expected, written);
  }
  // Nothing made the photograph unreadable when it was read.
  EXPECT_EQ(written, 3);
}

// Rewritten from the start of the run, while it reads: each run reads the whole photograph as
// it stood, or refuses it naming it. A 16-bit TIFF and a JPEG with EXIF, cut and written again;
// and an uncompressed TIFF written over in place with another version of the same size, whose
// mixed bytes would still decode.
TEST_F(ChangingInput, PhotographRewrittenWhileItIsReadIsReadWholeOrRefused) {
  struct Case {
    const char* name;
    FileFormat format;
    bool plain;  // uncompressed, in two versions written over each other
    int runs;
  };
  for (const Case c : {Case{"cut16.tif", FileFormat::tiff, false, 8}, Case{"cut.jpg", FileFormat::jpeg, false, 4},
                       Case{"over16.tif", FileFormat::tiff, true, 8}}) {
    SCOPED_TRACE(c.name);
    const fs::path input = tree_->root() / c.name;
    std::vector<ImageFile> versions;
    std::vector<std::string> bytes;
    for (unsigned seed : c.plain ? std::vector<unsigned>{1, 2} : std::vector<unsigned>{1}) {
      const ImageFile image = noise(1200, 900, c.format == FileFormat::jpeg ? 8 : 16, seed);
      if (c.plain)
        writePlainTiff(input, image);
      else
        ASSERT_EQ(host::writeImageFile(input.string(), image, c.format), "");
      setOrientation(input, 6);
      bytes.push_back(bytesOf(input));
      ASSERT_EQ(host::readImageFile(input.string(), versions.emplace_back()), "");
    }
    std::vector<const ImageFile*> expected;
    for (const ImageFile& v : versions) expected.push_back(&v);
    int written = 0;
    for (int run = 0; run < c.runs; ++run) {
      ProcessResult r;
      {
        const Rewriter rewriter(input, bytes, !c.plain, std::chrono::milliseconds(3),
                                std::chrono::milliseconds(c.plain ? 1 : 3));
        r = testsupport::runProcess(command(input), environment("invert"), tree_->root().string());
      }
      writeWhole(input, bytes.front());
      expectReadOrRefused(r, input, expected, written);
    }
  }
}

// A photograph of another user's, which they rewrite from a shell while the run renders.
TEST_F(ChangingInput, AnotherUsersPhotographRewrittenDuringTheRender) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  const fs::path theirs = tree_->root() / "theirs";
  fs::create_directories(theirs);
  const ImageFile photo = noise(400, 300, 8);
  const fs::path input = theirs / "in.png", copy = theirs / "copy.png";
  ASSERT_EQ(host::writeImageFile(input.string(), photo, FileFormat::png), "");
  writeWhole(input, pngInSmallChunks(bytesOf(input), 8));
  setOrientation(input, 6);
  fs::copy_file(input, copy);
  ImageFile expected;
  ASSERT_EQ(host::readImageFile(input.string(), expected), "");
  for (const fs::path& p : {theirs, input, copy}) ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0) << p;

  const fs::path scratch = tree_->root() / "rewriter";
  fs::create_directories(scratch);
  int written = 0;
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = testsupport::startProcess(command(input), environment("slow:1"), tree_->root().string());
    waitForTheRead(pid);
    const pid_t rewriter = testsupport::startProcess(
        {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
         "--clear-groups", "--", "/bin/sh", "-c",
         "while :; do : > \"$0\"; sleep 0.02; cat \"$1\" > \"$0\"; sleep 0.005; done", input.string(), copy.string()},
        {}, scratch.string());
    const ProcessResult r = testsupport::finishProcess(pid, tree_->root().string());
    kill(rewriter, SIGKILL);
    testsupport::finishProcess(rewriter, scratch.string());
    fs::copy_file(copy, input, fs::copy_options::overwrite_existing);
    expectReadOrRefused(r, input, expected, written);
  }
  EXPECT_EQ(written, 2);
}

// Rewritten in place in the middle of the read, from its start, with its modification time put
// back (as `cp -p` and `rsync --inplace -t` do): the bytes read are half of each version, and
// the size and modification time are as they were. The change time tells. Where the stamps
// change more coarsely than the writes come, no time tells: a file changed within the second
// before the read began is read a second time, which differs, even when the first read took
// longer than that second. That second reading waits for a second without change: a writer that
// pauses 0.9 s between its pieces is seen writing the next within it.
TEST_F(ChangingInput, ARewriteInPlaceThatPutsTheTimesBackIsRefused) {
  const struct {
    const char* as;
    const char* says;
  } cases[] = {
      {"", "its change time changed"},
      {"saved-as-opened,coarse-stamps", "two readings of it differ"},
      {"saved-as-opened,coarse-stamps,slow-read", "two readings of it differ"},
      {"saved-as-opened,rest-in-a-pause", "its change time changed"},
  };
  // Uncompressed, so that half of one version and half of the other still decode.
  const fs::path input = tree_->root() / "over.tif", other = tree_->root() / "other.tif";
  writePlainTiff(other, noise(300, 200, 16, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    writePlainTiff(input, noise(300, 200, 16, 1));
    const std::string before = bytesOf(input);
    ASSERT_EQ(before.size(), fs::file_size(other));
    if (!*c.as) {
      // Stamps two clock seconds old: not changed within the second before the read.
      struct stat st {};
      ASSERT_EQ(stat(input.c_str(), &st), 0);
      for (timespec now{}; clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec < st.st_ctim.tv_sec + 2;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    testsupport::Environment env = environment("invert");
    env["LD_PRELOAD"] = LUMENO_REWRITE_IN_READ;
    env["LUMENO_REWRITE_IN_READ"] = input.string();
    env["LUMENO_REWRITE_WITH"] = other.string();
    env["LUMENO_REWRITE_AS"] = c.as;
    env["ASAN_OPTIONS"] = testsupport::sanitizerOptionsBesidePreload();
    const ProcessResult r = testsupport::runProcess(command(input), env, tree_->root().string());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(input.string() + " changed while it was read (" + c.says + ")"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_EQ(bytesOf(input), bytesOf(other)) << "not rewritten during the read";
    fs::remove(output_);
  }
}
