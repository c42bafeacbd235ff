// Every run of the engine suite works in a temporary folder of its own, made in the one it is
// given (TMPDIR), so that runs beside each other never meet there. What a test leaves in it
// fails the run, and the folder goes with the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
namespace fs = std::filesystem;

class OwnTemporaryFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string made = (fs::temp_directory_path() / ("lumeno_engine_" + std::to_string(getpid()) + "_XXXXXX")).string();
    ASSERT_NE(mkdtemp(made.data()), nullptr) << made;
    folder = made;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  void TearDown() override {
    if (folder.empty()) return;
    std::string left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      left += ' ';
      left += entry.path().filename().string();
    }
    EXPECT_EQ(left, "") << "left in the temporary folder " << folder;
    fs::remove_all(folder);
  }

 private:
  std::string folder;
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new OwnTemporaryFolder);
}  // namespace
