// lumeno-host with fake editors acting out each way a run can end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exiv2/exiv2.hpp>

#include "exchange/ipcparams.h"
#include "host/imagefile.h"
#include "support/loadedbytes.h"
#include "support/plugintree.h"
#include "support/runprocess.h"
#include "support/segments.h"

namespace fs = std::filesystem;
using testsupport::PluginTree;
using testsupport::ProcessResult;

namespace {

host::ImageFile pattern(int width, int height, int bits) {
  host::ImageFile image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  const int full = bits == 16 ? 32768 : 255;
  for (int i = 0; i < width * height * 3; ++i) image.rgb.push_back(static_cast<std::uint16_t>(i * 97 % (full + 1)));
  return image;
}

class LumenoHost : public ::testing::Test {
 protected:
  void SetUp() override { useTree(LUMENO_FAKE_EDITOR); }

  void useTree(const std::string& editor) {
    tree_ = std::make_unique<PluginTree>(editor, "host");
    input_ = (tree_->root() / "in.png").string();
    output_ = (tree_->root() / "out.png").string();
    action_ = (tree_->root() / "action.txt").string();
    dump_ = (tree_->root() / "editor-view.bin").string();
    marker_ = "LUMENO_TEST_RUN=" + tree_->root().string();
  }

  void writeInput(const host::ImageFile& image) {
    ASSERT_EQ(host::writeImageFile(input_, image, host::FileFormat::png), "");
  }

  ProcessResult run(const std::string& scenario, std::vector<std::string> options) {
    std::vector<std::string> args = {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input_);
    args.push_back(output_);
    const testsupport::Environment env = {
        {"LUMENO_FAKE_EDITOR", scenario}, {"LUMENO_FAKE_DUMP", dump_}, {"LUMENO_TEST_RUN", tree_->root().string()}};
    ProcessResult r = testsupport::runProcess(args, env, tree_->root().string());
    EXPECT_TRUE(testsupport::runSegmentsGone(r.pid));
    EXPECT_EQ(testsupport::processesWithEnvironment(marker_), 0);
    return r;
  }

  IPCParams editorRecord() {
    IPCParams record{};
    std::ifstream in(dump_, std::ios::binary);
    in.read(reinterpret_cast<char*>(&record), sizeof record);
    return record;
  }
  std::vector<unsigned char> editorSegment() {
    const std::string bytes = testsupport::readText(dump_);
    return {bytes.begin() + sizeof(IPCParams), bytes.end()};
  }

  host::ImageFile readOutput() {
    host::ImageFile image;
    EXPECT_EQ(host::readImageFile(output_, image), "");
    return image;
  }

  std::unique_ptr<PluginTree> tree_;
  std::string input_, output_, action_, dump_, marker_;
};

}  // namespace

TEST_F(LumenoHost, InvertedOutputAndRecordedHue) {
  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  const ProcessResult r = run("invert", {"--dialog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const host::ImageFile out = readOutput();
  for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - in.rgb[i]);
  const std::string action = testsupport::readText(action_);
  EXPECT_NE(action.find("khue float 0.050000000000000003\n"), std::string::npos) << action;
  EXPECT_EQ(editorRecord().showUI, 1);
}

TEST_F(LumenoHost, EditorsThatNeverAnswerAreNamedByHowTheyEnded) {
  writeInput(pattern(4, 4, 8));
  struct Case {
    const char* scenario;
    std::vector<std::string> options;
    int exitCode;
    const char* message;
  } cases[] = {
      {"nostatus", {}, 2, "Cannot Proceed: Error: the editor ended without a result (exit code 0).\n"},
      {"abort", {}, 2, "Cannot Proceed: Error: plug-in has crashed: the editor was ended by signal 6 (Aborted).\n"},
      {"hang",
       {"--timeout", "2"},
       2,
       "lumeno-host: timed out: no result after 2 s (--timeout); the editor was ended\n"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> options = {"--dialog"};
    options.insert(options.end(), k.options.begin(), k.options.end());
    // Each message names how the wait ended; an end noticed late would be named as a stall.
    const ProcessResult r = run(k.scenario, options);
    EXPECT_EQ(r.exitCode, k.exitCode) << k.scenario;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << k.scenario << ": " << r.err;
    EXPECT_FALSE(fs::exists(output_)) << k.scenario;
  }
  // An editor that cannot be executed at all.
  const fs::path notExecutable = tree_->root() / "not-a-program";
  std::ofstream(notExecutable) << "plain text\n";
  fs::remove(tree_->editorLink());
  fs::create_symlink(notExecutable, tree_->editorLink());
  const ProcessResult r = run("identity", {"--dialog"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Error: cannot start the editor "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(LumenoHost, AnEditorIsGivenUpOnlyWhenItStopsGivingSignsOfLife) {
  const host::ImageFile in = pattern(4, 4, 8);
  writeInput(in);
  setenv("LUMENO_STALL_SECONDS", "2", 1);
  // Five seconds of work with signs of life: longer than the bound, and still waited for.
  ProcessResult r = run("slow:5", {"--dialog"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readOutput().rgb[0], 255 - in.rgb[0]);
  fs::remove(output_);
  // Silent: given up after the bound, without --timeout.
  const auto started = std::chrono::steady_clock::now();
  r = run("hang", {"--dialog"});
  unsetenv("LUMENO_STALL_SECONDS");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Cannot Proceed: Error: the editor stopped answering: nothing heard from it for 2 s; it was "
                       "ended.\n"),
            std::string::npos)
      << r.err;
  // Far above the 2 s asked for, yet short of the 30 s default that the variable replaces.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(LumenoHost, FailureAndCancelOfTheEditor) {
  writeInput(pattern(4, 4, 8));
  std::ofstream(action_) << "khue float 0.01\n";
  ProcessResult r = run("fail:X", {"--dialog"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Cannot Proceed: X\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(output_));

  r = run("cancel", {"--dialog"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("Cannot Proceed"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_EQ(testsupport::readText(action_), "khue float 0.01\n");
}

TEST_F(LumenoHost, EditorHoldingTheLockAfterItsAnswer) {
  writeInput(pattern(4, 4, 8));
  // Released after a second: the editor is not ended while it still holds the lock.
  ProcessResult r = run("hold:1", {"--dialog"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(dump_ + ".released"));
  EXPECT_EQ(readOutput().rgb[0], 255 - pattern(4, 4, 8).rgb[0]);
  fs::remove(output_);
  fs::remove(dump_ + ".released");
  // Never released: accepted after the bound, and the editor is ended.
  const auto started = std::chrono::steady_clock::now();
  r = run("hold:-1", {"--dialog"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_FALSE(fs::exists(dump_ + ".released"));
  EXPECT_EQ(readOutput().rgb[0], 255 - pattern(4, 4, 8).rgb[0]);
}

TEST_F(LumenoHost, OddWidthRowsArePaddedAndReplayHasNoWindow) {
  writeInput(pattern(5, 3, 8));
  std::ofstream(action_) << "kmod int 0\n";
  const ProcessResult r = run("identity", {"--no-dialog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const IPCParams record = editorRecord();
  EXPECT_EQ(record.rowBytes, 16);
  EXPECT_EQ(record.showUI, 0);
  const std::vector<unsigned char> segment = editorSegment();
  for (int y = 0; y < 3; ++y) EXPECT_EQ(segment[y * 16 + 15], 0xFF);
}

TEST_F(LumenoHost, RectangleLimitsTheChange) {
  const host::ImageFile in = pattern(8, 6, 16);
  writeInput(in);
  const ProcessResult r = run("invert", {"--dialog", "--rect", "2,1,3,4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const host::ImageFile out = readOutput();
  EXPECT_EQ(out.bits, 16);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 5;
      const std::size_t i = (y * 8 + x) * 3;
      ASSERT_EQ(out.rgb[i], inside ? 32768 - in.rgb[i] : in.rgb[i]) << x << "," << y;
    }
}

TEST_F(LumenoHost, ReplayRecordsTheSameDescriptor) {
  writeInput(pattern(4, 4, 8));
  ASSERT_EQ(run("invert", {"--dialog"}).exitCode, 0);
  const std::string recorded = testsupport::readText(action_);
  ASSERT_EQ(run("identity", {"--no-dialog"}).exitCode, 0);
  EXPECT_EQ(double{editorRecord().param.hue}, 0.05);
  EXPECT_EQ(testsupport::readText(action_), recorded);
}

TEST_F(LumenoHost, BadInputExitsWithThree) {
  writeInput(pattern(32, 32, 8));
  EXPECT_EQ(run("identity", {"--no-dialog"}).exitCode, 3);  // nothing recorded to replay
  fs::resize_file(input_, fs::file_size(input_) / 2);
  const ProcessResult r = run("identity", {"--dialog"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(fs::exists(output_));
  writeInput(pattern(8, 8, 8));
  EXPECT_EQ(run("identity", {"--dialog", "--rect", "4,4,5,5"}).exitCode, 3);
  std::ofstream(action_) << "khue float\n";
  EXPECT_EQ(run("identity", {"--no-dialog"}).exitCode, 3);
}

TEST_F(LumenoHost, HelpGoesToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const ProcessResult r = testsupport::runProcess({LUMENO_HOST_PATH, option}, {}, tree_->root().string());
    EXPECT_EQ(r.exitCode, 0) << option;
    EXPECT_EQ(r.out.rfind("usage: lumeno-host", 0), 0u) << option << ": " << r.out;
    EXPECT_EQ(r.err, "") << option;
  }
}

TEST_F(LumenoHost, CommandLineMistakesSayWhatIsWrongWithoutTheUsage) {
  writeInput(pattern(8, 8, 8));
  const struct {
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {{"--rect", "1,2,3"}, "--rect wants X,Y,W,H"},     {{"--rect", "1,2,3,4,5"}, "not \"1,2,3,4,5\""},
      {{"--rect", "-1,0,2,2"}, "must not be negative"},  {{"--rect", "0,0,0,5"}, "at least 1"},
      {{"--rect", "4,4,5,5"}, "outside the 8x8 image"},  {{"--timeout", "soon"}, "--timeout wants a number of seconds"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> options = {"--dialog"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const ProcessResult r = run("identity", options);
    EXPECT_EQ(r.exitCode, 3) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << c.says;  // refused before the editor started
  }
}

TEST_F(LumenoHost, OutputThatCannotBeWrittenIsRefusedBeforeTheRender) {
  writeInput(pattern(8, 8, 8));
  fs::create_directories(tree_->root() / "taken.png");
  const struct {
    fs::path output;
    const char* says;
  } cases[] = {{tree_->root() / "missing" / "out.png", "No such file or directory"},
               {tree_->root() / "taken.png", "it is a folder"}};
  for (const auto& c : cases) {
    output_ = c.output.string();
    const ProcessResult r = run("invert", {"--dialog"});
    EXPECT_EQ(r.exitCode, 3) << output_;
    EXPECT_NE(r.err.find("cannot write " + output_ + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".tmp"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << "the editor ran for " << output_;
    EXPECT_FALSE(fs::exists(action_));
  }
}

TEST_F(LumenoHost, ReplayWithNothingRecordedPointsToTheShippedExample) {
  writeInput(pattern(4, 4, 8));
  const ProcessResult r = run("identity", {"--no-dialog"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("no action is recorded at " + action_), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("share/lumeno4/example-action.txt' '" + action_ + "'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--dialog"), std::string::npos) << r.err;
}

TEST_F(LumenoHost, StandardOutputHoldsOnlyTheResultLine) {
  writeInput(pattern(4, 4, 8));
  const ProcessResult r = run("identity", {"--dialog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("result: " + output_ + ", 4x4, 8-bit", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

TEST_F(LumenoHost, UnusableActionFilesAreRefusedByLineAndNeverLost) {
  writeInput(pattern(4, 4, 8));
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"klqs float 4\nkxyz float 1\n", "action.txt:2: unknown key kxyz"},
      {"klqs int 4\n", "action.txt:1: klqs holds a float, not int"},
      {"kmod float 0\n", "action.txt:1: kmod holds an int, not float"},
      {"klqs float nan\n", "action.txt:1: not a finite number: nan"},
      {"khue float 0\nksb_ float -inf\n", "action.txt:2: not a finite number: -inf"},
      {"klqs float 4\nklqs float 5\n", "action.txt:2: klqs is given twice (first on line 1)"},
      {"klqs float 4\nkhue float 0.0", "action.txt:2: the line is cut off"},
      {"", "holds no parameters"},
      {"\n\n", "holds no parameters"},
  };
  for (const auto& c : cases) {
    std::ofstream(action_) << c.text;
    const ProcessResult r = run("identity", {"--no-dialog"});
    EXPECT_EQ(r.exitCode, 3) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << c.says;
    EXPECT_EQ(testsupport::readText(action_), c.text);
  }
  // With a window the run starts from the defaults; the unreadable file survives a cancel and
  // is kept aside when OK records a new one.
  const std::string unreadable = "klqs float 4\nkxyz float 1\n";
  std::ofstream(action_) << unreadable;
  ProcessResult r = run("cancel", {"--dialog"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(testsupport::readText(action_), unreadable);
  EXPECT_FALSE(fs::exists(action_ + ".bad"));
  r = run("invert", {"--dialog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("action.txt:2: unknown key kxyz"), std::string::npos) << r.err;
  EXPECT_EQ(double{editorRecord().param.exposureRegions}, double{kDefaultParams.exposureRegions});
  EXPECT_EQ(testsupport::readText(action_ + ".bad"), unreadable);
  EXPECT_NE(testsupport::readText(action_).find("khue float 0.050000000000000003\n"), std::string::npos);
}

TEST_F(LumenoHost, CutPlugInIsReportedAsADamagedInstallation) {
  writeInput(pattern(4, 4, 8));
  const std::uint64_t loaded = testsupport::loadedBytes(tree_->plugin());
  ASSERT_GT(loaded, 0u);
  for (const std::uint64_t size : {loaded / 8, loaded / 2, loaded - 1}) {
    fs::copy_file(LUMENO_PLUGIN_PATH, tree_->plugin(), fs::copy_options::overwrite_existing);
    fs::resize_file(tree_->plugin(), size);
    const ProcessResult r = run("identity", {"--dialog"});
    EXPECT_EQ(r.exitCode, 2) << size;
    EXPECT_NE(r.err.find("damaged installation: " + tree_->plugin() + " is cut short"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(output_));
  }
}

// Grey files come back grey, in each format and depth the host writes, and a camera's
// orientation tag (with the rest of its metadata) comes back with them.
TEST_F(LumenoHost, GreyFilesComeBackGreyWithTheirMetadata) {
  struct Case {
    const char* name;
    host::FileFormat format;
    int bits;
  };
  for (const Case c : {Case{"g8.png", host::FileFormat::png, 8}, Case{"g16.png", host::FileFormat::png, 16},
                       Case{"g8.tif", host::FileFormat::tiff, 8}, Case{"g16.tif", host::FileFormat::tiff, 16},
                       Case{"g8.jpg", host::FileFormat::jpeg, 8}}) {
    host::ImageFile in = pattern(16, 8, c.bits);
    in.grey = true;
    for (std::size_t i = 0; i < in.rgb.size(); i += 3) in.rgb[i + 1] = in.rgb[i + 2] = in.rgb[i];
    input_ = (tree_->root() / c.name).string();
    output_ = (tree_->root() / (std::string("out-") + c.name)).string();
    ASSERT_EQ(host::writeImageFile(input_, in, c.format), "");
    {
      const auto tagged = Exiv2::ImageFactory::open(input_);
      tagged->readMetadata();
      Exiv2::ExifData exif;
      exif["Exif.Image.Orientation"] = std::uint16_t{6};
      tagged->setExifData(exif);
      tagged->writeMetadata();
    }
    host::ImageFile read;
    ASSERT_EQ(host::readImageFile(input_, read), "");
    const ProcessResult r = run("invert", {"--dialog"});
    ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
    const host::ImageFile out = readOutput();
    EXPECT_TRUE(out.grey) << c.name;
    EXPECT_EQ(out.bits, c.bits) << c.name;
    const int full = c.bits == 16 ? 32768 : 255;
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
      ASSERT_EQ(out.rgb[i + 1], out.rgb[i]) << c.name;
      ASSERT_EQ(out.rgb[i + 2], out.rgb[i]) << c.name;
      // JPEG's own loss aside.
      ASSERT_NEAR(out.rgb[i], full - read.rgb[i], c.format == host::FileFormat::jpeg ? 12 : 0) << c.name << " " << i;
    }
    const auto result = Exiv2::ImageFactory::open(output_);
    result->readMetadata();
    const auto orientation = result->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, result->exifData().end()) << c.name;
    EXPECT_EQ(orientation->toLong(), 6) << c.name;
  }
}

TEST_F(LumenoHost, AnotherUsersRunGoesThroughWhileOneRuns) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as a second user";
  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  // The second user's files: readable input, a folder of its own for the result and action.
  const fs::path theirs = tree_->root() / "other-user";
  fs::create_directories(theirs);
  fs::permissions(theirs, fs::perms::all);
  fs::permissions(input_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string theirOutput = (theirs / "out.png").string();

  testsupport::Environment env = {{"LUMENO_FAKE_EDITOR", "hang"}, {"LUMENO_TEST_RUN", tree_->root().string()}};
  const fs::path firstScratch = tree_->root() / "first";
  fs::create_directories(firstScratch);
  const pid_t first = testsupport::startProcess({LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_,
                                                 "--dialog", "--timeout", "60", input_, output_},
                                                env, firstScratch.string());
  // The first run is under way once its segments exist.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (testsupport::runSegmentsGone(first) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(testsupport::runSegmentsGone(first));

  env["LUMENO_FAKE_EDITOR"] = "invert";
  const ProcessResult second = testsupport::runProcess(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", LUMENO_HOST_PATH, "--plugin",
       tree_->plugin(), "--action", (theirs / "action.txt").string(), "--dialog", input_, theirOutput},
      env, theirs.string());
  kill(first, SIGINT);
  const ProcessResult firstResult = testsupport::finishProcess(first, firstScratch.string());
  EXPECT_EQ(second.exitCode, 0) << second.err;
  host::ImageFile out;
  ASSERT_EQ(host::readImageFile(theirOutput, out), "");
  for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - in.rgb[i]);
  EXPECT_TRUE(testsupport::runSegmentsGone(first));
  EXPECT_TRUE(testsupport::runSegmentsGone(second.pid, 65534));
  EXPECT_FALSE(fs::exists(output_)) << firstResult.err;
}

TEST_F(LumenoHost, FullSharedMemoryIsRefusedBeforeAnyPixelIsWritten) {
  // A private mount namespace with a small shared-memory folder of its own.
  const std::vector<std::string> unshare =
      getuid() == 0 ? std::vector<std::string>{"/usr/bin/unshare", "--mount"}
                    : std::vector<std::string>{"/usr/bin/unshare", "--mount", "--map-root-user"};
  std::vector<std::string> probe = unshare;
  probe.insert(probe.end(), {"/bin/sh", "-c", "mount -t tmpfs -o size=1m lumenotest /dev/shm"});
  if (testsupport::runProcess(probe, {}, tree_->root().string()).exitCode != 0)
    GTEST_SKIP() << "cannot make a private mount namespace here";

  writeInput(pattern(800, 600, 8));  // 1.4 MB of pixels
  std::vector<std::string> args = unshare;
  args.insert(args.end(),
              {"/bin/sh", "-c", "mount -t tmpfs -o size=1m lumenotest /dev/shm && exec \"$@\"", "sh", LUMENO_HOST_PATH,
               "--plugin", tree_->plugin(), "--action", action_, "--dialog", input_, output_});
  const ProcessResult r = testsupport::runProcess(args, {{"LUMENO_FAKE_EDITOR", "identity"}}, tree_->root().string());
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("Error: cannot create rgbShMem: 1.4 MB asked for, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" MB free in shared memory."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(output_));
}
