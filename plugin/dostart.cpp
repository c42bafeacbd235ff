// The start selector: the whole run of the filter as the host sees it. It fills the two
// exchange segments, starts the editor, keeps the host alive in a wait dialog until the editor
// has answered or gone, ends the editor, and writes its result back or reports why not.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <boost/interprocess/exceptions.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "exchange/covipc.h"
#include "exchange/ovtrace.h"
#include "exchange/phaselog.h"
#include "exchange/runsegments.h"
#include "globals.h"
#include "ovprocess.h"
#include "resources.h"

IPCParams* gIPCParams = nullptr;
COVProcess* gIPCProc = nullptr;

namespace {

constexpr const char* kEditorProgramName = "Orvane Lumeno";
constexpr std::int16_t kWaitEndedItem = 4;
// How long an editor that has answered may keep the parameter lock before it is ended.
constexpr auto kLockWaitBound = std::chrono::seconds(5);
constexpr auto kLockPollStep = std::chrono::milliseconds(10);
// The editor counts up its sign of life several times a second while its thread runs, renders
// included (through their progress callback). A run in which nothing has been heard from it for
// this long (LUMENO_STALL_SECONDS overrides it) is given up: the editor is ended.
constexpr double kStallSeconds = 30;
constexpr const char* kStallVariable = "LUMENO_STALL_SECONDS";
// The editor's exit code when it cannot bind the engine.
constexpr int kEditorNoEngine = 254;
// How many tags a run tries while it finds its names taken.
constexpr int kTagAttempts = 8;

// How the wait for the editor ended.
enum class WaitEnd { answered, cancelled, stalled };

// The editor's sign of life as the wait dialog's filter last saw it.
struct Watch {
  const COVIPC<IPCParams>* params = nullptr;
  std::uint64_t beats = 0;
  std::chrono::steady_clock::time_point lastMove;
  std::chrono::duration<double> bound{kStallSeconds};
  bool stalled = false;
};
Watch gWatch;

std::chrono::duration<double> stallBound() {
  if (const char* text = std::getenv(kStallVariable)) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end != text && !*end && seconds > 0 && seconds < 1e6) return std::chrono::duration<double>(seconds);
  }
  return std::chrono::duration<double>(kStallSeconds);
}

// The editor lies at a fixed place of our tree, relative to this module's real location;
// nothing from outside (environment, host) chooses what is executed.
std::string editorPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&editorPath), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  std::string path(resolved);
  path.resize(path.rfind('/') + 1);
  return path + LUMENO_EDITOR_RELPATH;
}

// The engine's idle OpenMP workers spin for a tenth of a millisecond before they sleep, so
// that on a busy desktop they do not take the processors the working ones need. The runtime
// reads that bound once, when it starts, and the editor's own libraries start it before
// main(): the bound must already be in the environment the editor starts with. A wait policy
// or spin count the user chose is left as it is.
void boundOmpSpin(ChildEnvironment& env) {
  if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
  env.set("GOMP_SPINCOUNT", "10000");  // the runtime counts about 100000 spins a millisecond
}

Boolean MyModalFilterProc(PIDialog*, PIEvent*, std::int16_t* item) {
  if (loadResultStatus(*gIPCParams) != kStatusNoResult || gIPCProc->hasEnded()) {
    *item = kWaitEndedItem;
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t beats = gWatch.params->beats();
  if (beats != gWatch.beats) {
    gWatch.beats = beats;
    gWatch.lastMove = now;
  } else if (now - gWatch.lastMove >= gWatch.bound) {
    gWatch.stalled = true;
    *item = kWaitEndedItem;
    return true;
  }
  return false;
}

// The item that ended the wait dialog: the dialog's cancel item when the user gave up waiting.
std::int16_t DoUI() {
  const DialogResource* resource = findDialogResource(kWaitDialogResource);
  if (!resource) {
    std::fputs("Could not create DLOG in DoUI.\n", stderr);
    return kWaitEndedItem;
  }
  PIDialog dialog;
  dialog.resource = resource;
  dialog.basic = sSPBasic;
  dialog.defaultItem = resource->defaultItem;
  dialog.cancelItem = resource->cancelItem;
  CenterDialog(&dialog);
  std::int16_t item = -1;
  while (item == -1) MoveableModalDialog(&dialog, gFilterRecord->processEvent, &MyModalFilterProc, &item);
  return item == resource->cancelItem ? item : kWaitEndedItem;
}

// Holds levels of one channel's lock and releases exactly those.
template <class T>
class HeldLock {
 public:
  explicit HeldLock(COVIPC<T>& channel) : channel_(channel) {}
  ~HeldLock() {
    while (levels_ > 0 && channel_.unlock() == 0) --levels_;
  }
  bool take() {
    if (levels_ > 0 || !channel_.tryLock()) return levels_ > 0;
    ++levels_;
    return true;
  }

 private:
  COVIPC<T>& channel_;
  int levels_ = 0;
};

// An editor that answered OK still holds the parameter lock until it has written `param`
// and its status; it is not ended before it lets go or goes by itself, within a bound.
void waitForRelease(HeldLock<IPCParams>& paramLock, COVProcess& process) {
  const auto deadline = std::chrono::steady_clock::now() + kLockWaitBound;
  while (!paramLock.take() && !process.hasEnded() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kLockPollStep);
}

// The segment's byte count, or 0 when the rectangle is empty or too large to describe.
unsigned long pixelSegmentBytes(std::int64_t width, std::int64_t height, std::int32_t depth, std::int32_t& rowBytes) {
  const std::int64_t row = rgbRowBytes(width, depth);
  if (width <= 0 || height <= 0 || row <= 0 || row > INT32_MAX || height > INT32_MAX) return 0;
  const unsigned long limit = ULONG_MAX - kRgbSpareBytes;
  if (static_cast<unsigned long>(height) > limit / static_cast<unsigned long>(row)) return 0;
  rowBytes = static_cast<std::int32_t>(row);
  return static_cast<unsigned long>(row) * static_cast<unsigned long>(height) + kRgbSpareBytes;
}

// What keeps a segment from being made, for the user: the size it asked for and the room left.
std::string shortage(unsigned long bytes) {
  char text[160];
  const long long free = freeSharedMemoryBytes();
  if (free < 0)
    std::snprintf(text, sizeof text, ": %.1f MB asked for", bytes / 1e6);
  else
    std::snprintf(text, sizeof text, ": %.1f MB asked for, %.1f MB free in shared memory", bytes / 1e6, free / 1e6);
  return text;
}

// Why a channel could not be made; empty text when it was.
struct ChannelFailure {
  std::string text;        // the "cannot create" failure that names the segment
  bool nameTaken = false;  // the name exists and is not ours to remove
};

template <class T>
ChannelFailure createChannel(std::optional<COVIPC<T>>& channel, const std::string& name, unsigned long count,
                             const char* what) {
  const std::string failure = std::string("Error: cannot create ") + what;
  try {
    channel.emplace(name.c_str(), count);
  } catch (const boost::interprocess::interprocess_exception& e) {
    OVTRACE("OL:DoStart() cannot create segment", e.what());
    channel.reset();
    return {failure + ": " + e.what() + ".", e.get_error_code() == boost::interprocess::already_exists_error};
  }
  if (!channel->data) return {failure + shortage(count * sizeof(T)) + "."};
  return {};
}

// Makes both channels of a new run under a new tag. A name that already exists belongs to
// another user (a stale one of ours is removed first): the run moves on to another tag, so
// that nobody can block it by taking names in advance. Names with random parts are not taken
// several times in a row by chance, so a run that finds them so gives up.
ChannelFailure createRun(std::string& tag, RunSegments& names, std::optional<COVIPC<IPCParams>>& params,
                         std::optional<COVIPC<unsigned char>>& pixels, unsigned long pixelBytes) {
  ChannelFailure failure;
  for (int attempt = 0; attempt < kTagAttempts; ++attempt) {
    tag = newRunTag();
    if (tag.empty()) return {"Error: cannot create paramsShMem: the kernel gives no random bytes to name it."};
    names = runSegments(tag);
    failure = createChannel(params, names.param, 1, "paramsShMem");
    if (failure.text.empty()) failure = createChannel(pixels, names.rgb, pixelBytes, "rgbShMem");
    if (failure.text.empty()) return {};
    pixels.reset();
    params.reset();
    if (!failure.nameTaken) return failure;
  }
  failure.text += " The names of " + std::to_string(kTagAttempts) + " runs in a row were taken.";
  return failure;
}

// Why an editor ended without an answer, from how its process ended.
std::string withoutAnswer(int status) {
  char text[200];
  if (WIFSIGNALED(status))
    std::snprintf(text, sizeof text, "Error: plug-in has crashed: the editor was ended by signal %d (%s).",
                  WTERMSIG(status), strsignal(WTERMSIG(status)));
  else if (WIFEXITED(status) && WEXITSTATUS(status) == kEditorNoEngine)
    std::snprintf(text, sizeof text, "Error: the editor cannot load its processing engine.");
  else if (WIFEXITED(status))
    std::snprintf(text, sizeof text, "Error: the editor ended without a result (exit code %d).", WEXITSTATUS(status));
  else
    std::snprintf(text, sizeof text, "Error: plug-in has crashed.");
  return text;
}

// How one editor run went, when it did not end with the editor's answer.
struct EditorRun {
  std::string failure;  // the editor could not be started, or gave no answer: why
  bool cancelled = false;
};

// Runs the editor over the filled segments of run `tag` until it answers, ends, stops
// answering or the user gives up waiting.
EditorRun runEditor(const std::string& tag, COVIPC<IPCParams>& params, HeldLock<IPCParams>& paramLock) {
  const std::string path = editorPath();
  if (path.empty()) return {"Error: launch plug-in failure."};
  std::string programName = kEditorProgramName;
  char* argv[] = {programName.data(), nullptr};
  ChildEnvironment env;
  env.set(kRunTagVariable, tag);
  boundOmpSpin(env);
  gIPCProc = new COVProcess;
  phaselog::mark("editor-launch");
  if (!gIPCProc->launch(path.c_str(), argv, env)) {
    EditorRun run{"Error: cannot start the editor " + path + ": " + std::strerror(gIPCProc->launchError) + "."};
    delete gIPCProc;
    gIPCProc = nullptr;
    return run;
  }
  OVTRACE("OL:DoStart() editor started", gIPCProc->pid);
  gWatch = Watch{&params, params.beats(), std::chrono::steady_clock::now(), stallBound()};
  const bool userGaveUp = DoUI() != kWaitEndedItem;
  *gData = 0;
  const bool answered = loadResultStatus(*params.data) != kStatusNoResult;
  if (loadResultStatus(*params.data) == kStatusOK && !gIPCProc->hasEnded()) waitForRelease(paramLock, *gIPCProc);
  const bool endedByItself = gIPCProc->hasEnded();
  gIPCProc->terminate();
  phaselog::mark("editor-done");
  EditorRun run;
  if (answered) {
    // The answer speaks for itself.
  } else if (userGaveUp) {
    run.cancelled = true;
  } else if (gWatch.stalled) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Error: the editor stopped answering: nothing heard from it for %g s; it was ended.",
                  gWatch.bound.count());
    run.failure = text;
  } else if (endedByItself) {
    run.failure = withoutAnswer(gIPCProc->status);
  } else {
    run.failure = "Error: plug-in has crashed.";
  }
  delete gIPCProc;
  gIPCProc = nullptr;
  return run;
}

// `tag` and `names` receive the run's names, which the channels point into; `writeStart` is
// when the result's way back to the host began; the host takes it at the next advanceState.
void start(std::string& tag, RunSegments& names, std::optional<COVIPC<IPCParams>>& params,
           std::optional<COVIPC<unsigned char>>& pixels, double& writeStart) {
  double since = phaselog::now();
  const piParam saved = *gParams;
  bool showUI = true;
  ReadScriptParameters(&showUI);

  const VRect rect = GetFilterRect(gFilterRecord);
  const std::int64_t width = std::int64_t{rect.right} - rect.left;
  const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
  const std::int32_t depth = is16Bits() ? kDepth16 : kDepth8;
  std::int32_t rowBytes = 0;
  const unsigned long bytes = pixelSegmentBytes(width, height, depth, rowBytes);
  if (bytes == 0) return userCanceled("Error: cannot create rgbShMem.");

  if (const ChannelFailure failure = createRun(tag, names, params, pixels, bytes); !failure.text.empty())
    return userCanceled(failure.text.c_str());
  IPCParams& record = *params->data;
  gIPCParams = &record;
  record.param = *gParams;
  record.resultStatus = kStatusNoResult;
  record.errorMessage[0] = '\0';
  record.showUI = showUI ? 1 : 0;
  record.width = static_cast<std::int32_t>(width);
  record.height = static_cast<std::int32_t>(height);
  record.depthMode = depth;
  record.rowBytes = rowBytes;

  unsigned char* rgb = pixels->data;
  std::memset(rgb, 0xFF, bytes - kRgbSpareBytes);
  if (!getInData(rect, rgb, rowBytes)) return userCanceled("Error: getInData failure");
  phaselog::phase("segment-fill", since);

  since = phaselog::now();
  openICCProfiles(rowBytes);
  convertICCProfile(rgb, rowBytes, record.width, record.height, false);
  phaselog::phase("icc-forward", since);

  HeldLock<IPCParams> paramLock(*params);
  const EditorRun run = runEditor(tag, *params, paramLock);
  const std::uint8_t status = loadResultStatus(record);
  if (status != kStatusOK) {
    closeICCProfiles();
    *gParams = saved;
    if (status == kStatusCancelled || run.cancelled) return userCanceled(nullptr);
    if (status == kStatusNoResult) return userCanceled(run.failure.c_str());
    if (status == kStatusFailed) {
      const std::string message(record.errorMessage, strnlen(record.errorMessage, sizeof record.errorMessage));
      return userCanceled(message.c_str());
    }
    return userCanceled("Error: unknown.");
  }

  {
    // A lock left by an editor that died after its answer is skipped: the status byte is
    // written after every byte it announces.
    HeldLock<unsigned char> pixelLock(*pixels);
    pixelLock.take();
    since = phaselog::now();
    convertICCProfile(rgb, rowBytes, record.width, record.height, true);
    closeICCProfiles();
    phaselog::phase("icc-backward", since);
    writeStart = phaselog::now();
    if (!saveOutData(rect, rgb, rowBytes)) return userCanceled("Error: saveOutData failure.");
  }
  paramLock.take();
  *gParams = record.param;
}

}  // namespace

void DoStart() {
  LockHandles();
  if (*gResult != noErr) return;
  ReadRegistryParameters();

  removeStaleSegments();
  // The channels keep pointers to these names: they outlive both.
  std::string tag;
  RunSegments names;
  std::optional<COVIPC<IPCParams>> params;
  std::optional<COVIPC<unsigned char>> pixels;
  bool committed = false;
  double writeStart = 0;
  try {
    start(tag, names, params, pixels, writeStart);
    committed = *gResult == noErr;
  } catch (OSErr code) {
    // Only the image mode is refused this way.
    *gResult = code;
  }
  closeICCProfiles();
  gIPCParams = nullptr;
  pixels.reset();
  params.reset();
  if (committed) {
    DoContinue();
    gFilterRecord->advanceState();
    phaselog::phase("pixel-write", writeStart);
  }
}
