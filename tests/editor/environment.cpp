/*
 * Registers a global gtest environment that brings the application up before the first test and
 * destroys it after the last.
 */
#include <gtest/gtest.h>

#include "editor_fixtures.h"

namespace {
class OffscreenApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    ensureApplication();
    startEveryTestFromAKnownState();
  }
  void TearDown() override { destroyApplication(); }
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);
}  // namespace
