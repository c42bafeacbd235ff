#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

XvfbServer::XvfbServer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  // A run at a scale factor (QT_SCALE_FACTOR) gets a screen as many times larger, so that the
  // same windows fit on it.
  const char* factor = std::getenv("QT_SCALE_FACTOR");
  const double scale = factor ? std::max(1.0, std::atof(factor)) : 1.0;
  const std::string screen =
      std::to_string(static_cast<int>(1600 * scale)) + "x" + std::to_string(static_cast<int>(1000 * scale)) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
    execvp("Xvfb", const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  // A ceiling for a server that never comes up; a loaded machine only makes the wait longer.
  while (pid_ > 0 && poll(&p, 1, 120000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) {
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }
}

XvfbServer::~XvfbServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}
