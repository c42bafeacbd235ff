// Run names and the removal of the segments that dead runs left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "exchange/runsegments.h"
#include "support/privateshm.h"

namespace {

void makeObject(const std::string& name, uid_t owner) {
  const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0) << name;
  // Giving an object to another user needs root, so callers without it must pass their own id.
  if (owner != getuid()) {
    ASSERT_EQ(fchown(fd, owner, owner), 0) << name;
  }
  close(fd);
}

bool exists(const std::string& name) { return std::filesystem::exists("/dev/shm/" + name); }

// The id of a process that has ended and been reaped.
pid_t deadProcess() {
  // Reaping matters: until waitpid returns, the ended child remains as a zombie and its id still
  // counts as existing.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::uint64_t pid(pid_t id) { return static_cast<std::uint64_t>(id); }

constexpr uid_t kNobody = 65534;

}  // namespace

TEST(RunSegments, NamesKeepThePrefixesAndRefuseForeignTags) {
  // A tag is user, creator and pid namespace in decimal, then sixteen hex digits, joined by dots.
  // Zeros are kept in the hex part, as the all-zero example further down shows.
  const std::string tag = runTag({1000, 4242, 4026531836}, 0x0123456789abcdefULL);
  const RunSegments names = runSegments(tag);
  EXPECT_EQ(names.param, "__orvaneLumeno_param.1000.4242.4026531836.0123456789abcdef");
  EXPECT_EQ(names.rgb, "__orvaneLumeno_rgb.1000.4242.4026531836.0123456789abcdef");
  // The tag is found behind either prefix, and a trailing "Info" is dropped first, so the segments
  // of one run lead back to the same tag.
  EXPECT_EQ(segmentTag(names.param + "Info"), tag);
  EXPECT_EQ(segmentTag(names.rgb), tag);
  const auto fields = readRunTag(tag);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->user, 1000u);
  EXPECT_EQ(fields->creator, 4242u);
  EXPECT_EQ(fields->pidNamespace, 4026531836u);
  EXPECT_EQ(runTag({0, 1, 0}, 0), "0.1.0.0000000000000000");

  // The list covers missing and extra fields, 15 and 17 hex digits, capitals, a letter beyond f,
  // path parts, a minus sign, empty fields and a number too large for 64 bits. Slashes matter
  // because a tag becomes part of an object's name.
  for (const char* bad :
       {"", "1000.4242", "1000.4242.7", "1000.4242.7.", "1000.4242.7.0123456789abcde", "1000.4242.7.0123456789abcdef0",
        "1000.4242.7.0123456789ABCDEF", "1000.4242.7.0123456789abcdeg", "1000.4242.7.0123456789abcdef/../x",
        "1000.4242.7.0123/../x/abcdef", "-1.4242.7.0123456789abcdef", ".4242.7.0123456789abcdef",
        "1000..7.0123456789abcdef", "1000.4242.7.8.0123456789abcdef",
        "99999999999999999999999.4242.7.0123456789abcdef"})
    EXPECT_FALSE(isRunTag(bad)) << bad;
}

TEST(RunSegments, EachNewTagNamesThisProcessWithAPartNobodyCanGuess) {
  // Both tags come from one process, so user, creator and namespace agree and the difference has
  // to lie in the hex part.
  const std::string first = newRunTag(), second = newRunTag();
  EXPECT_NE(first, second);
  for (const std::string& tag : {first, second}) {
    const auto fields = readRunTag(tag);
    ASSERT_TRUE(fields.has_value()) << tag;
    EXPECT_EQ(fields->user, getuid());
    EXPECT_EQ(fields->creator, pid(getpid()));
    EXPECT_EQ(fields->pidNamespace, ownPidNamespace());
  }
  // Zero stands for an unknown namespace, whose runs are not removed, so this process must obtain
  // a real one.
  EXPECT_NE(ownPidNamespace(), 0u);
}

TEST(RunSegments, OnlyThisUsersDeadRunsOfThisPidSpaceAreRemoved) {
  const uid_t self = getuid();
  const std::uint64_t space = ownPidNamespace();
  // A random last part keeps these names apart from those of other test runs.
  std::mt19937_64 random(std::random_device{}());
  // The first case meets every condition for removal. The others each miss one: the creator is
  // alive, the name carries another user, or the namespace is foreign or unknown, where a process
  // id that is dead here proves nothing.
  struct Case {
    const char* what;
    RunTagFields run;
    bool removed;
  } cases[] = {
      {"dead creator", {self, pid(deadProcess()), space}, true},
      {"live creator", {self, pid(getppid()), space}, false},
      {"this process", {self, pid(getpid()), space}, false},
      {"another user's name", {self + 1, pid(deadProcess()), space}, false},
      {"another pid space", {self, pid(deadProcess()), space + 1}, false},
      {"unknown pid space", {self, pid(deadProcess()), 0}, false},
  };
  const std::string unrelated = "__orvaneLumeno_param_not_a_run";
  std::vector<RunSegments> made;
  for (const Case& k : cases) {
    // A run has three objects: the parameters, their info record and the pixels. The same three
    // are made and checked for every case.
    made.push_back(runSegments(runTag(k.run, random())));
    for (const std::string& name : {made.back().param, made.back().param + "Info", made.back().rgb})
      makeObject(name, self);
  }
  makeObject(unrelated, self);

  EXPECT_GE(removeStaleSegments(), 3);  // other dead runs of this user may go too
  for (std::size_t i = 0; i < made.size(); ++i) {
    const Case& k = cases[i];
    for (const std::string& name : {made[i].param, made[i].param + "Info", made[i].rgb}) {
      EXPECT_EQ(exists(name), !k.removed) << k.what << ": " << name;
      // Removes what the sweep was right to leave. For objects already gone the call fails
      // harmlessly and its result is ignored.
      shm_unlink(("/" + name).c_str());
    }
  }
  // This name has the right prefix but no readable tag after it, so the sweep must pass it over.
  EXPECT_TRUE(exists(unrelated));
  shm_unlink(("/" + unrelated).c_str());
}

// Anybody may choose a name: an object of another user under this user's name of a dead run is
// not this user's to remove. Made in a shared-memory folder of the test's own, so that another
// user's objects never outlive a test cut short.
TEST(RunSegments, ObjectsOfAnotherUserUnderThisUsersNamesAreLeftAlone) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make objects that belong to another user";
  const testsupport::PrivateRun run = testsupport::inPrivateSharedMemory([] {
    // Both runs are equally dead and carry this user's id in their names; the owner of the objects
    // is the one difference that can decide.
    const RunSegments names = runSegments(runTag({getuid(), pid(deadProcess()), ownPidNamespace()}, 0x5eedULL));
    const std::string mine = runSegments(runTag({getuid(), pid(deadProcess()), ownPidNamespace()}, 0xfeedULL)).param;
    for (const std::string& name : {names.param, names.param + "Info", names.rgb}) makeObject(name, kNobody);
    makeObject(mine, getuid());
    // Just `mine` is counted, so objects that were left alone do not add to the result.
    EXPECT_EQ(removeStaleSegments(), 1);
    for (const std::string& name : {names.param, names.param + "Info", names.rgb}) EXPECT_TRUE(exists(name)) << name;
    EXPECT_FALSE(exists(mine));
    return std::string();
  });
  // A private folder that could not be set up skips the test, which keeps that apart from a check
  // that failed inside it.
  if (!run.notRun.empty()) GTEST_SKIP() << run.notRun;
  EXPECT_FALSE(run.failed) << "a check in the private shared-memory folder failed (see above)";
}
