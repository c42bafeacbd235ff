// An X server of our own for the window tests and the preview benchmark.
#pragma once

#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  // Starts Xvfb on a free display (-displayfd) and points DISPLAY at it; display() is empty
  // when the server could not be started.
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};
