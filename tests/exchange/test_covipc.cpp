// The channel between two real processes: the test is the creator, a forked child the
// opener (or the other way round).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "exchange/covipc.h"

namespace {

// Names of our own, so that a test never meets a real run's segments.
std::string testName(const char* what) { return "__ovtest_" + std::string(what) + "_" + std::to_string(getpid()); }

// On Linux a POSIX shared-memory object appears as a file in /dev/shm, so its name can be checked
// without opening or changing the object.
bool nameExists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// Runs `body` in a child process and returns its exit code (or 128 + signal).
int inChild(const std::function<int()>& body) {
  // The child leaves through _exit, which skips exit handlers and the destructors of objects
  // copied from the parent. Otherwise the child's copy of a channel would remove the names the
  // parent still uses. Objects local to `body` are destroyed as usual when it returns.
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL, signal 9, gives 137, which no return code used in these tests
  // equals.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A raw object of `bytes` bytes filled with `fill`, as a crashed run or a stranger leaves it.
void makeRawObject(const std::string& name, std::size_t bytes, unsigned char fill, mode_t mode = 0644) {
  const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
  // mmap refuses a length of zero, so an empty object is created but not mapped or filled.
  if (bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::memset(p, fill, bytes);
    munmap(p, bytes);
  }
  close(fd);
}

}  // namespace

TEST(Channel, CreateReplacesStaleNamesWithZeroFilledOwnerOnlySegments) {
  const std::string name = testName("stale");
  // The leftovers differ from a fresh segment in size, content and mode, so reusing either of them
  // would show up in the checks below.
  makeRawObject(name, 4096, 0xAB);
  makeRawObject(name + "Info", 4096, 0xCD);
  {
    COVIPC<unsigned char> channel(name.c_str(), 100);
    ASSERT_NE(channel.data, nullptr);
    ASSERT_NE(channel.info, nullptr);
    EXPECT_EQ(channel.info->count, 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(channel.data[i], 0) << i;
    for (const std::string& n : {name, name + "Info"}) {
      struct stat st;
      ASSERT_EQ(stat(("/dev/shm/" + n).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << n;
    }
    struct stat st;
    stat(("/dev/shm/" + name).c_str(), &st);
    EXPECT_EQ(st.st_size, 100);
    stat(("/dev/shm/" + name + "Info").c_str(), &st);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(shmInfoStruct)));
  }
  EXPECT_FALSE(nameExists(name));
  EXPECT_FALSE(nameExists(name + "Info"));
}

TEST(Channel, OpenerSeesTheCountAndTheCreatorsBytes) {
  const std::string name = testName("count");
  const std::string rgbName = name + "rgb";
  // A count above zero makes this side the creator; the child passes 0 and takes the count from
  // the info record.
  COVIPC<IPCParams> params(name.c_str(), 1);
  ASSERT_NE(params.data, nullptr);
  params.data->width = 1234;
  COVIPC<unsigned char> pixels(rgbName.c_str(), 16 * 3 + 64);
  ASSERT_NE(pixels.data, nullptr);
  // Each step in the child has its own return code, so a failure here tells which one went wrong.
  EXPECT_EQ(inChild([&] {
              COVIPC<IPCParams> opened(name.c_str(), 0);
              COVIPC<unsigned char> openedPixels(rgbName.c_str(), 0);
              if (!opened.data || !openedPixels.data) return 1;
              if (opened.count != 1 || openedPixels.count != 16 * 3 + 64) return 2;
              if (opened.data->width != 1234) return 3;
              // The opener's destructor removes the names; the creator's mapping stays.
              opened.data->height = 77;
              return 0;
            }),
            0);
  // Removing a name does not end existing mappings: the child's write arrives here although its
  // destructor has already taken the name away.
  EXPECT_EQ(params.data->height, 77);
  EXPECT_FALSE(nameExists(name));
}

TEST(Channel, LocksAreRecursiveAndCountedPerChannel) {
  const std::string name = testName("recursive");
  COVIPC<IPCParams> channel(name.c_str(), 1);
  // Two pipes fix the order of events. Through `checked` the child reports that it found the lock
  // taken, and through `released` the parent reports that it has let go.
  int released[2], checked[2];
  ASSERT_EQ(pipe(released), 0);
  ASSERT_EQ(pipe(checked), 0);
  ASSERT_TRUE(channel.tryLock());
  ASSERT_TRUE(channel.tryLock());
  // Two locks and one unlock leave one level held, which is the state the child has to meet.
  EXPECT_EQ(channel.unlock(), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // One level is still held: this process cannot take the lock until both are released.
    COVIPC<IPCParams> other(name.c_str(), 0);
    if (!other.data || other.tryLock()) _exit(1);
    // Sent after the failed attempt, so the parent cannot release the last level before the child
    // has tried.
    if (write(checked[1], "x", 1) != 1) _exit(5);
    char byte;
    if (read(released[0], &byte, 1) != 1) _exit(2);
    if (!other.tryLock()) _exit(3);
    _exit(other.unlock() == 0 ? 0 : 4);
  }
  char byte;
  ASSERT_EQ(read(checked[0], &byte, 1), 1);
  EXPECT_EQ(channel.unlock(), 0);
  // No level is left after the second unlock, so a third is refused and does not push the count
  // below zero.
  EXPECT_EQ(channel.unlock(), kChannelNotHolder);
  ASSERT_EQ(write(released[1], "x", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {released[0], released[1], checked[0], checked[1]}) close(fd);
}

TEST(Channel, AnotherProcessCannotReleaseTheHoldersLock) {
  const std::string name = testName("holder");
  COVIPC<IPCParams> channel(name.c_str(), 1);
  ASSERT_TRUE(channel.tryLock());
  EXPECT_EQ(inChild([&] {
              COVIPC<IPCParams> other(name.c_str(), 0);
              if (other.unlock() != kChannelNotHolder) return 1;
              // The second refusal shows that the first one changed nothing. The tryLock that
              // follows must fail too, because the parent still holds its level.
              if (other.unlock() != kChannelNotHolder) return 2;
              return other.tryLock() ? 3 : 0;
            }),
            0);
  EXPECT_EQ(channel.unlock(), 0);
}

TEST(Channel, ALockLeftByAKilledProcessStaysTaken) {
  const std::string name = testName("killed");
  COVIPC<IPCParams> channel(name.c_str(), 1);
  EXPECT_EQ(inChild([&] {
              COVIPC<IPCParams> other(name.c_str(), 0);
              if (!other.tryLock()) return 1;
              // SIGKILL ends the process without running destructors, so nothing releases the
              // lock.
              raise(SIGKILL);
              return 2;
            }),
            128 + SIGKILL);
  // The lock does not notice that its holder is gone. This process can neither take it nor release
  // it, as it was not the holder.
  EXPECT_FALSE(channel.tryLock());
  EXPECT_EQ(channel.unlock(), kChannelNotHolder);
}

TEST(Channel, ResultCodesOfOpenAndUnlock) {
  const std::string name = testName("codes");
  {
    COVIPC<IPCParams> missing(name.c_str(), 0);
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.info, nullptr);
    // Without a mapping there is no info record to lock, so tryLock reports false and unlock gives
    // a code of its own.
    EXPECT_FALSE(missing.tryLock());
    EXPECT_EQ(missing.unlock(), kChannelNoInfo);
  }
  COVIPC<IPCParams> created(name.c_str(), 1);
  EXPECT_EQ(created.openSharedMem(), kChannelAlreadyOpen);
  EXPECT_EQ(inChild([&] {
              COVIPC<IPCParams> opened(name.c_str(), 0);
              if (!opened.data) return 1;
              return opened.openSharedMem() == kChannelAlreadyOpen ? 0 : 2;
            }),
            0);
}

TEST(Channel, OpenRefusesMappingsSmallerThanTheyAnnounce) {
  const std::string name = testName("small");
  // Each case breaks one size: info short by a byte, data short by a byte, data empty, info empty.
  // The other segment of the pair is large enough for one element.
  struct Case {
    std::size_t infoBytes, dataBytes;
  } cases[] = {{sizeof(shmInfoStruct) - 1, sizeof(IPCParams)},
               {sizeof(shmInfoStruct), sizeof(IPCParams) - 1},
               {sizeof(shmInfoStruct), 0},
               {0, sizeof(IPCParams)}};
  for (const Case& c : cases) {
    makeRawObject(name + "Info", c.infoBytes, 0);
    // The count occupies the first eight bytes. The empty info object is skipped because pwrite
    // would enlarge it and spoil the case.
    if (c.infoBytes >= sizeof(std::uint64_t)) {
      // An info record announcing one element.
      const int fd = shm_open(("/" + name + "Info").c_str(), O_RDWR, 0);
      const std::uint64_t one = 1;
      ASSERT_EQ(pwrite(fd, &one, sizeof one, 0), static_cast<ssize_t>(sizeof one));
      close(fd);
    }
    makeRawObject(name, c.dataBytes, 0);
    {
      COVIPC<IPCParams> channel(name.c_str(), 0);
      EXPECT_EQ(channel.data, nullptr) << c.infoBytes << " " << c.dataBytes;
      // A refused open still counts as an open on this channel, so a second call does not try
      // again.
      EXPECT_EQ(channel.openSharedMem(), kChannelAlreadyOpen);
    }
    EXPECT_FALSE(nameExists(name));
    EXPECT_FALSE(nameExists(name + "Info"));
  }
}

TEST(Channel, FailedOpenRemovesBothNames) {
  const std::string name = testName("half");
  makeRawObject(name + "Info", sizeof(shmInfoStruct), 0);
  {
    COVIPC<unsigned char> channel(name.c_str(), 0);
    EXPECT_EQ(channel.data, nullptr);
    // The failed open itself leaves the name in place; it is the destructor at the end of the
    // block that removes it.
    EXPECT_TRUE(nameExists(name + "Info"));
  }
  EXPECT_FALSE(nameExists(name + "Info"));
  EXPECT_FALSE(nameExists(name));
}

TEST(Channel, PolledStatusShowsTheFinalData) {
  const std::string name = testName("status");
  const std::string rgbName = name + "rgb";
  constexpr int kBytes = 1 << 20;
  COVIPC<IPCParams> params(name.c_str(), 1);
  COVIPC<unsigned char> pixels(rgbName.c_str(), kBytes);
  storeResultStatus(*params.data, kStatusNoResult);
  const pid_t pid = fork();
  if (pid == 0) {
    COVIPC<IPCParams> p(name.c_str(), 0);
    COVIPC<unsigned char> rgb(rgbName.c_str(), 0);
    if (!p.data || !rgb.data) _exit(1);
    // The pattern wraps at 256: i = 36 gives 255 and i = 37 gives 6. New segments are zero-filled,
    // so samples that have not arrived would differ in almost every place.
    for (int i = 0; i < kBytes; ++i) rgb.data[i] = static_cast<unsigned char>(i * 7 + 3);
    p.data->param.hue = 0.0625;
    // The status has to be stored last: whoever reads kStatusOK takes the pixels and parameters as
    // complete.
    storeResultStatus(*p.data, kStatusOK);
    _exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polling without a pause starts the checks right after the status changes, when late data would
  // be most visible. The deadline ends the loop if the child dies before storing a status.
  while (loadResultStatus(*params.data) == kStatusNoResult && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(loadResultStatus(*params.data), kStatusOK);
  // EXPECT_EQ takes its arguments by reference; the braces make a copy, so no reference is bound
  // to a field inside the shared record.
  EXPECT_EQ(double{params.data->param.hue}, 0.0625);
  for (int i = 0; i < kBytes; ++i) ASSERT_EQ(pixels.data[i], static_cast<unsigned char>(i * 7 + 3)) << i;
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Channel, NameHeldByAnotherObjectFailsCleanly) {
  // A name we cannot remove (here: a folder in the way of the object) makes creation throw,
  // and nothing of ours is left behind.
  const std::string name = testName("blocked");
  ASSERT_EQ(mkdir(("/dev/shm/" + name).c_str(), 0700), 0);
  // When a constructor throws, the destructor of that object does not run, so the constructor
  // itself has to remove the info segment if it made one.
  EXPECT_THROW(COVIPC<unsigned char>(name.c_str(), 10), boost::interprocess::interprocess_exception);
  EXPECT_FALSE(nameExists(name + "Info"));
  rmdir(("/dev/shm/" + name).c_str());
}
