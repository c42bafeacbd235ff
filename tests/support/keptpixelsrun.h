// A fixture whose runs of lumeno-host go through a fake editor that gives back the pixels it was
// given, in a throw-away plug-in tree: what a result holds besides its pixels is the host's doing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/plugintree.h"
#include "support/pngbytes.h"
#include "support/runprocess.h"

namespace testsupport {

class KeptPixelsRun : public ::testing::Test {
 protected:
  // The tree's name tells the suites' trees apart.
  explicit KeptPixelsRun(const char* treeName) : treeName_(treeName) {}

  void SetUp() override {
    tree_ = std::make_unique<PluginTree>(LUMENO_FAKE_EDITOR, treeName_);
    action_ = (tree_->root() / "action.txt").string();
    std::ofstream(action_) << "khue float 0.01\n";
  }
  std::string path(const std::string& name) const { return (tree_->root() / name).string(); }

  // A run whose editor gives back the pixels it was given; a PNG result must hold every
  // chunk's checksum.
  ProcessResult run(const std::string& input, const std::string& output) {
    std::filesystem::remove(output);
    auto r = runProcess(
        {LUMENO_HOST_PATH, "--plugin", tree_->plugin(), "--action", action_, "--no-dialog", input, output},
        {{"LUMENO_FAKE_EDITOR", "keep"}, {"LUMENO_TEST_RUN", tree_->root().string()}}, tree_->root().string());
    EXPECT_EQ(pngFileChecksumProblems(output), "") << output;
    return r;
  }

 private:
  const char* treeName_;
  std::unique_ptr<PluginTree> tree_;
  std::string action_;
};

}  // namespace testsupport
