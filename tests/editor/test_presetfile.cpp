// Preset files: the version-4 form written and read, the two older forms read, and damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pmmintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "editor_fixtures.h"
#include "exchange/paramranges.h"
#include "growingfile.h"
#include "paramfields.h"
#include "presetfile.h"
#include "presetitem.h"

namespace {
// Gives each test an empty folder, removed with the fixture, and a list that receives the presets
// read. Reading appends to the list, so a test that reads several files clears it in between, or
// item(0) would still be the first file's preset.
class PresetFileTest : public ::testing::Test {
 protected:
  // The file is closed when f goes out of scope, so its bytes are on disk before the caller reads
  // the path.
  QString write(const char* name, const QByteArray& text) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
  }
  // Returns the number of presets added. A new reader serves each call; tests that need its
  // `failed` flag make their own.
  int read(const QString& path) {
    PresetReader reader(QStringLiteral("OrvaneLumeno"), &list);
    return reader.readFile(path);
  }
  // The cast is unchecked and holds because the rows come from PresetReader. A row that does not
  // exist gives null, so the count is checked before most uses.
  PresetItem* item(int row) { return static_cast<PresetItem*>(list.item(row)); }
  QTemporaryDir dir;
  QListWidget list;
};

// Puts the body into the element the reader looks for. The version decides how the body is read:
// attribute names, scale and where a preset's name comes from.
QByteArray wrap(const char* version, const char* body) {
  return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><OrvaneLabs><OrvaneLumeno Version=\"") + version +
         "\">" + body + "</OrvaneLumeno></OrvaneLabs></root>";
}
}  // namespace

TEST_F(PresetFileTest, SoftGlowRoundTrips) {
  PresetItem preset(nullptr, PresetItem::kType);
  preset.name = QStringLiteral("Soft Glow");
  preset.author = QStringLiteral("Ann");
  preset.alsoGoodFor = QStringLiteral("Black and White");
  preset.params = kDefaultParams;
  preset.params.adaptiveExposure = 0.123456789;
  preset.params.contrast = -4;
  preset.params.useDenoise = 1;
  const QString path = dir.filePath(QStringLiteral("Soft_Glow.ovp"));
  ASSERT_TRUE(PresetWriter(nullptr).writeXmlFile(path, &preset));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // The element name has underscores for blanks, while NAME keeps the name as the user wrote it.
  EXPECT_TRUE(text.contains("<Soft_Glow NAME=\"Soft Glow\""));
  // Values are stored times 1000 with six significant digits, so 0.123456789 becomes 123.457 and
  // reads back as 0.123457, not as the value that was set.
  EXPECT_TRUE(text.contains("Adaptive_Exposure=\"123.457\""));
  EXPECT_TRUE(text.contains("Contrast=\"-4000\""));
  EXPECT_TRUE(text.contains("Hightlight=\"20\""));
  // Flags go through the same scale as the real values: 1 is stored as 1000.
  EXPECT_TRUE(text.contains("use_Orvane_Quietra=\"1000\""));
  EXPECT_TRUE(text.contains("OrvaneLumeno Version=\"4.0.0\""));
  ASSERT_EQ(read(path), 1);
  EXPECT_EQ(item(0)->text(), QStringLiteral("Soft Glow"));
  EXPECT_EQ(item(0)->author, QStringLiteral("Ann"));
  EXPECT_TRUE(item(0)->modifiable);
  EXPECT_TRUE(item(0)->alsoGoodFor.isEmpty());  // written, never read
  EXPECT_EQ(double{item(0)->params.adaptiveExposure}, 0.123457);
  EXPECT_EQ(double{item(0)->params.contrast}, -4.0);
  EXPECT_EQ(double{item(0)->params.highlight}, 0.02);
  EXPECT_EQ(item(0)->params.useDenoise, 1);
  EXPECT_EQ(item(0)->formatMajor, 4);
}

TEST_F(PresetFileTest, OlderFormsScaleAndNameTheirElements) {
  const QString v3 = write("v3.ovp", wrap("3.0.0",
                                          "<Soft_Glow AUTHOR=\"A\" Mod=\"1\" LHT=\"20\" LAEQS=\"6000\" MODE=\"1000\"/>"
                                          "<B/><C/><D/><E/>"));
  // Unlike a version-4 file, a version-3 file lists each of its presets. Their names come from the
  // elements, with underscores turned into blanks.
  ASSERT_EQ(read(v3), 5);
  EXPECT_EQ(item(0)->name, QStringLiteral("Soft Glow"));
  EXPECT_EQ(double{item(0)->params.highlight}, 0.02);
  EXPECT_EQ(double{item(0)->params.exposureRegions}, 6.0);
  EXPECT_EQ(item(0)->params.processingMode, 1);
  EXPECT_TRUE(item(0)->modifiable);
  // An element without Mod gives a preset that cannot be changed.
  EXPECT_FALSE(item(1)->modifiable);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(item(i)->filePath, v3);
  EXPECT_EQ(item(4)->text(), QStringLiteral("E"));
  list.clear();
  // A version such as 10.0.0 or x is read like 2.1: the values are not divided, so 0.02 stays 0.02
  // and a flag is stored as 1.
  for (const char* version : {"2.1", "10.0.0", "x"}) {
    const QString old = write("old.ovp", wrap(version, "<Old_One LHT=\"0.02\" MODE=\"1\" NM=\"1\" NK=\"x\"/>"));
    ASSERT_EQ(read(old), 1) << version;
    EXPECT_EQ(double{item(0)->params.highlight}, 0.02) << version;
    EXPECT_EQ(item(0)->params.processingMode, 1);
    EXPECT_EQ(item(0)->params.useDenoise, 1);
    EXPECT_EQ(double{item(0)->params.noiseAmount}, 0.0);  // not a number
    list.clear();
  }
}

TEST_F(PresetFileTest, IntegerFieldsTruncateAndOnlyTheFirstPresetOfAVersionFourFileCounts) {
  const QString path = write(
      "two.ovp", wrap("4.0.0",
                      "<First NAME=\"First\" Mod=\"1\"><Parameters Processing_Mode=\"999\" Contrast=\"1000\"/></First>"
                      "<Second NAME=\"Second\"><Parameters Processing_Mode=\"1500\" Contrast=\"2000\"/></Second>"));
  ASSERT_EQ(read(path), 1);
  EXPECT_EQ(item(0)->name, QStringLiteral("First"));
  // 999 / 1000 is cut to 0, and the 1500 further down to 1. Rounding would give 1 and 2.
  EXPECT_EQ(item(0)->params.processingMode, 0);
  EXPECT_EQ(double{item(0)->params.contrast}, 1.0);
  list.clear();
  const QString mode = write("mode.ovp", wrap("4.0.0", "<M NAME=\"M\"><Parameters Processing_Mode=\"1500\"/></M>"));
  read(mode);
  EXPECT_EQ(item(0)->params.processingMode, 1);
}

TEST_F(PresetFileTest, NamesThatAreNoXmlNamesGiveWellFormedFiles) {
  EXPECT_EQ(presetElementName(QStringLiteral("My Preset")), QStringLiteral("My_Preset"));
  // An XML name cannot start with a digit, hence the underscore in front. Each character that is
  // not allowed becomes one underscore, so the three signs between look and x give three.
  EXPECT_EQ(presetElementName(QStringLiteral("3D <look>/\"x\"")), QStringLiteral("_3D__look___x_"));
  PresetItem preset(nullptr, PresetItem::kType);
  preset.name = QStringLiteral("3D <look>/\"x\"");
  const QString path = dir.filePath(QStringLiteral("odd.ovp"));
  ASSERT_TRUE(PresetWriter(nullptr).writeXmlFile(path, &preset));
  testing::internal::CaptureStderr();
  ASSERT_EQ(read(path), 1);
  // Silence shows that the parser found nothing wrong with the element name or with the escaped
  // quotes and brackets in NAME.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(item(0)->name, preset.name);
}

TEST_F(PresetFileTest, TruncatedFileKeepsWhatWasReadAndSaysSo) {
  const QByteArray whole = wrap("3.0.0", "<A LHT=\"20\"/><B LHT=\"30\"/><C LHT=\"40\"/>");
  // Cuts just before the third preset, so the first two elements are whole and the closing tags
  // are missing.
  const QString path = write("cut.ovp", whole.left(whole.indexOf("<C")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(path), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches at the start alone, so the message must begin with this text.
  EXPECT_EQ(err.rfind("Error: Failed to parse file " + path.toStdString() + ": ", 0), 0u) << err;
  EXPECT_EQ(list.count(), 2);
}

TEST_F(PresetFileTest, DamagedFilesAreReadWithoutHarm) {
  const QByteArray sources[] = {
      wrap("4.0.0", "<P NAME=\"P\" Mod=\"1\" SEQNUM=\"3\"><Parameters Contrast=\"1000\" Hue=\"-50\"/></P>"),
      wrap("3.0.0", "<A LHT=\"20\"/><B_c LAEQ=\"500\"/>"), wrap("1", "<Old LHT=\"0.1\"/>")};
  // The fixed seed makes each run damage the files in the same way, so a failing round can be
  // repeated.
  QRandomGenerator random(20261217);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 300; ++round) {
    QByteArray text = sources[round % 3];
    // Odd rounds shorten the text and even ones overwrite up to four bytes. As 2 and 3 share no
    // factor, each of the three sources gets both treatments, 50 times each.
    if (round % 2) {
      // The bound is exclusive, so the text may become empty but is never left whole.
      text.truncate(random.bounded(text.size()));
    } else {
      for (int k = 0; k < 4; ++k) text[random.bounded(text.size())] = static_cast<char>(random.bounded(256));
    }
    // The result is not checked, since damage may leave a readable preset. The test is that
    // reading returns at all.
    read(write("damaged.ovp", text));
    list.clear();
  }
  // Ends the capture and drops the messages; a capture left running would get in the way of the
  // next test that starts one.
  testing::internal::GetCapturedStderr();
}

// A value that is no finite number or lies outside its slider's range would end the dialog in
// the engine or be changed on its way to the controls: the preset is skipped by name, with the
// file and the attribute.
TEST_F(PresetFileTest, PresetsWithValuesNoSliderTakesAreSkippedByName) {
  // `kept` counts the presets of the file that are still listed, as a bad one does not take its
  // neighbours with it. `says` is a part of the message, which quotes the value as the file has
  // it: Hue 100.5 is 0.1005 after the division, just above 0.1.
  const struct {
    const char* file;
    QByteArray text;
    int kept;
    const char* says;
  } cases[] = {
      {"nan.ovp", wrap("4.0.0", "<N NAME=\"Night\"><Parameters Regions=\"nan\" Contrast=\"1000\"/></N>"), 0,
       "the preset \"Night\" is skipped: Regions=\"nan\" is not a finite number"},
      {"huge.ovp", wrap("4.0.0", "<H NAME=\"Huge\"><Parameters Saturation_Boost=\"1e999\"/></H>"), 0,
       "Saturation_Boost=\"1e999\""},
      {"v3.ovp", wrap("3.0.0", "<Good LAEQS=\"6000\"/><Bad_One SB=\"-inf\"/><Also_Good/>"), 2,
       "the preset \"Bad One\" is skipped: SB=\"-inf\""},
      {"old.ovp", wrap("2", "<Old DG=\"INF\"/>"), 0, "DG=\"INF\""},
      {"zero.ovp", wrap("4.0.0", "<Z NAME=\"Zero\"><Parameters Regions=\"0\" Contrast=\"1000\"/></Z>"), 0,
       "the preset \"Zero\" is skipped: Regions=\"0\" is outside the slider's range 1 .. 50 (1000 .. 50000 as stored)"},
      {"below.ovp", wrap("4.0.0", "<B NAME=\"Below\"><Parameters Boost=\"100\"/></B>"), 0, "Boost=\"100\""},
      {"above.ovp", wrap("4.0.0", "<A NAME=\"Above\"><Parameters Hue=\"100.5\"/></A>"), 0,
       "Hue=\"100.5\" is outside the slider's range -0.1 .. 0.1 (-100 .. 100 as stored)"},
      {"toolarge.ovp", wrap("4.0.0", "<H NAME=\"Huge\"><Parameters Strength=\"1e308\"/></H>"), 0, "Strength=\"1e308\""},
      {"tiny.ovp", wrap("4.0.0", "<T NAME=\"Tiny\"><Parameters Sat_Regions=\"5e-324\"/></T>"), 0,
       "Sat_Regions=\"5e-324\""},
      {"v3range.ovp", wrap("3.0.0", "<Good DG=\"250\"/><Bad_One DT=\"19\"/><Also_Good DS=\"50000\"/>"), 2,
       "the preset \"Bad One\" is skipped: DT=\"19\" is outside the slider's range 0.02 .. 0.25 (20 .. 250 as stored)"},
      {"oldrange.ovp", wrap("2", "<Old LAEQS=\"50\" SB=\"0.1\"/>"), 0,
       "the preset \"Old\" is skipped: SB=\"0.1\" is outside the slider's range 0.25 .. 4\n"},
      {"olddenormal.ovp", wrap("2", "<Old DG=\"5e-324\"/>"), 0, "DG=\"5e-324\""},
  };
  // Once the engine is loaded the editor's thread flushes subnormal numbers to zero.
  const unsigned floatMode = _mm_getcsr();
  // The second pass treats subnormal numbers as zero. 5e-324, the smallest positive double, then
  // vanishes in arithmetic, yet the preset must be refused with the same message.
  for (const unsigned mode : {floatMode, floatMode | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON}) {
    _mm_setcsr(mode);
    for (const auto& c : cases) {
      const QString path = write(c.file, c.text);
      testing::internal::CaptureStderr();
      PresetReader reader(QStringLiteral("OrvaneLumeno"), &list);
      const int kept = reader.readFile(path);
      const std::string err = testing::internal::GetCapturedStderr();
      const std::string where = std::string(c.file) + (mode == floatMode ? "" : ", subnormals flushed");
      EXPECT_EQ(kept, c.kept) << where;
      EXPECT_EQ(err.rfind("Error: Failed to parse file " + path.toStdString() + ": ", 0), 0u) << err;
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
      // Set also when other presets of the file were kept, so a count above zero does not mean
      // that the whole file was good.
      EXPECT_TRUE(reader.failed) << where;
      EXPECT_EQ(list.count(), c.kept) << where;
      list.clear();
    }
  }
  // The mode belongs to the thread and would carry over into later tests. The loop uses EXPECT,
  // which continues after a failure, so this line is reached.
  _mm_setcsr(floatMode);
}

// What opens but is no preset file (a FIFO, a device without end, a folder) and a file far
// larger than any preset are refused before they are read, with what is wrong with them.
TEST_F(PresetFileTest, NonRegularAndOversizedFilesAreRefusedUnread) {
  const QString fifo = dir.filePath(QStringLiteral("pipe.ovp"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath(QStringLiteral("folder.ovp"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Blanks after the root leave the XML well formed, so the size is the one reason to refuse this
  // file.
  const QString large =
      write("large.ovp", wrap("4.0.0", "<A NAME=\"A\"><Parameters Contrast=\"1000\"/></A>") + QByteArray(2 << 20, ' '));
  // Should a reader wait for a writer of the FIFO, this one comes and goes at once, so that a
  // fault ends as a failed check rather than a hung test.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      // Without a reader, a non-blocking open of a FIFO for writing fails at once, and the loop
      // tries again 10 ms later. It succeeds only while something has the FIFO open for reading,
      // and closing it then ends that reader's wait.
      const int fd = open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const struct {
    QString path;
    const char* says;
  } cases[] = {
      {fifo, ": not a regular file"},
      {QStringLiteral("/dev/zero"), ": not a regular file"},
      {folder, ": not a regular file"},
      {large, " bytes, more than the 1048576 a preset file holds"},
  };
  for (const auto& c : cases) {
    PresetReader reader(QStringLiteral("OrvaneLumeno"), &list);
    testing::internal::CaptureStderr();
    const int count = reader.readFile(c.path);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 0) << c.path.toStdString();
    EXPECT_TRUE(reader.failed) << c.path.toStdString();
    EXPECT_NE(said.find("Error: Cannot read file " + c.path.toStdString()), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  // The flag must be set before join, or the loop would never end. The checks above are EXPECTs
  // for the same reason: an ASSERT would return with the thread still joinable, and its destructor
  // would end the program.
  done = true;
  writer.join();
  EXPECT_EQ(list.count(), 0);
}

// The bound holds a file of exactly its size: a valid preset padded to 1 MiB with the
// whitespace XML allows after the root is read, and one byte more is refused, with both sizes
// said as they are. A file that grows past the bound after it was measured is refused too,
// while one that reads exactly the bound is read to its end.
TEST_F(PresetFileTest, TheBoundHoldsAFileOfItsSizeAndRefusesOneByteMore) {
  const QByteArray preset = wrap("4.0.0", "<A NAME=\"Padded\"><Parameters Contrast=\"1000\"/></A>");
  const struct {
    qint64 size;
    int kept;
    const char* says;
  } cases[] = {
      {kMaxPresetFileBytes, 1, nullptr},
      {kMaxPresetFileBytes + 1, 0, ": 1048577 bytes, more than the 1048576 a preset file holds"},
  };
  for (const auto& c : cases) {
    // The padding fills up whatever the preset leaves, so the file has exactly c.size bytes.
    const QString path = write("padded.ovp", preset + QByteArray(c.size - preset.size(), '\n'));
    ASSERT_EQ(QFileInfo(path).size(), c.size);
    PresetReader reader(QStringLiteral("OrvaneLumeno"), &list);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.readFile(path), c.kept) << c.size;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reader.failed, c.kept == 0) << said;
    if (c.says) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    } else {
      // A file of exactly the allowed size is read without a word on stderr.
      EXPECT_EQ(said, "");
    }
    ASSERT_EQ(list.count(), c.kept) << c.size;
    if (c.kept) {
      EXPECT_EQ(item(0)->name, QStringLiteral("Padded"));
    }
    list.clear();
  }

  for (const qint64 size : {kMaxPresetFileBytes, kMaxPresetFileBytes + 1}) {
    const testsupport::GrowingFile grown(static_cast<std::size_t>(size));
    ASSERT_TRUE(grown.running());
    const QString path = QString::fromStdString(grown.path());
    // The size reads 0 however much the file will deliver, so a check made before reading lets it
    // pass. Only counting the bytes as they arrive can refuse it.
    ASSERT_EQ(QFileInfo(path).size(), 0) << "measured before it is read";
    QByteArray bytes;
    QString error;
    // Called directly, without a PresetReader, because the number of bytes is what counts here and
    // not their content.
    const bool read = readPresetFileBytes(path, bytes, error);
    if (size == kMaxPresetFileBytes) {
      EXPECT_TRUE(read) << error.toStdString();
      EXPECT_EQ(bytes.size(), size);
    } else {
      EXPECT_FALSE(read);
      // Names the bound alone, whereas the message for a measured file also gives that file's
      // size.
      EXPECT_EQ(error, QStringLiteral("more than the 1048576 bytes a preset file holds"));
    }
  }
}

// Every slider's ends, as the writer stores them, read back as they were: the ends are
// inside their ranges, in the stored scale as well as after the division by 1000.
TEST_F(PresetFileTest, PresetsAtTheEndsOfEverySliderReadBackUnchanged) {
  for (const bool top : {false, true}) {
    PresetItem preset(nullptr, PresetItem::kType);
    preset.name = top ? QStringLiteral("Top") : QStringLiteral("Bottom");
    // Field i has its range and key at index i + 1 of kParamRanges and kParamKeys. The loops here
    // must keep that offset.
    for (int i = 0; i < 18; ++i)
      setRealField(preset.params, i, top ? kParamRanges[i + 1].max : kParamRanges[i + 1].min);
    const QString path = dir.filePath(preset.name + QStringLiteral(".ovp"));
    ASSERT_TRUE(PresetWriter(nullptr).writeXmlFile(path, &preset));
    PresetReader reader(QStringLiteral("OrvaneLumeno"), &list);
    ASSERT_EQ(reader.readFile(path), 1) << preset.name.toStdString();
    // An end that came back even one rounding step outside its range would be refused and set this
    // flag.
    EXPECT_FALSE(reader.failed);
    // Compared for equality, without a tolerance: storing times 1000 and dividing again must give
    // the same value for each end.
    for (int i = 0; i < 18; ++i)
      EXPECT_EQ(realField(item(0)->params, i), realField(preset.params, i)) << kParamKeys[i + 1] << " " << top;
    list.clear();
  }
}
