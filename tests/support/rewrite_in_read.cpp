// Preloaded into a process, acts as another program that rewrites the photograph in place while
// the process reads it: when a read of LUMENO_REWRITE_IN_READ reaches past the file's middle, it
// reads up to the middle only, writes the file over from its start with the bytes of
// LUMENO_REWRITE_WITH (of the same size) and puts its modification time back, as `cp -p` and
// `rsync --inplace -t` do. The reader then holds the first half of one version and the second
// half of the other, the file's size and modification time as they were; only its change time
// tells. LUMENO_REWRITE_AS adds, separated by commas:
//   saved-as-opened  the photograph is stamped as modified now when the process first looks at it
//   coarse-stamps    the process sees the photograph's times as it first saw them, as on a file
//                    system whose stamps change more coarsely than the writes come
//   slow-read        the read that meets the rewrite takes 2.5 s more, as from a slow disk
//   rest-in-a-pause  the file is not rewritten in the middle of a read: its writer, which has
//                    paused after the piece it wrote when the process first looked at the file,
//                    writes the rest 0.9 s after that piece, shorter than a second. A sleep of
//                    the process that reaches past that moment sees the rewrite done meanwhile.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

using RealFstat = int (*)(int, struct stat*);
using RealPread = ssize_t (*)(int, void*, size_t, off_t);
using RealNanosleep = int (*)(const timespec*, timespec*);

RealFstat realFstat() {
  static const auto real = reinterpret_cast<RealFstat>(dlsym(RTLD_NEXT, "fstat"));
  return real;
}
RealPread realPread() {
  static const auto real = reinterpret_cast<RealPread>(dlsym(RTLD_NEXT, "pread"));
  return real;
}
RealNanosleep realNanosleep() {
  static const auto real = reinterpret_cast<RealNanosleep>(dlsym(RTLD_NEXT, "nanosleep"));
  return real;
}

bool asked(const char* word) {
  const char* as = std::getenv("LUMENO_REWRITE_AS");
  if (!as) return false;
  const std::string list = std::string(",") + as + ",";
  return list.find(std::string(",") + word + ",") != std::string::npos;
}

struct State {
  std::mutex lock;
  bool looked = false, rewritten = false;
  struct stat first {};
};
State& state() {
  static State s;
  return s;
}

// True when `fd` is the photograph; `st` then holds its real status.
bool isPhotograph(int fd, struct stat& st) {
  const char* path = std::getenv("LUMENO_REWRITE_IN_READ");
  struct stat named {};
  return path && realFstat()(fd, &st) == 0 && stat(path, &named) == 0 && st.st_dev == named.st_dev &&
         st.st_ino == named.st_ino;
}

void firstLook(int fd, struct stat& st) {
  if (asked("saved-as-opened")) {
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    utimensat(AT_FDCWD, std::getenv("LUMENO_REWRITE_IN_READ"), times, 0);
    realFstat()(fd, &st);
  }
  state().first = st;
  state().looked = true;
}

void rewriteWhole(const struct stat& st) {
  const char* path = std::getenv("LUMENO_REWRITE_IN_READ");
  const char* with = std::getenv("LUMENO_REWRITE_WITH");
  std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
  const int from = with ? open(with, O_RDONLY | O_CLOEXEC) : -1;
  const bool whole = from >= 0 && realPread()(from, bytes.data(), bytes.size(), 0) == st.st_size;
  if (from >= 0) close(from);
  const int to = whole ? open(path, O_WRONLY | O_CLOEXEC) : -1;
  if (to < 0) return;
  if (pwrite(to, bytes.data(), bytes.size(), 0) == st.st_size) {
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    futimens(to, times);
  }
  close(to);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat* st) {
  struct stat real {};
  if (!isPhotograph(fd, real)) return realFstat()(fd, st);
  const std::lock_guard<std::mutex> hold(state().lock);
  if (!state().looked) firstLook(fd, real);
  *st = real;
  if (asked("coarse-stamps")) {
    st->st_mtim = state().first.st_mtim;
    st->st_ctim = state().first.st_ctim;
  }
  return 0;
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* data, size_t count, off_t at) {
  struct stat st {};
  if (!isPhotograph(fd, st)) return realPread()(fd, data, count, at);
  const std::lock_guard<std::mutex> hold(state().lock);
  const off_t middle = st.st_size / 2;
  if (state().rewritten || asked("rest-in-a-pause") || at >= middle || at + static_cast<off_t>(count) <= middle)
    return realPread()(fd, data, count, at);
  state().rewritten = true;
  const ssize_t n = realPread()(fd, data, static_cast<size_t>(middle - at), at);
  rewriteWhole(st);
  if (asked("slow-read")) {
    const timespec pause{2, 500000000};
    nanosleep(&pause, nullptr);
  }
  return n;
}

extern "C" __attribute__((visibility("default"))) int nanosleep(const timespec* wanted, timespec* left) {
  if (asked("rest-in-a-pause")) {
    const std::lock_guard<std::mutex> hold(state().lock);
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (state().looked && !state().rewritten && ns(now) + ns(*wanted) >= ns(state().first.st_mtim) + 900000000) {
      state().rewritten = true;
      rewriteWhole(state().first);
    }
  }
  return realNanosleep()(wanted, left);
}
