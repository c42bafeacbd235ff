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
    if (!xserver_.running()) GTEST_SKIP() << "no X server";
  }

  // Starts lumeno-host with the window and waits until the editor's window shows.
  void start(std::vector<std::string> options, const std::string& out) {
    options.insert(options.begin(), {"--dialog", "--action", action_});
    host_ = testsupport::startProcess(hostArgs(LUMENO_HOST_PATH, options, photo_, out), environment(xserver_.display()),
                                      dir_.string());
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
};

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

TEST_F(EditorWindow, KilledOrStoppedEditorLeavesTheImageAlone) {
  start({}, path("killed.png"));
  kill(editor_, SIGKILL);
  auto r = finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Error: plug-in has crashed."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("killed.png")));

  start({"--timeout", "3"}, path("stopped.png"));
  kill(editor_, SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  r = finish();
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Error: plug-in has crashed."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("stopped.png")));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  // The next run goes through.
  std::ofstream(action_) << "khue float 0.02\n";
  r = run({"--no-dialog", "--action", action_}, photo_, path("next.png"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}
