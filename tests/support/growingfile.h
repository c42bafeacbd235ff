// A regular file that reads longer than it measures, as a file another program appends to
// between a reader's size check and its read: /proc/PID/environ of a process of the test's,
// whose size reads as 0 and whose text is exactly the environment the process was started
// with. The process waits on its standard input and ends with the object.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

class GrowingFile {
 public:
  // The file's text: `bytes` bytes in all, environment strings of the letter `fill` each ended
  // by its NUL (a single string may hold at most 128 KiB).
  GrowingFile(std::size_t bytes, char fill = 'A') {
    for (std::size_t left = bytes; left > 0;) {
      const std::size_t n = std::min<std::size_t>(left, 100000);
      strings_.push_back(std::string(n - 1, fill));
      left -= n;
    }
    int input[2], started[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(started, O_CLOEXEC) != 0) return;
    std::vector<char*> env;
    for (std::string& s : strings_) env.push_back(s.data());
    env.push_back(nullptr);
    char cat[] = "/bin/cat";
    char* argv[] = {cat, nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      execve(argv[0], argv, env.data());
      _exit(127);
    }
    close(input[0]);
    close(started[1]);
    input_ = input[1];
    // The write end closes on exec: the end of this pipe says that the environment is the new
    // program's, not still the copy of this process's.
    char byte;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
  }
  ~GrowingFile() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0)
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  bool running() const { return pid_ > 0; }
  std::string path() const { return "/proc/" + std::to_string(pid_) + "/environ"; }

 private:
  std::vector<std::string> strings_;
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace testsupport
