// The real road: lumeno-host loads the real plug-in of a tree, which starts the real editor,
// which loads the real engine, over real shared memory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "exchange/ipcparams.h"
#include "host/imagefile.h"
#include "support/runprocess.h"
#include "support/segments.h"

namespace e2e {

namespace fs = std::filesystem;

inline constexpr const char* kPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

// An X server of our own for the tests that need a display.
class XServer {
 public:
  XServer() {
    framebuffer_ = fs::temp_directory_path() / ("lumeno_xvfb_" + std::to_string(getpid()));
    fs::create_directories(framebuffer_);
    // The server takes the first free display itself and tells us its number.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      fcntl(fds[1], F_SETFD, 0);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-fbdir",
             framebuffer_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    char c;
    // A ceiling for a server that never comes up; a loaded machine only makes the wait longer.
    while (pid_ > 0 && poll(&ready, 1, 120000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(framebuffer_);
  }
  bool running() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }
  fs::path screenFile() const { return framebuffer_ / "Xvfb_screen0"; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  fs::path framebuffer_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumeno_e2e_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    // Without one, the editor's Qt makes a runtime folder of its own in the temporary folder and
    // leaves it there.
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    marker_ = "LUMENO_TEST_RUN=" + dir_.string();
  }
  void TearDown() override {
    for (pid_t host : hosts_) EXPECT_TRUE(testsupport::runSegmentsGone(host)) << host;
    EXPECT_EQ(testsupport::processesWithEnvironment(marker_), 0);
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  testsupport::Environment environment(const std::string& display = {}) const {
    testsupport::Environment env = {{"XDG_CONFIG_HOME", path("config")},  {"XDG_DATA_HOME", path("data")},
                                    {"XDG_RUNTIME_DIR", path("runtime")}, {"LUMENO_TEST_RUN", dir_.string()},
                                    {"WAYLAND_DISPLAY", std::nullopt},    {"QT_QPA_PLATFORM", std::nullopt}};
    if (display.empty())
      env["DISPLAY"] = std::nullopt;
    else
      env["DISPLAY"] = display;
    return env;
  }

  std::vector<std::string> hostArgs(const std::string& lumenoHost, std::vector<std::string> options,
                                    const std::string& in, const std::string& out) const {
    std::vector<std::string> args = {lumenoHost};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    return args;
  }

  testsupport::ProcessResult run(std::vector<std::string> options, const std::string& in, const std::string& out,
                                 const std::string& lumenoHost = LUMENO_HOST_PATH) {
    testsupport::ProcessResult r =
        testsupport::runProcess(hostArgs(lumenoHost, std::move(options), in, out), environment(), dir_.string());
    hosts_.push_back(r.pid);
    return r;
  }

  // The example action, as a user's recorded one.
  std::string exampleAction() {
    const std::string action = path("action.txt");
    fs::copy_file(LUMENO_EXAMPLE_ACTION, action, fs::copy_options::overwrite_existing);
    return action;
  }

  host::ImageFile read(const std::string& file) {
    host::ImageFile image;
    EXPECT_EQ(host::readImageFile(file, image), "") << file;
    return image;
  }

  fs::path dir_;
  std::string marker_;
  std::vector<pid_t> hosts_;  // every lumeno-host this test started: no segment of theirs may stay
};

}  // namespace e2e
