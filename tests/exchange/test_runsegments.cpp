// Run names and the removal of the segments that dead runs left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "exchange/runsegments.h"

namespace {

void makeObject(const std::string& name) {
  const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0) << name;
  close(fd);
}

bool exists(const std::string& name) { return std::filesystem::exists("/dev/shm/" + name); }

// The id of a process that has ended and been reaped.
pid_t deadProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

TEST(RunSegments, NamesKeepThePrefixesAndRefuseForeignTags) {
  const RunSegments names = runSegments(runTag(1000, 4242));
  EXPECT_EQ(names.param, "__orvaneLumeno_param.1000.4242");
  EXPECT_EQ(names.rgb, "__orvaneLumeno_rgb.1000.4242");
  EXPECT_TRUE(isRunTag(ownRunTag()));
  for (const char* bad : {"", "1000", "1000.", ".42", "1000.42/../x", "10a.42", "1000.42.1", "-1.42"})
    EXPECT_FALSE(isRunTag(bad)) << bad;
}

TEST(RunSegments, OnlyThisUsersDeadRunsAreRemoved) {
  const uid_t self = getuid();
  const RunSegments dead = runSegments(runTag(self, deadProcess()));
  const RunSegments live = runSegments(runTag(self, getppid()));
  const RunSegments own = runSegments(ownRunTag());
  const RunSegments otherUser = runSegments(runTag(self + 1, deadProcess()));
  const std::string unrelated = "__orvaneLumeno_param_not_a_run";
  for (const RunSegments* run : {&dead, &live, &own, &otherUser}) {
    makeObject(run->param);
    makeObject(run->param + "Info");
    makeObject(run->rgb);
  }
  makeObject(unrelated);

  EXPECT_GE(removeStaleSegments(), 3);  // other dead runs of this user may go too
  EXPECT_FALSE(exists(dead.param));
  EXPECT_FALSE(exists(dead.param + "Info"));
  EXPECT_FALSE(exists(dead.rgb));
  for (const RunSegments* run : {&live, &own, &otherUser}) {
    EXPECT_TRUE(exists(run->param)) << run->param;
    EXPECT_TRUE(exists(run->param + "Info")) << run->param;
    EXPECT_TRUE(exists(run->rgb)) << run->rgb;
    shm_unlink(("/" + run->param).c_str());
    shm_unlink(("/" + run->param + "Info").c_str());
    shm_unlink(("/" + run->rgb).c_str());
  }
  EXPECT_TRUE(exists(unrelated));
  shm_unlink(("/" + unrelated).c_str());
}
