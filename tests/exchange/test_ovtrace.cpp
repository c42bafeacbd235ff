/*
 * Checks how trace lines reach a file and when they are written at all. The fixture gives the
 * low-level append a folder of its own, while the macro is tested against its fixed path and is
 * switched by an environment variable. These tests change that variable for the whole process, so
 * they cannot share it with code running at the same time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "exchange/ovtrace.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs that overlap from sharing or deleting each other's folder.
    dir_ = fs::temp_directory_path() / ("ovtrace_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(TraceFile, AppendsLinesToANewOwnerOnlyFile) {
  const fs::path path = dir_ / "trace.txt";
  EXPECT_EQ(ovtrace_detail::appendLine(path.c_str(), "a - 1\n"), 0);
  EXPECT_EQ(ovtrace_detail::appendLine(path.c_str(), "b - x\n"), 0);
  EXPECT_EQ(readAll(path), "a - 1\nb - x\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFile, NeverWritesThroughALinkOrIntoAFolder) {
  const fs::path target = dir_ / "target.txt";
  std::ofstream(target) << "keep\n";
  const fs::path link = dir_ / "link.txt";
  fs::create_symlink(target, link);
  // The return value is left unchecked here; what counts is that the link's target keeps its
  // content.
  ovtrace_detail::appendLine(link.c_str(), "x - 1\n");
  EXPECT_EQ(readAll(target), "keep\n");
  EXPECT_EQ(ovtrace_detail::appendLine(dir_.c_str(), "x - 1\n"), 0);
}

TEST(Trace, OffWithoutTheVariable) {
  const char* saved = std::getenv("OVTRACE");
  // Copied before unsetenv, because the pointer from getenv need not stay valid once the
  // environment changes.
  const std::string keep = saved ? saved : "";
  unsetenv("OVTRACE");
  EXPECT_EQ(OVTRACE("text", 1), 0);
  EXPECT_EQ(OVTRACE("text", "value"), 0);
  EXPECT_EQ(OVTRACE("text", 1.5), 0);
  if (saved) setenv("OVTRACE", keep.c_str(), 1);
}

TEST(Trace, WritesTheThreeLineFormsToTheFixedFile) {
  const fs::path path = "/tmp/ovtrace.txt";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid()))
    GTEST_SKIP() << "the trace file belongs to someone else";
  setenv("OVTRACE", "", 1);
  const std::string tag = "exchange-test-" + std::to_string(getpid());
  EXPECT_EQ(OVTRACE(tag.c_str(), -7), 0);
  EXPECT_EQ(OVTRACE(tag.c_str(), "begin"), 0);
  EXPECT_EQ(OVTRACE(tag.c_str(), 0.5), 0);
  unsetenv("OVTRACE");
  const std::string text = readAll(path);
  // Earlier lines may already be in the file, so the test searches for its own tag instead of
  // comparing the whole text.
  EXPECT_NE(text.find(tag + " - -7\n"), std::string::npos);
  EXPECT_NE(text.find(tag + " - begin\n"), std::string::npos);
  EXPECT_NE(text.find(tag + " - 5.000000e-01\n"), std::string::npos);
}
