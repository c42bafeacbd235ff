// The editor's window under an X server, driven with xdotool through the server as a user
// would, and the ways the editor can fail while its window is open.
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "e2e/endtoend.h"

using e2e::EndToEnd;
namespace fs = std::filesystem;

namespace {

std::uint32_t bigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Xvfb keeps its screen as an XWD file: 32-bit pixels with the masks of its header.
bool screenToPng(const fs::path& xwd, const std::string& png) {
  const std::string bytes = testsupport::readText(xwd.string());
  if (bytes.size() < 100) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
  auto field = [&](int i) { return bigEndian(h + 4 * i); };
  const std::uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  const std::uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
  const std::size_t start = headerSize + std::size_t{colours} * 12;
  if (bitsPerPixel != 32 || bytes.size() < start + std::size_t{bytesPerLine} * height) return false;
  host::ImageFile image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = h + start + std::size_t{y} * bytesPerLine + x * 4;
      const std::uint32_t v =
          byteOrder == 0 ? (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0])
                         : bigEndian(p);
      image.rgb.push_back((v >> 16) & 0xFF);
      image.rgb.push_back((v >> 8) & 0xFF);
      image.rgb.push_back(v & 0xFF);
    }
  return host::writeImageFile(png, image, host::FileFormat::png).empty();
}

class EditorWindow : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    action_ = path("action.txt");
    if (!xserver_.running()) GTEST_SKIP() << "no X server: Xvfb is not installed or did not start";
  }

  // Starts lumeno-host with the window and waits until the editor's window shows.
  void start(std::vector<std::string> options, const std::string& out,
             const std::string& lumenoHost = LUMENO_HOST_PATH) {
    options.insert(options.begin(), {"--dialog", "--action", action_});
    testsupport::Environment env = environment(xserver_.display());
    for (const auto& [name, value] : extraEnvironment_) env[name] = value;
    host_ = testsupport::startProcess(hostArgs(lumenoHost, options, photo_, out), env, dir_.string());
    hosts_.push_back(host_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (editor_ <= 0 && std::chrono::steady_clock::now() < deadline) {
      for (pid_t pid : testsupport::processesWith(marker_)) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == "orvane-lumeno4") editor_ = pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(editor_, 0);
    const auto r = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(editor_)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    window_ = r.out.substr(0, r.out.find('\n'));
    ASSERT_FALSE(window_.empty());
  }

  testsupport::ProcessResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "60", "xdotool"});
    fs::create_directories(dir_ / "xdotool");
    return testsupport::runProcess(args, environment(xserver_.display()), (dir_ / "xdotool").string());
  }

  // Without a window manager the window is given the focus directly; the keys then go
  // through the server like a user's.
  void press(const std::string& keys) {
    const auto r = xdotool({"windowfocus", window_, "sleep", "0.3", "key", "--clearmodifiers", keys});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }

  testsupport::ProcessResult finish() {
    auto r = testsupport::finishProcess(host_, dir_.string());
    host_ = -1;
    editor_ = -1;
    return r;
  }

  e2e::XServer xserver_;
  std::string photo_ = std::string(e2e::kPhotos) + "coffee.png";
  std::string action_;
  pid_t host_ = -1, editor_ = -1;
  std::string window_;
  testsupport::Environment extraEnvironment_;
};

// True once `pid` has ended (gone, or a zombie that nobody reaps), within `limit`.
bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string stat = testsupport::readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

TEST_F(EditorWindow, OkWritesTheResultAndEscapeCancels) {
  start({}, path("ok.png"));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the first preview
  if (screenToPng(xserver_.screenFile(), LUMENO_SCREENSHOT)) std::printf("screenshot: %s\n", LUMENO_SCREENSHOT);
  press("ctrl+Return");
  auto r = finish();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("ok.png")));
  EXPECT_NE(testsupport::readText(action_).find("khue float"), std::string::npos);

  // Adaptive exposure, the first slider of the open group, dragged to its right end.
  start({}, path("dragged.png"));
  const auto geometry = xdotool({"getwindowgeometry", "--shell", window_});
  const std::size_t at = geometry.out.find("WIDTH=");
  ASSERT_NE(at, std::string::npos) << geometry.out;
  const int width = std::stoi(geometry.out.substr(at + 6));
  const std::string y = "352";
  ASSERT_EQ(xdotool({"mousemove",
                     "--window",
                     window_,
                     std::to_string(width - 242),
                     y,
                     "sleep",
                     "0.2",
                     "mousedown",
                     "1",
                     "mousemove",
                     "--window",
                     window_,
                     std::to_string(width - 150),
                     y,
                     "sleep",
                     "0.2",
                     "mousemove",
                     "--window",
                     window_,
                     std::to_string(width - 40),
                     y,
                     "sleep",
                     "0.2",
                     "mouseup",
                     "1",
                     "sleep",
                     "2"})
                .exitCode,
            0);
  press("ctrl+Return");
  r = finish();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(read(path("dragged.png")).rgb, read(path("ok.png")).rgb);
  EXPECT_EQ(testsupport::readText(action_).find("klq_ float 0\n"), std::string::npos) << testsupport::readText(action_);

  start({}, path("cancel.png"));
  press("Escape");
  r = finish();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(fs::exists(path("cancel.png")));
}

// A value typed into the Brightness field, applied with Return or taken by OK at once, and
// Ctrl+Z pressed in the field, end with OK writing the photograph of the set it records: a
// replay of the recorded action gives the same photograph, byte for byte.
TEST_F(EditorWindow, ATypedValueIsWrittenAndRecordedAlike) {
  struct Case {
    std::vector<std::string> keysAfterTyping;
    const char* recorded;
  } cases[] = {
      {{"Return", "ctrl+Return"}, "klb_ float 0.9"},
      {{"ctrl+Return"}, "klb_ float 0.9"},
      {{"Return", "ctrl+z", "ctrl+Return"}, "klb_ float 0\n"},
  };
  for (const Case& c : cases) {
    const std::string when = c.keysAfterTyping.front() + ", " + c.recorded;
    fs::remove(action_);
    start({}, path("typed.png"));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the first preview
    const auto geometry = xdotool({"getwindowgeometry", "--shell", window_});
    const std::size_t at = geometry.out.find("WIDTH=");
    ASSERT_NE(at, std::string::npos) << geometry.out;
    const int width = std::stoi(geometry.out.substr(at + 6));
    // A click on the Adaptive Exposure slider gives it the focus; seven steps of the focus
    // pass the fields and sliders of Regions and Contrast to the Brightness field, which
    // selects its text.
    ASSERT_EQ(xdotool({"windowfocus", window_, "sleep", "0.3", "mousemove", "--window", window_,
                       std::to_string(width - 242), "352", "click", "1"})
                  .exitCode,
              0);
    std::vector<std::string> keys = {"key", "--delay", "80",  "Tab", "Tab",    "Tab", "Tab",
                                     "Tab", "Tab",     "Tab", "0",   "period", "9"};
    keys.insert(keys.end(), c.keysAfterTyping.begin(), c.keysAfterTyping.end());
    ASSERT_EQ(xdotool(keys).exitCode, 0);
    auto r = finish();
    ASSERT_EQ(r.exitCode, 0) << when << r.err;
    const std::string recorded = testsupport::readText(action_);
    EXPECT_NE(recorded.find(c.recorded), std::string::npos) << when << "\n" << recorded;
    r = run({"--no-dialog", "--action", action_}, photo_, path("replayed.png"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(read(path("replayed.png")).rgb, read(path("typed.png")).rgb) << when;
  }
}

TEST_F(EditorWindow, KilledOrStoppedEditorLeavesTheImageAlone) {
  start({}, path("killed.png"));
  kill(editor_, SIGKILL);
  auto r = finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Error: plug-in has crashed: the editor was ended by signal 9 (Killed)."), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("killed.png")));

  // A window that waits for its user goes on giving signs of life; a stopped editor does not.
  // The bound leaves room for the start's image analysis on a loaded machine.
  extraEnvironment_["LUMENO_STALL_SECONDS"] = "6";
  start({}, path("stopped.png"));
  const pid_t host = host_;
  std::this_thread::sleep_for(std::chrono::seconds(10));
  ASSERT_EQ(waitpid(host, nullptr, WNOHANG), 0) << "the host gave up on a working editor";
  kill(editor_, SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  r = finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Error: the editor stopped answering: nothing heard from it for 6 s; it was ended."),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("stopped.png")));
  // Far above the 6 s asked for, yet short of the 30 s default that the variable replaces.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  extraEnvironment_.clear();

  // The next run goes through.
  std::ofstream(action_) << "khue float 0.02\n";
  r = run({"--no-dialog", "--action", action_}, photo_, path("next.png"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(EditorWindow, TheEditorEndsWithItsHost) {
  struct Case {
    int signal;
    int exitCode;
    const char* message;
  } cases[] = {
      {SIGKILL, 128 + SIGKILL, ""},
      {SIGTERM, 1, "lumeno-host: cancelled by SIGTERM; the editor was ended\n"},
      {SIGHUP, 1, "lumeno-host: cancelled by SIGHUP; the editor was ended\n"},
      {SIGINT, 1, "lumeno-host: cancelled by SIGINT; the editor was ended\n"},
  };
  for (const Case& k : cases) {
    const std::string out = path("signal" + std::to_string(k.signal) + ".png");
    start({}, out);
    const pid_t host = host_, editor = editor_;
    kill(host, k.signal);
    const auto r = finish();
    EXPECT_EQ(r.exitCode, k.exitCode) << k.signal << ": " << r.err;
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_TRUE(endsWithin(editor, std::chrono::seconds(120))) << "signal " << k.signal << ": the editor lives on";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!testsupport::runSegmentsGone(host) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(testsupport::runSegmentsGone(host)) << "signal " << k.signal;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(EditorWindow, AFailureInTheWindowEndsTheRunWithItsMessage) {
  // A tree of our own whose engine fails the render of the result, and only that.
  const fs::path tree = dir_ / "tree";
  auto r = testsupport::runProcess({"/usr/bin/env", "cmake", "--install", LUMENO_BUILD_DIR, "--prefix", tree.string()},
                                   environment(), dir_.string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::copy_file(LUMENO_FAKE_ENGINE, tree / "lib/libovilumeno40.so", fs::copy_options::overwrite_existing);
  extraEnvironment_["FAKE_ENGINE_FAIL"] = "final";
  start({"--timeout", "60"}, path("failed.png"), (tree / "bin/lumeno-host").string());
  press("ctrl+Return");
  // The engine's message, not the --timeout's, shows that the failure ended the run.
  r = finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Cannot Proceed: ovLumenoProc Error: the processing engine failed (code -1003)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("failed.png")));
}
