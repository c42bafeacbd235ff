// Runs part of a test in a shared-memory folder of its own, so that what the part makes there
// (another user's names, which the test's own user may not be able to remove) cannot outlive it:
// a child process takes a mount namespace of its own with a fresh tmpfs on /dev/shm. The
// programs it starts share that folder; the folder goes with the last of them, whether the test
// ends, fails or is killed. The test's own process and every other run keep the machine's one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace testsupport {

// How a part run in a private shared-memory folder went.
struct PrivateRun {
  std::string notRun;   // why the folder could not be made; the part did not run
  std::string skipped;  // why the part gave up without a verdict (its return value)
  bool failed = false;  // a check of the part failed (reported in the output above)
};

// Runs `part` in a child process whose /dev/shm is a tmpfs of its own. Its checks print their
// failures as usual and make `failed` true; what it returns, when not empty, is the reason it
// could not reach a verdict. Making the folder takes root (CAP_SYS_ADMIN).
inline PrivateRun inPrivateSharedMemory(const std::function<std::string()>& part) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {std::string("no pipe: ") + std::strerror(errno), {}};
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return {std::string("cannot fork: ") + std::strerror(errno), {}};
  }
  if (child == 0) {
    close(report[0]);
    const auto tell = [&](char kind, const std::string& text) {
      const std::string line = kind + text;
      (void)!write(report[1], line.data(), line.size());
    };
    // Killed with the test, so that the part makes nothing more once nobody waits for it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    const char* step = nullptr;
    if (unshare(CLONE_NEWNS) != 0)
      step = "cannot make a mount namespace of its own";
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      step = "cannot keep its mounts private";
    else if (mount("lumenotest", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m") != 0)
      step = "cannot mount a tmpfs on /dev/shm";
    if (step) {
      tell('N', std::string(step) + ": " + std::strerror(errno) + " (needs root)");
      _exit(0);
    }
    const std::string skipped = part();
    if (!skipped.empty()) tell('S', skipped);
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(report[1]);
  std::string told;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    told.append(buffer, static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  PrivateRun run;
  if (!told.empty() && told[0] == 'N') run.notRun = told.substr(1);
  if (!told.empty() && told[0] == 'S') run.skipped = told.substr(1);
  run.failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return run;
}

}  // namespace testsupport
