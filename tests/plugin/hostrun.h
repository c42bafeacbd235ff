// Runs the real plug-in module inside the stand-in host, with a fake editor in its tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "exchange/ipcparams.h"
#include "host/host.h"
#include "support/plugintree.h"
#include "support/segments.h"

namespace testsupport {

// A linear congruential generator makes the samples repeatable for a given seed. Its low bits have
// short periods, so they are shifted out before the modulo. Deep samples run from 0 to 32768
// inclusive, hence 32769, and the others from 0 to 255.
inline host::Document makeDocument(int width, int height, bool deep, unsigned seed = 1) {
  host::Document d;
  d.mode = deep ? plugInModeRGB48 : plugInModeRGBColor;
  d.width = width;
  d.height = height;
  d.samples.resize(static_cast<std::size_t>(width) * height * 3);
  unsigned state = seed;
  for (auto& s : d.samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<std::uint16_t>(deep ? (state >> 8) % 32769 : (state >> 8) % 256);
  }
  return d;
}

inline bool segmentsGone() { return runSegmentsGone(getpid()); }

// What the fake editor saw when it started.
struct EditorView {
  IPCParams record{};
  std::vector<unsigned char> segment;
};

// The scenario and dump path travel through environment variables, which belong to the whole
// process, so two live instances would overwrite each other's settings. Members are destroyed in
// reverse order: the host goes before the tree it loaded the plug-in from.
class HostRun {
 public:
  explicit HostRun(host::Document document, const std::string& scenario = "identity")
      : tree_(LUMENO_FAKE_EDITOR, "plugin"), host_(std::move(document)) {
    std::string error;
    EXPECT_TRUE(host_.load(tree_.plugin(), error)) << error;
    setScenario(scenario);
    dumpPath_ = (tree_.root() / "editor-view.bin").string();
    setenv("LUMENO_FAKE_DUMP", dumpPath_.c_str(), 1);
  }
  ~HostRun() {
    unsetenv("LUMENO_FAKE_EDITOR");
    unsetenv("LUMENO_FAKE_DUMP");
  }

  void setScenario(const std::string& scenario) { setenv("LUMENO_FAKE_EDITOR", scenario.c_str(), 1); }

  host::Host& host() { return host_; }
  PluginTree& tree() { return tree_; }

  // Parameters (first run only), prepare, start, continue while asked, finish after success.
  OSErr run(bool first = true) {
    if (first) {
      EXPECT_EQ(host_.call(filterSelectorParameters), noErr);
    }
    // No handle may stay locked between two calls, so the count is checked after each selector.
    EXPECT_EQ(host_.lockedHandles(), 0);
    EXPECT_EQ(host_.call(filterSelectorPrepare), noErr);
    EXPECT_EQ(host_.lockedHandles(), 0);
    const OSErr result = host_.call(filterSelectorStart);
    EXPECT_EQ(host_.lockedHandles(), 0);
    if (result == noErr) {
      EXPECT_EQ(host_.call(filterSelectorFinish), noErr);
      EXPECT_EQ(host_.lockedHandles(), 0);
    }
    // Checked after failed runs too: an error must not leave shared memory behind.
    EXPECT_TRUE(segmentsGone());
    return result;
  }

  // Returns a copy taken from the host's handle, so a run must have created the parameters first.
  piParam params() {
    piParam p;
    std::memcpy(&p, host_.handleData(host_.record().parameters), sizeof p);
    return p;
  }

  // Returns false, leaving the view as it was, if the dump is absent or shorter than one record.
  // The bytes after the record become the segment.
  bool editorView(EditorView& view) const {
    std::ifstream in(dumpPath_, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(IPCParams)) return false;
    std::memcpy(&view.record, bytes.data(), sizeof(IPCParams));
    view.segment.assign(bytes.begin() + sizeof(IPCParams), bytes.end());
    return true;
  }

 private:
  PluginTree tree_;
  host::Host host_;
  std::string dumpPath_;
};

}  // namespace testsupport
