/*
 * Turns a text and a value into one line and appends it to the trace file. The OVTRACE overloads
 * differ in their format and share trace, which tests the environment on each call and hands the
 * finished line to appendLine. No descriptor or other state is kept between calls.
 */
#include "exchange/ovtrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kTracePath = "/tmp/ovtrace.txt";

// The trace file sits in a folder every user can write to: another user's file or a link
// planted under its name must not receive our lines.
bool isOurRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

template <class... Args>
int trace(const char* format, const char* text, Args... value) {
  if (!std::getenv("OVTRACE")) return 0;
  // The first pass only measures; the second fills a buffer with one byte more for the terminating
  // zero, which pop_back then drops.
  const int length = std::snprintf(nullptr, 0, format, text ? text : "(null)", value...);
  if (length < 0) return 0;
  std::string line(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, text ? text : "(null)", value...);
  line.pop_back();
  return ovtrace_detail::appendLine(kTracePath, line.c_str());
}

}  // namespace

namespace ovtrace_detail {

int appendLine(const char* path, const char* line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // Checked on the open descriptor, not the path, so the file examined is the one written to.
  if (isOurRegularFile(fd)) {
    const std::size_t length = std::strlen(line);
    std::size_t written = 0;
    while (written < length) {
      const ssize_t n = write(fd, line + written, length - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  return close(fd);
}

}  // namespace ovtrace_detail

int OVTRACE(const char* text, int value) { return trace("%s - %d\n", text, value); }

int OVTRACE(const char* text, const char* value) { return trace("%s - %s\n", text, value ? value : "(null)"); }

int OVTRACE(const char* text, double value) { return trace("%s - %e\n", text, value); }
