// The result and the action as the run writes them: the new file's life, its mode, the names a
// folder takes, a swap by another user at each step of putting it in place, and what the run
// says it wrote.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "host/fileaccess.h"
#include "host/imagefile.h"
#include "support/plugintree.h"
#include "support/pngbytes.h"
#include "support/runprocess.h"
#include "support/segments.h"

namespace fs = std::filesystem;
using testsupport::ProcessResult;

namespace {

// Another user's moves, made at the moment the writer reaches a step. Each runs once.
std::function<void(int folder, const char* name)> gAfterLink;
std::function<void(int folder, const char* from)> gBeforeRename;
std::function<void(int folder, const char* to)> gAfterRename;
// A file system without unnamed files.
bool gNoUnnamedFiles = false;

template <typename Hook, typename... Args>
void runOnce(Hook& hook, Args... args) {
  if (!hook) return;
  auto once = std::move(hook);
  hook = nullptr;
  once(args...);
}

}  // namespace

// The writer of the host library, linked into this program, reaches these in place of the C
// library's: each passes the call on and lets a test act at that moment.
extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  static const auto real =
      reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(dlsym(RTLD_NEXT, "linkat"));
  const int r = real(fromFolder, from, toFolder, to, flags);
  if (r == 0) runOnce(gAfterLink, toFolder, to);
  return r;
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  static const auto real = reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
  runOnce(gBeforeRename, fromFolder, from);
  const int r = real(fromFolder, from, toFolder, to);
  if (r == 0) runOnce(gAfterRename, toFolder, to);
  return r;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (gNoUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(folder, path, flags, mode);
}

namespace {

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string textOf(const fs::path& path) { return testsupport::readText(path.string()); }

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void writeText(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Writes `text` through a new file for `target` and puts it in place.
std::string writeBeside(const fs::path& target, const std::string& text) {
  host::NewFileBeside file;
  if (std::string error = file.create(target.string()); !error.empty()) return error;
  EXPECT_EQ(write(file.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return file.putInPlace();
}

class ResultFile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gNoUnnamedFiles = !GetParam();
    folder_ = fs::temp_directory_path() / ("lumeno_resultfile_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    gNoUnnamedFiles = false;
    gAfterLink = nullptr;
    gBeforeRename = nullptr;
    gAfterRename = nullptr;
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

// The mode a plain write gives: the replaced regular file's, else 0666 less the umask; and any
// name the folder takes, up to 255 bytes, is a name the writer can write.
TEST_P(ResultFile, TakesTheModeOfWhatItReplacesAndAnyNameTheFolderTakes) {
  struct Umask {
    mode_t old = umask(027);
    ~Umask() { umask(old); }
  } mask;
  const std::string longest = std::string(251, 'n') + ".png";
  const fs::path elsewhere = folder_ / "elsewhere.txt";
  writeText(elsewhere, "the link's target\n", 0600);
  const struct {
    const char* label;
    std::string name;
    int existing;  // the mode of a file at the name, 0 none, -1 a link to `elsewhere`
    mode_t expected;
  } cases[] = {
      {"new", "out.png", 0, 0640},        {"new, 255 bytes", longest, 0, 0640},
      {"private", "out.png", 0600, 0600}, {"group-readable", "out.png", 0640, 0640},
      {"open", "out.png", 0666, 0666},    {"private, 255 bytes", longest, 0600, 0600},
      {"a link", "out.png", -1, 0640},
  };
  for (const auto& c : cases) {
    const fs::path target = folder_ / c.name;
    fs::remove(target);
    if (c.existing > 0) writeText(target, "old\n", static_cast<mode_t>(c.existing));
    if (c.existing < 0) fs::create_symlink(elsewhere, target);
    const std::set<std::string> before = namesIn(folder_);
    EXPECT_EQ(writeBeside(target, "new\n"), "") << c.label;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.label;
    EXPECT_EQ(textOf(target), "new\n") << c.label;
    EXPECT_EQ(modeOf(target), c.expected) << c.label;
    std::set<std::string> after = before;
    after.insert(target.filename().string());
    EXPECT_EQ(namesIn(folder_), after) << c.label;
    fs::remove(target);
  }
  EXPECT_EQ(textOf(elsewhere), "the link's target\n");
}

TEST_P(ResultFile, AFileNotPutInPlaceLeavesNothing) {
  const fs::path target = folder_ / "out.png";
  writeText(target, "old\n", 0644);
  {
    host::NewFileBeside file;
    ASSERT_EQ(file.create(target.string()), "");
    ASSERT_EQ(write(file.fd(), "new\n", 4), 4);
    EXPECT_EQ(file.path().empty(), GetParam()) << "an unnamed file has no name until it is in place";
  }
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"out.png"});
  EXPECT_EQ(textOf(target), "old\n");
}

// Another file is put at the name of the writer's own at each step of putting it in place, and
// the writer's file moved away: in its private folder by a program of the user's own (nobody
// else can reach it there), at the target by another user of a shared folder. Their file is
// never reported as the result and never removed, and the writer's file is never opened to
// anyone before it holds the target's mode.
TEST_P(ResultFile, AFileSwappedWhileItIsPutInPlaceIsNeitherTakenNorRemoved) {
  const std::string theirs = "another user's file\n";
  const fs::path stolen = folder_ / "stolen";
  // Moves the name's file away and puts another's in its place.
  const auto swap = [&](int folder, const char* name) {
    ASSERT_EQ(renameat(folder, name, AT_FDCWD, stolen.c_str()), 0) << name;
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    close(fd);
  };
  const auto isTemporary = [](const char* name) { return std::string(name) != "out.png"; };
  const mode_t mask = umask(022);
  umask(mask);
  enum Where { kAtTemporary, kAtTarget };
  const struct {
    const char* label;
    bool existing;  // a result is there already: the new one goes through a temporary name
    std::function<void()> arm;
    const char* says;
    Where theirFile;
    mode_t moved;  // the mode of the writer's file moved away: private, or the target's own
  } cases[] = {
      {"the temporary, once linked", true,
       [&] {
         if (GetParam()) gAfterLink = [&](int f, const char* n) { isTemporary(n) ? swap(f, n) : void(); };
       },
       "its temporary file ", kAtTemporary, 0600},
      {"the temporary, just before the rename", true, [&] { gBeforeRename = swap; },
       "another file took its place as it was written", kAtTarget, 0640},
      {"the result, just after the rename", true, [&] { gAfterRename = swap; },
       "another file took its place as it was written", kAtTarget, 0640},
      {"the result, just after its link", false,
       [&] {
         if (GetParam())
           gAfterLink = swap;
         else
           gAfterRename = swap;
       },
       "another file took its place as it was written", kAtTarget, static_cast<mode_t>(0666 & ~mask)},
  };
  for (const auto& c : cases) {
    const fs::path target = folder_ / "out.png";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (c.existing) writeText(target, "old\n", 0640);
    c.arm();
    std::string error, temporary;
    {
      host::NewFileBeside file;
      ASSERT_EQ(file.create(target.string()), "") << c.label;
      ASSERT_EQ(write(file.fd(), "new\n", 4), 4);
      // Without unnamed files the temporary has its name from the start.
      if (!GetParam() && c.theirFile == kAtTemporary) swap(AT_FDCWD, file.path().c_str());
      error = file.putInPlace();
      temporary = file.path();
    }
    SCOPED_TRACE(c.label);
    EXPECT_NE(error.find("cannot write " + target.string() + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    if (c.theirFile == kAtTemporary) {
      ASSERT_FALSE(temporary.empty());
      EXPECT_NE(error.find(temporary + " was replaced by another"), std::string::npos) << error;
      EXPECT_EQ(textOf(temporary), theirs) << "their file was removed or moved";
      EXPECT_EQ(textOf(target), "old\n") << "their file was put in place";
    } else {
      EXPECT_EQ(textOf(target), theirs);
    }
    EXPECT_EQ(textOf(stolen), "new\n");
    EXPECT_EQ(modeOf(stolen), c.moved);
  }
}

// Writers of one user meet on one name, each putting its file there round after round, while a
// watcher looks at the name: it holds the mode and group of the user's file at every moment, and
// no writer takes another's file for another user's. (Root gives the file a group of the user's
// other than their own.)
TEST_P(ResultFile, WritersThatMeetKeepTheModeAndGroupOfTheFileTheyReplace) {
  const fs::path target = folder_ / "out.png";
  writeText(target, "old\n", 0640);
  const gid_t group = getuid() == 0 ? 4003 : getegid();
  ASSERT_EQ(chown(target.c_str(), getuid(), group), 0);
  constexpr int kWriters = 4, kRounds = 300;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string text = "writer " + std::to_string(w) + "\n";
      for (int round = 0; round < kRounds; ++round) {
        host::NewFileBeside file;
        if (!file.create(target.string()).empty() ||
            write(file.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
          _exit(2);
        if (const std::string error = file.putInPlace(); !error.empty()) {
          std::fprintf(stderr, "%s\n", error.c_str());
          _exit(1);
        }
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  std::set<std::pair<mode_t, gid_t>> seen;
  std::vector<int> statuses;
  while (statuses.size() < writers.size()) {
    struct stat st {};
    if (lstat(target.c_str(), &st) == 0)
      seen.insert({st.st_mode & 07777, st.st_gid});
    else
      seen.insert({0, 0});
    int status = 0;
    if (const pid_t ended = waitpid(-1, &status, WNOHANG); ended > 0) statuses.push_back(status);
  }
  for (const int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::set<std::pair<mode_t, gid_t>> kept = {{0640, group}};
  EXPECT_EQ(seen, kept);
  struct stat st {};
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"out.png"});
}

INSTANTIATE_TEST_SUITE_P(Writer, ResultFile, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// A name the process may not replace is refused before anything is written, and the check
// leaves nothing in the folder, whether or not it makes unnamed files.
TEST(ResultFileCheck, RefusesWhatCannotBeWrittenAndLeavesNothing) {
  const fs::path folder = fs::temp_directory_path() / ("lumeno_resultcheck_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "a folder.png");
  for (bool unnamed : {true, false}) {
    gNoUnnamedFiles = !unnamed;
    const std::set<std::string> before = namesIn(folder);
    EXPECT_EQ(host::checkNewFileBeside((folder / "out.png").string()), "");
    EXPECT_EQ(host::checkNewFileBeside((folder / (std::string(251, 'n') + ".png")).string()), "");
    const std::string tooLong = host::checkNewFileBeside((folder / (std::string(252, 'n') + ".png")).string());
    EXPECT_NE(tooLong.find(": its name is 256 bytes long, longer than the 255 its folder takes"), std::string::npos)
        << tooLong;
    EXPECT_NE(host::checkNewFileBeside((folder / "a folder.png").string()).find("it is a folder"), std::string::npos);
    const std::string missing = host::checkNewFileBeside((folder / "missing" / "out.png").string());
    EXPECT_NE(missing.find("takes no new file: No such file or directory"), std::string::npos) << missing;
    EXPECT_EQ(namesIn(folder), before);
  }
  gNoUnnamedFiles = false;
  fs::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------
// lumeno-host's runs.

host::ImageFile pattern(int width, int height, int bits, bool alpha = false) {
  host::ImageFile image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  const int full = bits == 16 ? 32768 : 255;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < pixels * 3; ++i) image.rgb.push_back(static_cast<std::uint16_t>(i * 97 % (full + 1)));
  if (alpha)
    for (std::size_t i = 0; i < pixels; ++i) image.alpha.push_back(static_cast<std::uint16_t>(i * 7 % 256));
  return image;
}

constexpr uid_t kNobody = 65534;
constexpr uid_t kDaemon = 1;
constexpr uid_t kBin = 2;

class HostResult : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<testsupport::PluginTree>(LUMENO_FAKE_EDITOR, "result");
    scratch_ = tree_->root() / "scratch";
    results_ = tree_->root() / "results";
    fs::create_directories(scratch_);
    fs::create_directories(results_);
    input_ = (tree_->root() / "in.png").string();
    output_ = (results_ / "out.png").string();
    action_ = (tree_->root() / "action.txt").string();
    dump_ = (scratch_ / "editor-view.bin").string();
    std::ofstream(action_) << "khue float 0.01\n";
  }

  void writeInput(const host::ImageFile& image) {
    ASSERT_EQ(host::writeImageFile(input_, image, host::FileFormat::png), "");
  }

  std::vector<std::string> hostArgs() const {
    return {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_, dialog_, input_, output_};
  }
  testsupport::Environment env(const std::string& scenario) const {
    return {{"LUMENO_FAKE_EDITOR", scenario}, {"LUMENO_FAKE_DUMP", dump_}, {"LUMENO_TEST_RUN", tree_->root().string()}};
  }
  ProcessResult run(const std::string& scenario, std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = hostArgs();
    args.insert(args.begin(), prefix.begin(), prefix.end());
    ProcessResult r = testsupport::runProcess(args, env(scenario), scratch_.string());
    EXPECT_EQ(testsupport::pngFileChecksumProblems(output_), "") << output_;
    return r;
  }

  // Starts a run that stops at a step of its own, where the preloaded module's variable `hold`
  // set to `at` stops it (see hold_new_file.cpp), and returns once it is held there; -1 when the
  // run ended first, with its standard error in `endedFirst_`. `release` lets it go on.
  pid_t startHeldAt(const std::string& hold, const std::string& at, const std::string& scenario = "invert") {
    held_ = scratch_ / "held";
    testsupport::Environment environment = env(scenario);
    environment["LD_PRELOAD"] = LUMENO_HOLD_NEW_FILE;
    environment[hold] = at + ":" + held_.string();
    environment["ASAN_OPTIONS"] = testsupport::sanitizerOptionsBesidePreload();
    const pid_t pid = testsupport::startProcess(hostArgs(), environment, scratch_.string());
    const auto ended = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    while (!fs::exists(held_)) {
      if (ended()) {
        const ProcessResult r = testsupport::finishProcess(pid, scratch_.string());
        endedFirst_ = "exit code " + std::to_string(r.exitCode) + ": " + r.err;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pid;
  }
  // Held as it makes its `nth` unnamed file (1: the start-up probe of the results folder, 2: the
  // result's file, made once the editor has ended, 3: the tagged copy, made once the result is
  // written).
  pid_t startHeldAtUnnamedFile(int nth) { return startHeldAt("LUMENO_HOLD_NEW_FILE", std::to_string(nth)); }
  void release() { fs::remove(held_); }

  // Runs the host to its end with standard output (`stream` 1) or error (2) a pipe whose reader
  // has gone, the other into its file in the scratch folder, and returns its wait status.
  int runIntoClosedPipe(int stream) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[0]);
    const std::vector<std::string> args = hostArgs();
    const std::string other = (scratch_ / (stream == 1 ? "stderr.txt" : "stdout.txt")).string();
    const pid_t pid = fork();
    if (pid == 0) {
      // The run's own answer to a broken pipe, whatever this program does with SIGPIPE.
      signal(SIGPIPE, SIG_DFL);
      dup2(ends[1], stream);
      dup2(open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 3 - stream);
      for (const auto& [name, value] : env("invert")) setenv(name.c_str(), value->c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(126);
    }
    close(ends[1]);
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  // True while a signal sent to `pid` waits to be taken.
  static bool signalPending(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
          line.find_first_not_of("0", line.find_first_not_of(" \t", 7)) != std::string::npos)
        return true;
    return false;
  }

  std::unique_ptr<testsupport::PluginTree> tree_;
  fs::path scratch_, results_, held_;
  std::string input_, output_, action_, dump_, endedFirst_;
  std::string dialog_ = "--no-dialog";
};

// Killed at any step of a run, even while its large result is written, the host leaves the
// result's folder as it was, or with the whole result added: no file of the run's, under any
// name. Each run is held at its step, and killed there.
TEST_F(HostResult, AKilledRunLeavesNothingBesideTheResult) {
  const host::ImageFile in = pattern(2400, 2000, 16);
  writeInput(in);
  std::ofstream(results_ / "kept.txt") << "the user's own\n";
  const std::set<std::string> before = namesIn(results_);
  const std::string resultName = fs::path(output_).filename().string();
  const std::string actionName = fs::path(action_).filename().string();
  const struct {
    const char* step;
    const char* hold;  // the preloaded module's variable that stops the run there
    std::string at;
    bool resultInPlace = false;  // else the folder is as it was
    bool editorAtWork = false;   // killed once its editor, which never answers, has the pixels
  } kills[] = {
      {"checking the results folder", "LUMENO_HOLD_NEW_FILE", "1"},
      {"with the photograph opened", "LUMENO_HOLD_OPENED", fs::path(input_).filename().string()},
      {"while the editor works", "LUMENO_HOLD_STARTED", "1", false, true},
      {"once the editor has ended", "LUMENO_HOLD_REAPED", "1"},
      {"with the result's file made", "LUMENO_HOLD_NEW_FILE", "2"},
      {"with the result's first bytes written", "LUMENO_HOLD_WRITTEN", "1"},
      {"with the result's first MiB written", "LUMENO_HOLD_WRITTEN", "1048576"},
      {"with the result written and its tagged copy made", "LUMENO_HOLD_NEW_FILE", "3"},
      {"with the action put in place", "LUMENO_HOLD_PLACED", actionName},
      {"with the result put in place", "LUMENO_HOLD_PLACED", resultName, true},
  };
  for (const auto& k : kills) {
    fs::remove(output_);
    fs::remove(dump_);
    const pid_t pid = startHeldAt(k.hold, k.at, k.editorAtWork ? "hang" : "invert");
    if (pid < 0) {
      ADD_FAILURE() << k.step << ": the run never got there: " << endedFirst_;
      continue;
    }
    if (k.editorAtWork) {
      // The editor dumps the pixels as soon as it has them.
      const auto atWork = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(dump_) && std::chrono::steady_clock::now() < atWork)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(fs::exists(dump_)) << k.step << ": the editor never took the pixels";
    }
    kill(pid, SIGKILL);
    release();
    testsupport::finishProcess(pid, scratch_.string());
    // Its editor, ending with its host, may outlive it a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testsupport::processesWithEnvironment("LUMENO_TEST_RUN=" + tree_->root().string()) > 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testsupport::processesWithEnvironment("LUMENO_TEST_RUN=" + tree_->root().string()), 0)
        << k.step << ": the editor outlived its host";
    std::set<std::string> names = namesIn(results_);
    EXPECT_EQ(names.erase(resultName) == 1, k.resultInPlace) << k.step;
    EXPECT_EQ(names, before) << k.step;
    if (!k.resultInPlace) continue;
    host::ImageFile out;
    ASSERT_EQ(host::readImageFile(output_, out), "") << k.step << ": a result in place is whole";
    ASSERT_EQ(out.rgb.size(), in.rgb.size()) << k.step;
    for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 32768 - in.rgb[i]) << k.step << " " << i;
  }
}

// A signal while the photograph is read, or after the editor has ended and before the result is
// in place, cancels the run: exit 1 and its message, no result, the action as it was, nothing in
// the folder.
TEST_F(HostResult, ASignalWhileThePhotographIsReadOrTheResultWrittenCancelsIt) {
  writeInput(pattern(2400, 2000, 16));
  const std::set<std::string> before = namesIn(results_);
  const struct {
    int signal;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  const struct {
    const char* step;
    const char* hold;
    std::string at;
  } steps[] = {
      {"with the photograph opened", "LUMENO_HOLD_OPENED", fs::path(input_).filename().string()},
      {"with the result written, before it is put in place", "LUMENO_HOLD_NEW_FILE", "3"},
  };
  for (const auto& step : steps)
    for (const auto& s : signals) {
      const std::string what = std::string(step.step) + ", " + s.name;
      const pid_t pid = startHeldAt(step.hold, step.at);
      ASSERT_GT(pid, 0) << what << ": the run never got there";
      kill(pid, s.signal);
      while (signalPending(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      release();
      const ProcessResult r = testsupport::finishProcess(pid, scratch_.string());
      EXPECT_EQ(r.exitCode, 1) << what << ": " << r.err;
      EXPECT_NE(r.err.find(std::string("lumeno-host: cancelled by ") + s.name + "; nothing was written or recorded\n"),
                std::string::npos)
          << what << ": " << r.err;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(namesIn(results_), before) << what;
      EXPECT_EQ(textOf(action_), "khue float 0.01\n") << what;
    }
}

// What a run prints is what it wrote: the depth of the file, a result line whose reader has
// gone that does not turn a written result into a failure, and a word on an alpha channel that
// the format cannot hold.
TEST_F(HostResult, TheRunSaysWhatItWrote) {
  writeInput(pattern(6, 4, 16, true));
  const struct {
    const char* name;
    const char* depth;
    bool alphaKept;
  } cases[] = {{"out.jpg", "8-bit", false}, {"out.png", "16-bit", true}, {"out.tif", "16-bit", true}};
  for (const auto& c : cases) {
    output_ = (results_ / c.name).string();
    const ProcessResult r = run("invert");
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.rfind("result: " + output_ + ", 6x4, " + c.depth + ", ", 0), 0u) << r.out;
    host::ImageFile out;
    ASSERT_EQ(host::readImageFile(output_, out), "");
    EXPECT_EQ(out.bits, std::string(c.depth) == "8-bit" ? 8 : 16) << c.name;
    EXPECT_EQ(!out.alpha.empty(), c.alphaKept) << c.name;
    const std::string warning = "lumeno-host: " + output_ + ": the alpha channel is not kept: JPEG holds none\n";
    EXPECT_EQ(r.err.find(warning) != std::string::npos, !c.alphaKept) << r.err;
  }

  // Standard output a pipe nobody reads any more.
  output_ = (results_ / "piped.png").string();
  const int status = runIntoClosedPipe(1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit")
      << textOf(scratch_ / "stderr.txt");
  EXPECT_TRUE(fs::exists(output_));
}

// Once the editor has ended, a reader of the run's messages that has gone away cuts nothing: a
// photograph whose metadata a JPEG cannot hold makes the run warn between recording the action
// and putting the result in place, and with standard error a pipe nobody reads, the run still
// ends written, with both in place.
TEST_F(HostResult, AClosedStandardErrorDoesNotCutTheRunInHalf) {
  input_ = (tree_->root() / "in.tif").string();
  ASSERT_EQ(host::writeImageFile(input_, pattern(6, 4, 8), host::FileFormat::tiff), "");
  {
    // Text tags of 20 KB each, which exiv2 keeps in a JPEG's EXIF until they overflow it.
    const auto tagged = Exiv2::ImageFactory::open(input_);
    tagged->readMetadata();
    Exiv2::ExifData exif = tagged->exifData();
    for (const char* key :
         {"Exif.Image.ImageDescription", "Exif.Image.Artist", "Exif.Image.Copyright", "Exif.Image.Software"})
      exif[key] = std::string(20000, 'x');
    tagged->setExifData(exif);
    tagged->writeMetadata();
  }
  output_ = (results_ / "out.jpg").string();
  const ProcessResult warned = run("invert");
  ASSERT_EQ(warned.exitCode, 0) << warned.err;
  ASSERT_NE(warned.err.find("lumeno-host: " + input_ + ": metadata not kept: "), std::string::npos) << warned.err;

  fs::remove(output_);
  std::ofstream(action_) << "khue float 0.01\n";
  const int status = runIntoClosedPipe(2);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit");
  host::ImageFile out;
  EXPECT_EQ(host::readImageFile(output_, out), "");
  EXPECT_NE(textOf(action_).find("khue float 0.050000000000000003\n"), std::string::npos);
  EXPECT_EQ(textOf(scratch_ / "stdout.txt").rfind("result: " + output_, 0), 0u);
}

// A reader of the run's messages that has gone away before the first of them cuts nothing either:
// a warning about the photograph, printed before the plug-in is loaded, leaves the run to its
// result, and a refusal ends with its own exit code, not the signal.
TEST_F(HostResult, AClosedStandardErrorBeforeThePlugInLoadsChangesNothing) {
  host::ImageFile page = pattern(6, 4, 8);
  const std::string twoPages = (tree_->root() / "pages.tif").string();
  ASSERT_EQ(host::writeImageFile(twoPages, page, host::FileFormat::tiff), "");
  {
    TIFF* t = TIFFOpen(twoPages.c_str(), "a");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    unsigned char pixel = 0;
    TIFFWriteScanline(t, &pixel, 0, 0);
    TIFFClose(t);
  }
  const struct {
    std::string input;
    int exitCode;
  } cases[] = {{twoPages, 0}, {(tree_->root() / "missing.png").string(), 3}};
  for (const auto& c : cases) {
    input_ = c.input;
    fs::remove(output_);
    const int status = runIntoClosedPipe(2);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode)
        << c.input << ": " << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exit");
    EXPECT_EQ(fs::exists(output_), c.exitCode == 0) << c.input;
  }
}

// Writing over a result or an action keeps its mode, as a plain write does; a new result takes
// 0666 less the umask; a name of 255 bytes is written like any other.
TEST_F(HostResult, AResultAndAnActionWrittenOverKeepTheirMode) {
  writeInput(pattern(6, 4, 8));
  const std::string longest = std::string(251, 'r') + ".png";
  const struct {
    std::string name;
    mode_t result;  // 0: no file at the name
    mode_t action;
    mode_t expected;
  } cases[] = {{"out.png", 0600, 0600, 0600},
               {"out.png", 0640, 0640, 0640},
               {"out.png", 0, 0644, 0640},
               {longest, 0, 0600, 0640},
               {longest, 0600, 0600, 0600}};
  for (const auto& c : cases) {
    output_ = (results_ / c.name).string();
    fs::remove(output_);
    if (c.result) writeText(output_, "old", c.result);
    ASSERT_EQ(chmod(action_.c_str(), c.action), 0);
    const std::set<std::string> before = namesIn(results_);
    const ProcessResult r = run("invert", {"/bin/sh", "-c", "umask 027 && exec \"$@\"", "sh"});
    const std::string label = std::to_string(c.name.size()) + " bytes, " + std::to_string(c.result);
    ASSERT_EQ(r.exitCode, 0) << label << ": " << r.err;
    EXPECT_EQ(modeOf(output_), c.expected) << label;
    EXPECT_EQ(modeOf(action_), c.action) << label;
    EXPECT_NE(textOf(action_).find("khue float 0.050000000000000003\n"), std::string::npos);
    std::set<std::string> after = before;
    after.insert(c.name);
    EXPECT_EQ(namesIn(results_), after) << label;
  }
}

// A result or an action written over a file of the user's own keeps its group as well as its
// mode, as a second user with two groups sees it: a group-private file is never opened to the
// user's other group. A file of a group the user is not in (left so by the administrator) cannot
// be given that group: it loses its group's access instead.
TEST_F(HostResult, AResultAndAnActionWrittenOverKeepTheirGroupOrCloseIt) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as a second user";
  constexpr uid_t kUser = 4002;
  constexpr gid_t kPrimary = 4100, kProject = 4003, kForeign = 4004;
  writeInput(pattern(6, 4, 8));
  fs::permissions(input_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(tree_->root(), fs::perms::all);
  fs::permissions(scratch_, fs::perms::all);
  ASSERT_EQ(chown(results_.c_str(), kUser, kPrimary), 0);
  const fs::path theirs = tree_->root() / "config";
  fs::create_directories(theirs);
  ASSERT_EQ(chown(theirs.c_str(), kUser, kPrimary), 0);
  const struct {
    gid_t group;
    mode_t mode;
    gid_t expectedGroup;
    mode_t expectedMode;
  } cases[] = {
      {kProject, 0640, kProject, 0640}, {kProject, 0660, kProject, 0660}, {kPrimary, 0640, kPrimary, 0640},
      {kForeign, 0640, kPrimary, 0600}, {kForeign, 0664, kPrimary, 0604},
  };
  const auto groupOf = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
  };
  for (const auto& c : cases) {
    char label[64];
    std::snprintf(label, sizeof label, "a file of group %u, mode %04o", c.group, c.mode);
    action_ = (theirs / "action.txt").string();
    for (const std::string& file : {output_, action_}) {
      fs::remove(file);
      writeText(file, file == action_ ? "khue float 0.01\n" : "old", c.mode);
      ASSERT_EQ(chown(file.c_str(), kUser, c.group), 0);
    }
    const ProcessResult r = run("invert", {"/usr/bin/setpriv", "--reuid=4002", "--regid=4100", "--groups=4003", "--"});
    ASSERT_EQ(r.exitCode, 0) << label << ": " << r.err;
    host::ImageFile out;
    EXPECT_EQ(host::readImageFile(output_, out), "") << label;
    EXPECT_NE(textOf(action_).find("khue float 0.050000000000000003\n"), std::string::npos) << label;
    for (const std::string& file : {output_, action_}) {
      EXPECT_EQ(groupOf(file), c.expectedGroup) << label << ": " << file;
      EXPECT_EQ(modeOf(file), c.expectedMode) << label << ": " << file;
    }
  }
}

// Two runs meet on one action and one result: the second replaces each just after the first has
// put its own there. The files keep the mode and group the user gave them, not a state of the
// first run's file in passing, and neither run takes the other's file for another user's.
// (Root gives the files a group of the user's other than their own; without root they keep the
// user's own.)
TEST_F(HostResult, RunsThatMeetKeepTheModeAndGroupOfTheFilesTheyReplace) {
  writeInput(pattern(6, 4, 8));
  const gid_t group = getuid() == 0 ? 4003 : getegid();
  const fs::path second = scratch_ / "second";
  fs::create_directories(second);
  const auto groupOf = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
  };
  for (const mode_t mode : {0640u, 0604u}) {
    for (const std::string* meeting : {&action_, &output_}) {
      char label[64];
      std::snprintf(label, sizeof label, "mode %04o, meeting on %s", mode, fs::path(*meeting).filename().c_str());
      for (const std::string& file : {output_, action_}) {
        fs::remove(file);
        writeText(file, file == action_ ? "khue float 0.01\n" : "old", mode);
        ASSERT_EQ(chown(file.c_str(), getuid(), group), 0) << label;
      }
      // The first is held just after its file took the name; the second runs to its end.
      const pid_t first = startHeldAt("LUMENO_HOLD_PLACED", fs::path(*meeting).filename().string());
      ASSERT_GT(first, 0) << label << ": the first run never got there: " << endedFirst_;
      const ProcessResult r = testsupport::runProcess(hostArgs(), env("invert"), second.string());
      release();
      const ProcessResult held = testsupport::finishProcess(first, scratch_.string());
      EXPECT_EQ(r.exitCode, 0) << label << ": " << r.err;
      EXPECT_EQ(held.exitCode, 0) << label << ": " << held.err;
      EXPECT_EQ(held.err.find("cannot write"), std::string::npos) << label << ": " << held.err;
      for (const std::string& file : {output_, action_}) {
        EXPECT_EQ(modeOf(file), mode) << label << ": " << file;
        EXPECT_EQ(groupOf(file), group) << label << ": " << file;
      }
      host::ImageFile out;
      EXPECT_EQ(host::readImageFile(output_, out), "") << label;
    }
  }
}

// A result name that the run may not replace is refused before the editor starts, as a second
// user sees it: their own read-only file, and another user's file in a sticky folder (which
// only its owner and the folder's may replace). In a sticky folder of their own they replace
// another user's file, as the kernel lets them.
TEST_F(HostResult, ANameTheRunMayNotReplaceIsRefusedBeforeTheRender) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as a second user";
  const char* kOthersInSticky =
      "it belongs to another user, and its folder is sticky: only they or the folder's owner may replace it";
  const auto as = [](uid_t user) -> std::vector<std::string> {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups",
            "--"};
  };
  writeInput(pattern(6, 4, 8));
  fs::permissions(input_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(tree_->root(), fs::perms::all);
  fs::permissions(scratch_, fs::perms::all);
  const fs::path theirs = tree_->root() / "theirs";
  const fs::path sticky = tree_->root() / "sticky";
  fs::create_directories(theirs);
  fs::create_directories(sticky);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const struct {
    fs::path output;
    uid_t owner;
    mode_t mode;
    const char* says;
  } cases[] = {
      {theirs / "read-only.png", kNobody, 0444, "it is read-only"},
      {theirs / "owner-read-only.png", kNobody, 0400, "it is read-only"},
      {sticky / "root's.png", 0, 0666, kOthersInSticky},
  };
  for (const auto& c : cases) {
    output_ = c.output.string();
    writeText(c.output, "kept", c.mode);
    ASSERT_EQ(chown(c.output.c_str(), c.owner, c.owner), 0);
    const std::string action = (theirs / "action.txt").string();
    std::ofstream(action) << "khue float 0.01\n";
    ASSERT_EQ(chown(action.c_str(), kNobody, kNobody), 0);
    action_ = action;
    fs::remove(dump_);
    const std::set<std::string> before = namesIn(c.output.parent_path());
    const ProcessResult r = run("invert", as(kNobody));
    EXPECT_EQ(r.exitCode, 3) << output_ << ": " << r.err;
    EXPECT_NE(r.err.find("lumeno-host: cannot write " + output_ + ": " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << "the editor ran for " << output_;
    EXPECT_EQ(textOf(c.output), "kept");
    EXPECT_EQ(namesIn(c.output.parent_path()), before);
  }
  // Their own file they may write, and it keeps its mode.
  output_ = (theirs / "theirs.png").string();
  writeText(output_, "old", 0600);
  ASSERT_EQ(chown(output_.c_str(), kNobody, kNobody), 0);
  const ProcessResult r = run("invert", as(kNobody));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(modeOf(output_), 0600u);

  // A sticky folder of theirs, holding a file of a third user's: a fourth user is refused, they
  // replace it.
  const fs::path ownSticky = tree_->root() / "own sticky";
  fs::create_directories(ownSticky);
  ASSERT_EQ(chown(ownSticky.c_str(), kNobody, kNobody), 0);
  fs::permissions(ownSticky, fs::perms::all | fs::perms::sticky_bit);
  output_ = (ownSticky / "daemon's.png").string();
  writeText(output_, "kept", 0666);
  ASSERT_EQ(chown(output_.c_str(), kDaemon, kDaemon), 0);
  const ProcessResult fourth = run("invert", as(kBin));
  EXPECT_EQ(fourth.exitCode, 3) << fourth.err;
  EXPECT_NE(fourth.err.find("lumeno-host: cannot write " + output_ + ": " + kOthersInSticky), std::string::npos)
      << fourth.err;
  EXPECT_EQ(textOf(output_), "kept");
  fs::remove(dump_);
  const ProcessResult owner = run("invert", as(kNobody));
  EXPECT_EQ(owner.exitCode, 0) << owner.err;
  EXPECT_TRUE(fs::exists(dump_)) << "the editor did not run";
  host::ImageFile written;
  EXPECT_EQ(host::readImageFile(output_, written), "");
  struct stat st {};
  ASSERT_EQ(stat(output_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
}

// A second user of a shared folder comes upon the run's file as it waits, in its private folder,
// to replace the result: they can neither read it, list the folder, move the file out nor link to
// it. They can rename the folder and put one of their own, with a file, at its name; that changes
// nothing: the run puts its own result in place and leaves their folder and file alone.
TEST_F(HostResult, ARunsFileInItsPrivateFolderIsOutOfAnotherUsersReach) {
  if (getuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to act as a second user";
  const host::ImageFile in = pattern(6, 4, 8);
  writeInput(in);
  fs::permissions(tree_->root(), fs::perms::all);
  fs::permissions(results_, fs::perms::all);
  writeText(output_, "old", 0644);
  // Recorded new in the editor, the action takes its name directly: the first file named in a
  // private folder is the result's.
  fs::remove(action_);
  dialog_ = "--dialog";
  const pid_t pid = startHeldAt("LUMENO_HOLD_PLACED", "new");
  ASSERT_GT(pid, 0) << "the run never got there: " << endedFirst_;
  const fs::path attacker = scratch_ / "attacker";
  fs::create_directories(attacker);
  const std::string script =
      "cd '" + results_.string() +
      "' && for d in lumeno-*.tmp; do "
      "cat \"$d/new\" >/dev/null 2>&1 && echo read; ls \"$d\" >/dev/null 2>&1 && echo listed; "
      "mv \"$d/new\" mine 2>/dev/null && echo moved; ln \"$d/new\" mine 2>/dev/null && echo linked; "
      "mv \"$d\" moved && mkdir \"$d\" && printf theirs > \"$d/new\" && echo swapped; done";
  const ProcessResult tried = testsupport::runProcess(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c", script}, {},
      attacker.string());
  release();
  const ProcessResult r = testsupport::finishProcess(pid, scratch_.string());
  EXPECT_EQ(tried.out, "swapped\n") << tried.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  host::ImageFile out;
  ASSERT_EQ(host::readImageFile(output_, out), "");
  for (std::size_t i = 0; i < in.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], 255 - in.rgb[i]);
  EXPECT_EQ(modeOf(output_), 0644u);
  std::set<std::string> names = namesIn(results_);
  EXPECT_EQ(names.erase("out.png") + names.erase("moved"), 2u);
  ASSERT_EQ(names.size(), 1u) << "their folder is gone";
  EXPECT_EQ(textOf(results_ / *names.begin() / "new"), "theirs");
  EXPECT_TRUE(fs::is_empty(results_ / "moved"));
}

// Another user of a shared folder swaps the action the moment the run puts it in place: moves it
// away and puts a file of their own at its name. The action is not recorded, with a warning,
// their file stays where they put it, the action moved away is open to nobody the user's was
// closed to, and the result is written all the same.
TEST_F(HostResult, ASwappedActionIsAWarningAndTheResultIsWritten) {
  writeInput(pattern(6, 4, 8));
  ASSERT_EQ(chmod(action_.c_str(), 0640), 0);
  const fs::path stolen = scratch_ / "stolen";
  testsupport::Environment environment = env("invert");
  environment["LD_PRELOAD"] = LUMENO_SWAP_PLACED;
  environment["LUMENO_SWAP_NAME"] = fs::path(action_).filename().string();
  environment["LUMENO_SWAP_STOLEN"] = stolen.string();
  environment["ASAN_OPTIONS"] = testsupport::sanitizerOptionsBesidePreload();
  const std::set<std::string> before = namesIn(fs::path(action_).parent_path());
  const ProcessResult r = testsupport::runProcess(hostArgs(), environment, scratch_.string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("the action file: cannot write " + action_ + ": another file took its place as it was written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.rfind("result: " + output_, 0), 0u) << r.out;
  EXPECT_EQ(textOf(action_), "another user's file\n") << "their file was removed";
  EXPECT_NE(textOf(stolen).find("khue float 0.050000000000000003\n"), std::string::npos);
  EXPECT_EQ(modeOf(stolen), 0640u);
  EXPECT_EQ(namesIn(fs::path(action_).parent_path()), before);
  host::ImageFile out;
  EXPECT_EQ(host::readImageFile(output_, out), "");
}

}  // namespace
