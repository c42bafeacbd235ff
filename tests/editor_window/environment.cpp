#include <gtest/gtest.h>

#include <memory>

#include "editor_fixtures.h"
#include "xvfb.h"

namespace {
// The window tests run under an X server of their own, never the desktop's.
class XApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    server = std::make_unique<XvfbServer>();
    ASSERT_FALSE(server->display().empty()) << "Xvfb could not be started";
    qputenv("QT_QPA_PLATFORM", "xcb");
    ensureApplication();
    startEveryTestFromAKnownState();
  }
  void TearDown() override {
    destroyApplication();
    server.reset();
  }
  std::unique_ptr<XvfbServer> server;
};
const auto* const registered = ::testing::AddGlobalTestEnvironment(new XApplication);
}  // namespace
