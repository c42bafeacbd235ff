// A throw-away install tree for one test: a copy of the plug-in module under lib/lumeno4 and,
// under libexec/lumeno4, the program that the plug-in starts as its editor. The plug-in finds
// its editor relative to its own real location, so each tree runs the editor it was given.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace testsupport {

class PluginTree {
 public:
  // `editor` empty: no editor in the tree.
  explicit PluginTree(const std::string& editor, const std::string& tag = "tree") {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() /
            ("lumeno_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(serial()++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "lib/lumeno4");
    fs::create_directories(root_ / "libexec/lumeno4");
    fs::copy_file(LUMENO_PLUGIN_PATH, plugin());
    if (!editor.empty()) fs::create_symlink(editor, root_ / "libexec/lumeno4/orvane-lumeno4");
  }
  ~PluginTree() { std::filesystem::remove_all(root_); }
  PluginTree(const PluginTree&) = delete;
  PluginTree& operator=(const PluginTree&) = delete;

  std::filesystem::path root() const { return root_; }
  std::string plugin() const {
    return (root_ / "lib/lumeno4" / std::filesystem::path(LUMENO_PLUGIN_PATH).filename()).string();
  }
  std::filesystem::path editorLink() const { return root_ / "libexec/lumeno4/orvane-lumeno4"; }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
};

}  // namespace testsupport
