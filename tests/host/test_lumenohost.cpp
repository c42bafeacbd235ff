// lumeno-host with fake editors acting out each way a run can end.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <random>
#include <set>
#include <thread>

#include "exchange/ipcparams.h"
#include "exchange/paramranges.h"
#include "exchange/scriptkeys.h"
#include "host/imagefile.h"
#include "support/loadedbytes.h"
#include "support/plugintree.h"
#include "support/pngbytes.h"
#include "support/privateshm.h"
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

  // Starts a headless run whose editor takes two seconds over the render, and returns its host's
  // pid once the render is under way (its segments exist).
  pid_t startSlowRender() {
    const pid_t pid = testsupport::startProcess(
        {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_, "--no-dialog", input_, output_},
        {{"LUMENO_FAKE_EDITOR", "slow:2"}, {"LUMENO_TEST_RUN", tree_->root().string()}}, tree_->root().string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (testsupport::runSegmentsGone(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pid;
  }

  // A folder for another user's result and action, and the input made readable to them.
  fs::path folderForAnotherUser(const std::string& name) {
    const fs::path theirs = tree_->root() / name;
    fs::create_directories(theirs);
    fs::permissions(theirs, fs::perms::all);
    fs::permissions(input_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return theirs;
  }

  ProcessResult run(const std::string& scenario, std::vector<std::string> options) {
    std::vector<std::string> args = {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input_);
    args.push_back(output_);
    const testsupport::Environment env = {
        {"LUMENO_FAKE_EDITOR", scenario}, {"LUMENO_FAKE_DUMP", dump_}, {"LUMENO_TEST_RUN", tree_->root().string()}};
    ProcessResult r = testsupport::runProcess(args, env, tree_->root().string());
    EXPECT_EQ(testsupport::pngFileChecksumProblems(output_), "") << output_;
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

// A result the run could not put in place is refused before the editor starts: a missing
// folder, a folder at its name, a name longer than the folder takes, and a folder whose file
// system makes no files, even for root.
TEST_F(LumenoHost, OutputThatCannotBeWrittenIsRefusedBeforeTheRender) {
  writeInput(pattern(8, 8, 8));
  fs::create_directories(tree_->root() / "taken.png");
  const struct {
    fs::path output;
    const char* says;
  } cases[] = {{tree_->root() / "missing" / "out.png", "No such file or directory"},
               {tree_->root() / "taken.png", "it is a folder"},
               {tree_->root() / (std::string(252, 'n') + ".png"), "its name is 256 bytes long, longer than the 255"},
               {"/proc/out.png", "its folder /proc takes no new file: "}};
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

// The command the hint gives, pasted into a shell, puts the example in place and makes nothing
// else: whether the action file's folder is still to be made or the action file is a name in the
// working folder, and whatever its path holds (quotes, spaces, a line break, a leading dash),
// given with --action or found under $XDG_CONFIG_HOME.
TEST_F(LumenoHost, ReplayWithNothingRecordedPointsToTheShippedExample) {
  writeInput(pattern(4, 4, 8));
  // The run and the command it gives work in the test's tree.
  struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
  } inTree(tree_->root());
  const auto allPaths = [&] {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(tree_->root())) paths.insert(entry.path());
    return paths;
  };
  const std::string config = (tree_->root() / "o'brien's home" / "config").string();
  const struct {
    std::string action;  // given with --action; empty: the default under `xdg`
    std::string xdg;
    fs::path placed;  // where the example must land, from the tree's folder
  } cases[] = {
      {(tree_->root() / "actions" / "a1.txt").string(), "", tree_->root() / "actions" / "a1.txt"},
      {"a2.txt", "", "a2.txt"},
      {"o'brien's actions/a 3.txt", "", "o'brien's actions/a 3.txt"},
      {"it's.txt", "", "it's.txt"},
      {"-dash/a 4.txt", "", "-dash/a 4.txt"},
      {"line\nbreak/a5.txt", "", "line\nbreak/a5.txt"},
      {"", config, fs::path(config) / "OrvaneLabs" / "lumeno4-action.txt"},
  };
  const std::string example =
      testsupport::readText(fs::path(LUMENO_HOST_PATH).parent_path() / "../share/lumeno4/example-action.txt");
  ASSERT_FALSE(example.empty());
  for (const auto& c : cases) {
    std::vector<std::string> args = {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--no-dialog"};
    if (!c.action.empty()) args.insert(args.end(), {"--action", c.action});
    args.insert(args.end(), {input_, output_});
    const ProcessResult r = testsupport::runProcess(
        args, {{"XDG_CONFIG_HOME", c.xdg.empty() ? std::nullopt : std::optional<std::string>(c.xdg)}},
        tree_->root().string());
    const std::string actionPath = c.action.empty() ? c.placed.string() : c.action;
    SCOPED_TRACE(actionPath);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("no action is recorded at " + actionPath), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--dialog"), std::string::npos) << r.err;
    const std::string intro = "copy it there first:\n  ", after = "\nOr run with a display";
    const std::size_t at = r.err.find(intro), end = r.err.find(after);
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_NE(end, std::string::npos) << r.err;
    const std::string command = r.err.substr(at + intro.size(), end - at - intro.size());
    const std::set<fs::path> before = allPaths();
    const ProcessResult copy = testsupport::runProcess({"/bin/sh", "-c", command}, {}, tree_->root().string());
    EXPECT_EQ(copy.exitCode, 0) << command << "\n" << copy.err;
    const fs::path placed = c.placed.is_absolute() ? c.placed : tree_->root() / c.placed;
    EXPECT_EQ(testsupport::readText(placed.string()), example) << command;
    // The file and the folders made for it, nothing more.
    std::set<fs::path> made = allPaths();
    for (fs::path p = placed; p != tree_->root() && !before.count(p); p = p.parent_path()) made.erase(p);
    EXPECT_EQ(made, before) << command;
  }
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
      // The file's bytes reach the terminal escaped.
      {"klqs float 4\x1b[31m\n", "action.txt:1: not a number: 4\\x1b[31m"},
      {"klqs \x1b[2J 4\n", "action.txt:1: klqs holds a float, not \\x1b[2J"},
      {"khue float 0\nksb_ float -inf\n", "action.txt:2: not a finite number: -inf"},
      {"klqs float 4\nklqs float 5\n", "action.txt:2: klqs is given twice (first on line 1)"},
      {"klqs float 4\nkhue float 0.0", "action.txt:2: the line is cut off"},
      {"", "holds no parameters"},
      {"\n\n", "holds no parameters"},
      {"klqs float 0\n", "action.txt:1: klqs 0 is outside the slider's range 1 .. 50"},
      {"khue float 0\nklqs float 5e-324\n", "action.txt:2: klqs 5e-324 is outside the slider's range 1 .. 50"},
      {"kdg_ float 0.1\n", "action.txt:1: kdg_ 0.1 is outside the slider's range 0.25 .. 4"},
      {"kdg_ float 0\n", "action.txt:1: kdg_ 0 is outside"},
      {"klqs float 1e300\n", "action.txt:1: klqs 1e300 is outside"},
      {"kdk_ float 1e305\n", "action.txt:1: kdk_ 1e305 is outside the slider's range 0 .. 4"},
      {"knt_ float -1e308\n", "action.txt:1: knt_ -1e308 is outside the slider's range 0 .. 4"},
      {"khue float -0.10000000000000002\n",
       "action.txt:1: khue -0.10000000000000002 is outside the slider's "
       "range -0.1 .. 0.1"},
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

// With a window, a recorded value outside its slider's range gets the answer of any unusable
// action: the editor starts from the defaults and OK keeps the file aside.
TEST_F(LumenoHost, ActionValuesOutsideTheirSlidersRangeAreKeptAsideWithAWindow) {
  writeInput(pattern(4, 4, 8));
  const std::string outside = "kmod int 1\nkdg_ float 0.1\n";
  std::ofstream(action_) << outside;
  const ProcessResult r = run("invert", {"--dialog"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("action.txt:2: kdg_ 0.1 is outside"), std::string::npos) << r.err;
  EXPECT_EQ(editorRecord().param.processingMode, kDefaultParams.processingMode);
  EXPECT_EQ(double{editorRecord().param.detailBoost}, double{kDefaultParams.detailBoost});
  EXPECT_EQ(testsupport::readText(action_ + ".bad"), outside);
  EXPECT_NE(testsupport::readText(action_).find("kdg_ float 1\n"), std::string::npos);
}

// The ends of every range are valid: an action at each end replays.
TEST_F(LumenoHost, ActionValuesAtTheEndsOfTheirSlidersRangeReplay) {
  writeInput(pattern(4, 4, 8));
  for (const bool top : {false, true}) {
    std::string text;
    for (int i = 1; i < 19; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%s float %.17g\n", kScriptKeys[i].code,
                    top ? kParamRanges[i].max : kParamRanges[i].min);
      text += line;
    }
    std::ofstream(action_) << text;
    const ProcessResult r = run("identity", {"--no-dialog"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(double{editorRecord().param.detailBoost}, top ? 4.0 : 0.25);
    EXPECT_EQ(double{editorRecord().param.hue}, top ? 0.1 : -0.1);
  }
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
  const fs::path theirs = folderForAnotherUser("other-user");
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
    GTEST_SKIP() << "cannot make a private mount namespace with a small /dev/shm here (unshare --mount)";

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

namespace {

// Runs `command` with /bin/sh as the second local user (nobody).
ProcessResult asAnotherUser(const std::string& command, const std::string& scratch) {
  return testsupport::runProcess(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c", command}, {},
      scratch);
}

std::string shellWord(const fs::path& path) { return "'" + path.string() + "'"; }

mode_t currentUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

constexpr uid_t kNobody = 65534;

// The process ids that the next `count` processes of this id space will most likely get.
std::vector<pid_t> nextPids(int count) {
  const long last = std::stol(testsupport::readText("/proc/sys/kernel/ns_last_pid"));
  const long max = std::stol(testsupport::readText("/proc/sys/kernel/pid_max"));
  constexpr long kFirstAfterWrap = 300;  // the kernel's reserved ids are never reused
  std::vector<pid_t> pids;
  for (long pid = last + 1; static_cast<int>(pids.size()) < count; ++pid)
    pids.push_back(static_cast<pid_t>(pid < max ? pid : pid - max + kFirstAfterWrap));
  return pids;
}

// As user nobody, takes the first name that a run of `victim` would create under the process
// ids `pids` with an all-zero random part. Returns the names taken.
std::vector<std::string> takeNamesAsNobody(uid_t victim, const std::vector<pid_t>& pids, const fs::path& scratch) {
  std::vector<std::string> names;
  for (pid_t pid : pids)
    names.push_back(runSegments(runTag({victim, static_cast<std::uint64_t>(pid), ownPidNamespace()}, 0)).param +
                    "Info");
  const fs::path list = scratch / "names.txt";
  {
    std::ofstream out(list);
    for (const std::string& name : names) out << name << "\n";
  }
  fs::permissions(list, fs::perms::owner_all | fs::perms::others_read);
  const ProcessResult r = testsupport::runProcess(
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups",
       "--", "/bin/sh", "-c", "while read name; do : > \"/dev/shm/$name\"; done < \"$0\"", list.string()},
      {}, scratch.string());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return names;
}

}  // namespace

// Another user of a shared folder, sticky or not, places a link to the victim's own file, or a
// world-writable file of their own, at the result's name. The run writes only files it created
// itself: the link's target stays as it was, and the result and the action are the victim's own
// files in place of what the other user left.
TEST_F(LumenoHost, NamesPlacedByAnotherUserAreNeverWrittenThrough) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  const fs::path victims = tree_->root() / "victim";
  fs::create_directories(victims);
  const fs::path notes = victims / "notes.txt";
  const std::string noteText = "the victim's own notes\n", theirText = "written by another user\n";
  std::ofstream(notes) << noteText;
  const fs::path scratch = tree_->root() / "attacker";
  fs::create_directories(scratch);
  fs::permissions(scratch, fs::perms::all);

  const struct {
    const char* folder;
    fs::perms mode;
    bool link;  // a link to the victim's file, else a file of the other user's
  } cases[] = {
      {"open-link", fs::perms::all, true},
      {"open-file", fs::perms::all, false},
      {"sticky-link", fs::perms::all | fs::perms::sticky_bit, true},
      {"sticky-file", fs::perms::all | fs::perms::sticky_bit, false},
  };
  for (const auto& c : cases) {
    const fs::path shared = tree_->root() / c.folder;
    fs::create_directories(shared);
    fs::permissions(shared, c.mode);
    output_ = (shared / "out.png").string();
    action_ = (shared / "action.txt").string();
    std::ofstream(action_) << "khue float 0.01\n";
    const std::string place =
        c.link ? "ln -s " + shellWord(notes) + " " + shellWord(output_)
               : "printf '%s' '" + theirText + "' > " + shellWord(output_) + " && chmod 666 " + shellWord(output_);
    const ProcessResult placed = asAnotherUser(place, scratch.string());
    ASSERT_EQ(placed.exitCode, 0) << placed.err;

    const ProcessResult r = run("invert", {"--dialog"});
    EXPECT_EQ(r.exitCode, 0) << c.folder << ": " << r.err;
    EXPECT_EQ(testsupport::readText(notes.string()), noteText) << c.folder;
    for (const std::string& name : {output_, action_}) {
      struct stat st {};
      ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.folder << ": " << name << " is not the run's own file";
      EXPECT_EQ(st.st_uid, getuid()) << c.folder << ": " << name;
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~currentUmask()) << c.folder << ": " << name;
    }
    host::ImageFile out;
    ASSERT_EQ(host::readImageFile(output_, out), "") << c.folder;
    for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - in.rgb[i]) << c.folder;
    EXPECT_NE(testsupport::readText(action_).find("khue float 0.050000000000000003\n"), std::string::npos) << c.folder;
  }
}

// In a folder where anyone may rename, another user looks for the run's own new file during the
// render, to move it away and put a link to the victim's file at its name: there is none to
// find, since the result's file is made only once the editor has ended, and the run writes its
// result. (A swap while the result is put in place is the writer's own tests' matter.)
TEST_F(LumenoHost, ARunsFileSwappedByAnotherUserIsNotTakenAsTheResult) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  const fs::path notes = tree_->root() / "notes.txt";
  const std::string noteText = "the victim's own notes\n";
  std::ofstream(notes) << noteText;
  const fs::path shared = tree_->root() / "open";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  output_ = (shared / "out.png").string();
  std::ofstream(action_) << "khue float 0.01\n";

  const pid_t pid = startSlowRender();
  const fs::path scratch = tree_->root() / "attacker";
  fs::create_directories(scratch);
  const ProcessResult looked = asAnotherUser("ls -A " + shellWord(shared), scratch.string());
  const ProcessResult r = testsupport::finishProcess(pid, tree_->root().string());
  ASSERT_EQ(looked.exitCode, 0) << looked.err;

  EXPECT_EQ(looked.out, "") << "a file of the run's lay in the folder during the render";
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testsupport::readText(notes.string()), noteText);
  host::ImageFile out;
  ASSERT_EQ(host::readImageFile(output_, out), "");
  for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - in.rgb[i]);
}

// What can be opened but never read to an end (a device without end, a FIFO nobody writes
// to, a folder), a file whose size is no bound of what it reads (of /proc or /sys), and an
// action file or a photograph larger than the host reads, are refused at once as bad input,
// with what the path is; the action file is then not kept aside either.
TEST_F(LumenoHost, EndlessAndNonRegularInputsAreRefusedAtOnce) {
  writeInput(pattern(4, 4, 8));
  const std::string goodInput = input_;
  const fs::path fifo = tree_->root() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = tree_->root() / "folder.png";
  fs::create_directories(folder);
  const fs::path large = tree_->root() / "large.txt";
  std::ofstream(large) << "khue float 0.01\n" << std::string(100 * 1024, '\n');
  // One byte past the photograph's bound, without a block on disk.
  const fs::path huge = tree_->root() / "huge.png";
  std::ofstream(huge).close();
  fs::resize_file(huge, (std::uint64_t{4} << 30) + 1);
  const std::string measuresNothing =
      " is not a file whose size the system reports: it measures 0 bytes but reads more";
  const std::string cpus = "/sys/devices/system/cpu/online";
  const std::string measuresAPage = " is not a file whose size the system reports: it measures 4096 bytes but reads " +
                                    std::to_string(testsupport::readText(cpus).size());
  const std::string tooLarge =
      " is too large: 4294967297 bytes, more than the 4 GiB (4294967296 bytes) a "
      "photograph's file may hold";

  const struct {
    const char* action;
    const char* input;
    std::vector<std::string> options;
    std::string says;
  } cases[] = {
      {"/dev/zero", nullptr, {"--no-dialog"}, "/dev/zero is a device"},
      {fifo.c_str(), nullptr, {"--no-dialog"}, "is a pipe (FIFO)"},
      {fifo.c_str(), nullptr, {"--dialog"}, "is a pipe (FIFO)"},
      {folder.c_str(), nullptr, {"--dialog"}, "is a folder"},
      {large.c_str(), nullptr, {"--no-dialog"}, "is too large"},
      {large.c_str(), nullptr, {"--dialog"}, "is too large"},
      {nullptr, fifo.c_str(), {"--dialog"}, "is a pipe (FIFO)"},
      {nullptr, folder.c_str(), {"--dialog"}, "is a folder"},
      {nullptr, "/proc/self/status", {"--dialog"}, "/proc/self/status" + measuresNothing},
      {nullptr, cpus.c_str(), {"--dialog"}, cpus + measuresAPage},
      {nullptr, huge.c_str(), {"--dialog"}, huge.string() + tooLarge},
  };
  for (const auto& c : cases) {
    const std::string action = c.action ? c.action : action_;
    const std::string input = c.input ? c.input : goodInput;
    const std::string label = action + " / " + input + " " + c.options[0];
    std::vector<std::string> args = {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action};
#if !defined(__SANITIZE_ADDRESS__)
    // An endless read must not take the machine's memory with it. AddressSanitizer reserves
    // terabytes of address space for its shadow, so its builds go without the cap.
    args.insert(args.begin(), {"/usr/bin/prlimit", "--as=4294967296", "--"});
#endif
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, output_});
    const ProcessResult r =
        testsupport::runProcessWithin(args, {{"LUMENO_FAKE_EDITOR", "identity"}, {"LUMENO_FAKE_DUMP", dump_}},
                                      tree_->root().string(), std::chrono::seconds(60));
    EXPECT_EQ(r.exitCode, 3) << label << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << label << ": " << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << label << ": the editor ran";
    EXPECT_FALSE(fs::exists(output_)) << label;
    EXPECT_FALSE(fs::exists(action + ".bad")) << label;
    for (const auto& entry : fs::directory_iterator(tree_->root()))
      EXPECT_NE(entry.path().filename().string().rfind("out.png.", 0), 0u) << label << ": left " << entry.path();
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fs::file_size(large), 16 + 100 * 1024u);
}

namespace {

// A TIFF of two pages: `first`, then a small grey-green page of its own.
void writeTwoPages(const std::string& path, const host::ImageFile& first) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  for (std::uint16_t page = 0; page < 2; ++page) {
    const std::uint32_t width = page ? 3 : first.width, height = page ? 2 : first.height;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, page, std::uint16_t{2});
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{3});
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    std::vector<unsigned char> row(width * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t i = 0; i < row.size(); ++i)
        row[i] = page ? static_cast<unsigned char>(i % 3 == 1 ? 200 : 90) : first.rgb[y * width * 3 + i];
      ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    ASSERT_TRUE(TIFFWriteDirectory(t));
  }
  TIFFClose(t);
}

int tiffPages(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return 0;
  const int pages = TIFFNumberOfDirectories(t);
  TIFFClose(t);
  return pages;
}

void setOrientation(const std::string& path, std::uint16_t orientation) {
  const auto tagged = Exiv2::ImageFactory::open(path);
  tagged->readMetadata();
  Exiv2::ExifData exif = tagged->exifData();
  exif["Exif.Image.Orientation"] = orientation;
  tagged->setExifData(exif);
  tagged->writeMetadata();
}

}  // namespace

// A multi-page TIFF: its first page is filtered and the result holds that page alone, with
// that page's metadata; written over the input, the other pages would be lost, so that is
// refused before the editor starts, and the input is left as it was.
TEST_F(LumenoHost, MultiPageTiffGivesOnePageAndIsNeverOverwritten) {
  const host::ImageFile first = pattern(6, 4, 8);
  input_ = (tree_->root() / "pages.tif").string();
  writeTwoPages(input_, first);
  setOrientation(input_, 6);
  ASSERT_EQ(tiffPages(input_), 2);

  for (const char* name : {"out.tif", "out.png", "out.jpg"}) {
    output_ = (tree_->root() / name).string();
    const ProcessResult r = run("invert", {"--dialog"});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_NE(r.err.find("pages.tif holds 2 pages: only the first is filtered"), std::string::npos) << r.err;
    const host::ImageFile out = readOutput();
    ASSERT_EQ(out.width, first.width) << name;
    ASSERT_EQ(out.height, first.height) << name;
    if (std::string(name) != "out.jpg") {
      for (std::size_t i = 0; i < first.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - first.rgb[i]) << name;
    }
    if (std::string(name) == "out.tif") {
      EXPECT_EQ(tiffPages(output_), 1);
    }
    const auto result = Exiv2::ImageFactory::open(output_);
    result->readMetadata();
    for (const Exiv2::Exifdatum& datum : result->exifData()) {
      EXPECT_NE(datum.groupName(), "Thumbnail") << name << ": " << datum.key();
      EXPECT_NE(datum.groupName(), "Image2") << name << ": " << datum.key();
    }
    const auto orientation = result->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, result->exifData().end()) << name;
    EXPECT_EQ(orientation->toLong(), 6) << name;
  }

  const std::string before = testsupport::readText(input_);
  fs::remove(dump_);
  const fs::path alias = tree_->root() / "alias.tif";
  fs::create_symlink(input_, alias);
  for (const std::string& output : {input_, alias.string()}) {
    output_ = output;
    const ProcessResult r = run("invert", {"--dialog"});
    EXPECT_EQ(r.exitCode, 3) << output << ": " << r.err;
    EXPECT_NE(r.err.find("holds 2 pages"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("would lose the other 1"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << output << ": the editor ran";
    EXPECT_EQ(testsupport::readText(input_), before) << output;
  }
  EXPECT_EQ(tiffPages(input_), 2);
}

// A JPEG whose profile marker holds bytes no colour library can open: the pixels are taken as
// sRGB, and the result is written as sRGB, without those bytes, and says so.
TEST_F(LumenoHost, UnreadableProfileIsNotCarriedIntoTheResult) {
  host::ImageFile in = pattern(16, 8, 8);
  std::mt19937 random(41);
  in.icc.resize(60000);
  for (unsigned char& byte : in.icc) byte = static_cast<unsigned char>(random());
  input_ = (tree_->root() / "in.jpg").string();
  ASSERT_EQ(host::writeImageFile(input_, in, host::FileFormat::jpeg), "");
  for (const char* name : {"out.png", "out.tif", "out.jpg"}) {
    output_ = (tree_->root() / name).string();
    const ProcessResult r = run("identity", {"--dialog"});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    EXPECT_NE(r.err.find("in.jpg: the embedded colour profile is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("no embedded profile"), std::string::npos) << r.out;
    EXPECT_TRUE(readOutput().icc.empty()) << name;
  }
}

// Another user takes, in advance, the names that a run of the victim's would take. Random bytes
// that nobody can guess keep the run clear of them, so the run's random part is made guessable
// here: the run moves on to new names when its first ones are taken, and gives up, saying so,
// when the names of every run it tries are taken. The other user's names are made in a
// shared-memory folder of the test's own, which goes with the test however it ends.
TEST_F(LumenoHost, NamesTakenInAdvanceByAnotherUserDoNotBlockARun) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as two users other than the runner";
  const passwd* daemonUser = getpwnam("daemon");
  if (!daemonUser) GTEST_SKIP() << "needs the system user daemon as the victim";
  const uid_t victim = daemonUser->pw_uid;
  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  // The victim is not root, since root would remove anybody's names.
  const fs::path theirs = folderForAnotherUser("victim");
  const std::string theirOutput = (theirs / "out.png").string();

  struct Case {
    const char* what;
    const char* guessedTags;  // how many tags in a row get the zero random part
    int exitCode;
    const char* message;
  } cases[] = {
      {"the random part guessed for three tags", "3", 0, ""},
      {"the random part guessed for every tag", "1000000", 2,
       "Error: cannot create paramsShMem: File exists. The names of 8 runs in a row were taken."},
  };
  const std::string asanOptions = testsupport::sanitizerOptionsBesidePreload();
  constexpr int kWindow = 2000;
  const testsupport::PrivateRun attacks = testsupport::inPrivateSharedMemory([&]() -> std::string {
    for (const Case& k : cases) {
      ProcessResult r;
      bool inWindow = false;
      // Another program may start the window's worth of processes meanwhile: then the attack
      // missed the run and is made again.
      for (int attack = 0; attack < 3 && !inWindow; ++attack) {
        fs::remove(theirOutput);
        const std::vector<pid_t> pids = nextPids(kWindow);
        const std::vector<std::string> taken = takeNamesAsNobody(victim, pids, tree_->root());
        r = testsupport::runProcess(
            {"/usr/bin/setpriv", "--reuid=" + std::to_string(victim), "--regid=" + std::to_string(victim),
             "--clear-groups", "--", LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action",
             (theirs / "action.txt").string(), "--dialog", input_, theirOutput},
            {{"LUMENO_FAKE_EDITOR", "invert"},
             {"LUMENO_TEST_RUN", tree_->root().string()},
             {"LD_PRELOAD", LUMENO_FIXED_RANDOM},
             {"LUMENO_FIXED_RANDOM_CALLS", k.guessedTags},
             {"ASAN_OPTIONS", asanOptions}},
            theirs.string());
        inWindow = std::find(pids.begin(), pids.end(), r.pid) != pids.end();
        for (const std::string& name : taken) fs::remove("/dev/shm/" + name);
      }
      if (!inWindow)
        return "the machine started more than " + std::to_string(kWindow) + " processes during each attack";
      EXPECT_EQ(r.exitCode, k.exitCode) << k.what << ": " << r.err;
      EXPECT_NE(r.err.find(k.message), std::string::npos) << k.what << ": " << r.err;
      EXPECT_TRUE(testsupport::runSegmentsGone(r.pid, victim)) << k.what;
      if (k.exitCode != 0) {
        EXPECT_FALSE(fs::exists(theirOutput)) << k.what;
        continue;
      }
      host::ImageFile out;
      EXPECT_EQ(host::readImageFile(theirOutput, out), "") << k.what;
      EXPECT_EQ(out.rgb.size(), in.rgb.size()) << k.what;
      for (std::size_t i = 0; i < std::min(in.rgb.size(), out.rgb.size()); ++i)
        EXPECT_EQ(out.rgb[i], 255 - in.rgb[i]) << k.what << " " << i;
    }
    return {};
  });
  if (!attacks.notRun.empty())
    GTEST_SKIP() << "the attacks need a shared-memory folder of their own: " << attacks.notRun;
  EXPECT_FALSE(attacks.failed) << "a check of the attacks failed (see above)";
  if (!attacks.skipped.empty()) GTEST_SKIP() << attacks.skipped;
}

// Two hosts run at once, each in a process-id space of its own, over the one shared-memory folder
// they share, as with containers. Neither takes the other's names, nor removes them as those of
// a dead run: the first host is either the first process of its space, as the second is, or a
// later one, whose id no process of the second's space has. Only the names these two runs made
// are looked at: other runs may be the first process of spaces of their own meanwhile, and the
// kernel gives an ended space's number to the next space made.
TEST_F(LumenoHost, RunsInTwoPidSpacesKeepTheirOwnSegments) {
  std::vector<std::string> unshare = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
  if (getuid() != 0) unshare.push_back("--map-root-user");
  std::vector<std::string> probe = unshare;
  probe.push_back("/bin/true");
  if (!fs::exists(unshare[0]) || testsupport::runProcess(probe, {}, tree_->root().string()).exitCode != 0)
    GTEST_SKIP() << "cannot make a process-id space of its own here (unshare --pid)";
  const uid_t inside = 0;  // root in the new space, mapped or real

  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  // Starts a host in a space of its own after `before` other processes of that space, and
  // returns the unshare process and the space, held, once the space exists (not held when it was
  // not seen).
  auto startHost = [&](int before, const std::string& scenario, const std::string& output,
                       const fs::path& scratch) -> std::pair<pid_t, testsupport::HeldPidSpace> {
    std::vector<std::string> args = unshare;
    // The shell stays the space's first process, and the host is started after the others.
    if (before > 0)
      args.insert(args.end(),
                  {"/bin/sh", "-c", "i=0; while [ $i -lt \"$0\" ]; do /bin/true; i=$((i+1)); done; \"$@\"; exit $?",
                   std::to_string(before)});
    args.insert(args.end(),
                {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_, "--dialog", input_, output});
    fs::create_directories(scratch);
    const pid_t pid = testsupport::startProcess(
        args, {{"LUMENO_FAKE_EDITOR", scenario}, {"LUMENO_TEST_RUN", tree_->root().string()}}, scratch.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    testsupport::HeldPidSpace space;
    const auto ended = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    const auto made = [&] { return space.number() != 0 && space.number() != ownPidNamespace(); };
    while (!made() && !ended() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      space = testsupport::HeldPidSpace(pid);
    }
    return {pid, made() ? std::move(space) : testsupport::HeldPidSpace()};
  };

  const struct {
    const char* what;
    int firstBefore;  // processes of the first space started before its host
  } cases[] = {
      {"both hosts are process 1 of their space", 0},
      {"the first host's id is free in the second's space", 100},
  };
  for (const auto& c : cases) {
    const std::string firstOutput = (tree_->root() / "first.png").string();
    const std::string secondOutput = (tree_->root() / "second.png").string();
    fs::remove(firstOutput);
    fs::remove(secondOutput);
    // A host killed in a space that has ended since leaves its names under a number that one
    // of these spaces may be given: those names were there before these runs.
    std::set<std::string> leftBefore;
    for (const auto& entry : fs::directory_iterator("/dev/shm")) leftBefore.insert(entry.path().filename().string());
    const auto namesOf = [&](const testsupport::HeldPidSpace& space) {
      std::vector<std::string> names = testsupport::runSegmentNames(testsupport::kAnyCreator, inside, space.number());
      std::erase_if(names, [&](const std::string& name) { return leftBefore.count(name) != 0; });
      return names;
    };
    const auto [first, firstSpace] = startHost(c.firstBefore, "slow:10", firstOutput, tree_->root() / "first");
    ASSERT_NE(firstSpace.number(), 0u) << c.what << ": the first space was not made";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> firstNames;
    while (firstNames.size() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      firstNames = namesOf(firstSpace);
    }
    ASSERT_EQ(firstNames.size(), 4u) << c.what << ": the first run's segments did not appear";
    const std::uint64_t firstHost = readRunTag(segmentTag(firstNames[0]))->creator;
    EXPECT_EQ(firstHost == 1, c.firstBefore == 0) << c.what << ": the first host is process " << firstHost;

    // Slow enough to be seen in its own space, and done long before the first.
    const auto [second, secondSpace] = startHost(0, "slow:1", secondOutput, tree_->root() / "second");
    const ProcessResult secondResult = testsupport::finishProcess(second, (tree_->root() / "second").string());
    EXPECT_EQ(secondResult.exitCode, 0) << c.what << ": " << secondResult.err;
    EXPECT_NE(secondSpace.number(), 0u) << c.what << ": the second space was not seen";
    EXPECT_NE(secondSpace.number(), firstSpace.number());
    const bool firstStillRuns = waitpid(first, nullptr, WNOHANG) == 0;
    ASSERT_TRUE(firstStillRuns) << c.what << ": the first run ended before the second: the test proves nothing";
    for (const std::string& name : firstNames) EXPECT_TRUE(fs::exists("/dev/shm/" + name)) << c.what << ": " << name;

    const ProcessResult firstResult = testsupport::finishProcess(first, (tree_->root() / "first").string());
    EXPECT_EQ(firstResult.exitCode, 0) << c.what << ": " << firstResult.err;
    for (const std::string& output : {firstOutput, secondOutput}) {
      host::ImageFile out;
      ASSERT_EQ(host::readImageFile(output, out), "") << c.what << ": " << output;
      for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - in.rgb[i]) << output;
    }
    // Both spaces are still held: no other run's names can carry their numbers yet.
    EXPECT_EQ(namesOf(firstSpace), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(namesOf(secondSpace), std::vector<std::string>{}) << c.what;
  }
}
