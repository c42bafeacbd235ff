// The size bound of what the host reads whole: the opening rule at its bound, a photograph's
// file of exactly its documented size and one byte more, and the action file of exactly its
// documented size, one byte more, and one that grows past it as it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/ipcparams.h"
#include "exchange/regularfile.h"
#include "host/imagefile.h"
#include "support/growingfile.h"
#include "support/plugintree.h"
#include "support/runprocess.h"
#include "support/segments.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kActionBound = 64 * 1024;  // the README's limit of an action file

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An action of one key, padded with the blank lines the format skips to `size` bytes.
std::string paddedAction(std::size_t size) {
  const std::string key = "khue float 0.01\n";
  return key + std::string(size - key.size(), '\n');
}

TEST(OpeningRule, AFileOfTheBoundIsTakenAndOneByteMoreIsRefusedUnread) {
  const testsupport::PluginTree tree("", "bound");  // a throw-away folder
  const struct {
    std::uint64_t bound, size;
    bool taken;
  } cases[] = {
      {0, 0, true},
      {0, 1, false},
      {16, 15, true},
      {16, 16, true},
      {16, 17, false},
      {kActionBound, kActionBound, true},
      {kActionBound, kActionBound + 1, false},
  };
  for (const auto& c : cases) {
    const fs::path path = tree.root() / "file";
    writeBytes(path, std::string(c.size, 'x'));
    const OpenedFile f = openRegularFile(path.c_str(), c.bound);
    const std::string label = std::to_string(c.size) + " bytes, bound " + std::to_string(c.bound);
    EXPECT_TRUE(f.opened) << label;
    EXPECT_EQ(f.taken(), c.taken) << label;
    EXPECT_EQ(f.refused(), !c.taken) << label;
    EXPECT_EQ(f.error, 0) << label;
    EXPECT_EQ(f.size, c.size) << label;
    if (f.taken()) close(f.fd);
  }
}

// A photograph's file of exactly 4 GiB is taken; one byte more is refused, naming the bound,
// when it is opened and when a descriptor of it is given to be read. The files are sparse, and
// neither is read.
TEST(PhotographBound, AFileOfFourGiBIsTakenAndOneByteMoreIsRefusedUnread) {
  const testsupport::PluginTree tree("", "bound");  // a throw-away folder
  const fs::path path = tree.root() / "photograph.png";
  constexpr std::uint64_t kBound = std::uint64_t{4} << 30;  // the README's limit of a photograph
  std::ofstream(path).close();
  fs::resize_file(path, kBound);
  std::string error;
  const int taken = host::openImageFile(path.string(), error);
  EXPECT_GE(taken, 0) << error;
  EXPECT_EQ(error, "");
  if (taken >= 0) close(taken);

  fs::resize_file(path, kBound + 1);
  const std::string tooLarge =
      path.string() +
      " is too large: 4294967297 bytes, more than the 4 GiB (4294967296 bytes) a photograph's file may hold";
  EXPECT_EQ(host::openImageFile(path.string(), error), -1);
  EXPECT_EQ(error, tooLarge);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  host::FileBytes bytes;
  EXPECT_EQ(host::readFileBytes(fd, path.string(), bytes), tooLarge);
  EXPECT_TRUE(bytes.empty());
  close(fd);
}

class ActionBound : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ImageFile image;
    image.width = image.height = 4;
    image.bits = 8;
    image.rgb.assign(4 * 4 * 3, 100);
    ASSERT_EQ(host::writeImageFile(input_, image, host::FileFormat::png), "");
  }

  testsupport::ProcessResult run(const std::string& action) {
    const testsupport::ProcessResult r = testsupport::runProcess(
        {LUMENO_HOST_PATH, "--plugin", tree_.plugin(), "--action", action, "--no-dialog", input_, output_},
        {{"LUMENO_FAKE_EDITOR", "identity"}, {"LUMENO_FAKE_DUMP", dump_}, {"LUMENO_TEST_RUN", tree_.root().string()}},
        tree_.root().string());
    EXPECT_TRUE(testsupport::runSegmentsGone(r.pid));
    return r;
  }

  testsupport::PluginTree tree_{LUMENO_FAKE_EDITOR, "bound"};
  const std::string input_ = (tree_.root() / "in.png").string();
  const std::string output_ = (tree_.root() / "out.png").string();
  const std::string dump_ = (tree_.root() / "editor-view.bin").string();
  const fs::path action_ = tree_.root() / "action.txt";
};

// An action of exactly 64 KiB is replayed; one byte more is refused as bad input, with the
// two sizes it is about, before an editor starts, and the file is left as it was.
TEST_F(ActionBound, AnActionOfTheBoundIsReplayedAndOneByteMoreIsRefused) {
  writeBytes(action_, paddedAction(kActionBound));
  ASSERT_EQ(fs::file_size(action_), kActionBound);
  const testsupport::ProcessResult ok = run(action_.string());
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  IPCParams record{};
  std::ifstream(dump_, std::ios::binary).read(reinterpret_cast<char*>(&record), sizeof record);
  EXPECT_EQ(double{record.param.hue}, 0.01);

  fs::remove(dump_);
  fs::remove(output_);
  const std::string over = paddedAction(kActionBound + 1);
  writeBytes(action_, over);
  const testsupport::ProcessResult r = run(action_.string());
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("the action file is refused: " + action_.string() +
                       " is too large: 65537 bytes, more than the 65536 such a file can hold"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dump_)) << "the editor ran";
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_EQ(testsupport::readText(action_.string()), over);
}

// A file that measures 0 bytes and then reads on: read to its end at exactly the bound (and
// then judged by its text, none of the host's), refused as too large one byte past it.
TEST_F(ActionBound, AnActionThatGrowsPastTheBoundAsItIsReadIsRefused) {
  for (const std::size_t size : {kActionBound, kActionBound + 1}) {
    const testsupport::GrowingFile grown(size);
    ASSERT_TRUE(grown.running());
    ASSERT_EQ(fs::file_size(grown.path()), 0u) << "measured before it is read";
    const testsupport::ProcessResult r = run(grown.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const std::string says = size == kActionBound ? grown.path() + ":1: the line is cut off (the file ends inside it)"
                                                  : "cannot read the action file " + grown.path() + ": File too large";
    EXPECT_NE(r.err.find(says), std::string::npos) << size << ": " << r.err;
    EXPECT_FALSE(fs::exists(dump_)) << "the editor ran";
  }
}

}  // namespace
