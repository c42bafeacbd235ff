// Runs a program to its end with changed environment variables (nullopt removes one),
// capturing its exit code and its standard output and error in files of a folder of the
// caller's.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ProcessResult {
  pid_t pid = -1;
  int exitCode = -1;  // 128 + signal when killed
  std::string out, err;
};

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using Environment = std::map<std::string, std::optional<std::string>>;

// ASAN_OPTIONS for a child that preloads a module of the tests': a sanitizer build wants its
// runtime first in the list of loaded libraries, and the preloaded module comes before it.
inline std::string sanitizerOptionsBesidePreload() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return (options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
}

inline pid_t startProcess(const std::vector<std::string>& args, const Environment& env, const std::string& scratchDir) {
  const std::string outPath = scratchDir + "/stdout.txt", errPath = scratchDir + "/stderr.txt";
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(126);
  }
  return pid;
}

inline ProcessResult finishProcess(pid_t pid, const std::string& scratchDir) {
  const std::string outPath = scratchDir + "/stdout.txt", errPath = scratchDir + "/stderr.txt";
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ProcessResult r;
  r.pid = pid;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readText(outPath);
  r.err = readText(errPath);
  return r;
}

inline ProcessResult runProcess(const std::vector<std::string>& args, const Environment& env,
                                const std::string& scratchDir) {
  return finishProcess(startProcess(args, env, scratchDir), scratchDir);
}

// As runProcess, for a program that might never end by itself: past `ceiling` it is killed
// (exit code 128 + SIGKILL), so that a regression fails the test instead of hanging it.
inline ProcessResult runProcessWithin(const std::vector<std::string>& args, const Environment& env,
                                      const std::string& scratchDir, std::chrono::seconds ceiling) {
  const pid_t pid = startProcess(args, env, scratchDir);
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  const auto ended = [pid] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  };
  while (!ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGKILL);  // a no-op for a process that has ended and is not yet reaped
  return finishProcess(pid, scratchDir);
}

// Processes of ours whose environment holds `marker` (NAME=value).
inline std::vector<pid_t> processesWith(const std::string& marker) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string environ = readText(std::string("/proc/") + entry->d_name + "/environ");
    std::size_t at = 0;
    while (at < environ.size()) {
      const std::size_t end = environ.find('\0', at);
      if (environ.compare(at, (end == std::string::npos ? environ.size() : end) - at, marker) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  closedir(proc);
  return found;
}

inline int processesWithEnvironment(const std::string& marker) {
  return static_cast<int>(processesWith(marker).size());
}

}  // namespace testsupport
