// lumeno-host: filters an image file through the Lumeno plug-in module, the way a host
// application's filter command would, and keeps the recorded action between runs.
#include <lcms2.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "exchange/phaselog.h"
#include "host/actionfile.h"
#include "host/fileaccess.h"
#include "host/host.h"
#include "host/imagefile.h"
#include "host/metadata.h"
#include "host/warning.h"

namespace {

enum Exit { kWritten = 0, kCancelled = 1, kFailed = 2, kBadInput = 3 };

// The signal that asked us to stop, if any; the run is then cancelled and its editor ended.
volatile sig_atomic_t gInterrupted = 0;
void onInterrupt(int signal) { gInterrupted = signal; }
// A reader of standard output or error that has gone away ends no run: a message then just goes
// unread. Caught rather than ignored, so that the editor, started from here, takes SIGPIPE's
// default back with its exec.
void onBrokenPipe(int) {}
const char* signalName(int signal) { return signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT"; }
// Set once --timeout has run out.
bool gTimedOut = false;
double gTimeout = 0;

void usage(FILE* out) {
  std::fputs(
      "usage: lumeno-host [options] INPUT OUTPUT\n"
      "  --plugin PATH      the plug-in module (default: the one of this tree)\n"
      "  --action FILE      the recorded action, read before and rewritten after the run\n"
      "                     (default: $XDG_CONFIG_HOME/OrvaneLabs/lumeno4-action.txt)\n"
      "  --dialog           the editor shows its window (default when a display is set)\n"
      "  --no-dialog        replay the recorded action without a window\n"
      "  --rect X,Y,W,H     filter only this rectangle\n"
      "  --timeout SECONDS  give up waiting for the editor after this long\n"
      "  -h, --help         print this and exit\n"
      "Waiting: the editor gives a sign of life several times a second while it runs; when\n"
      "  nothing has been heard from it for 30 s (LUMENO_STALL_SECONDS), the run is given up\n"
      "  as timed out and the editor is ended. --timeout bounds the whole wait as well.\n"
      "  SIGINT, SIGTERM and SIGHUP cancel the run and end the editor; until the result is in\n"
      "  place they cancel it too: nothing is written and the action is not recorded.\n"
      "Exit codes: 0 written, 1 cancelled (in the editor, or by a signal), 2 failed (the\n"
      "  message names the cause), 3 bad input.\n",
      out);
}

struct Options {
  std::string input, output, plugin, action;
  std::optional<bool> dialog;
  std::optional<VRect> rect;
  double timeout = 0;
  bool help = false;
};

// Empty when `text` is a usable rectangle, else what is wrong with it.
std::string parseRect(const char* text, VRect& rect) {
  long x, y, w, h;
  char tail;
  if (std::sscanf(text, "%ld,%ld,%ld,%ld%c", &x, &y, &w, &h, &tail) != 4)
    return std::string("--rect wants X,Y,W,H: four whole numbers separated by commas, not \"") + text + "\"";
  if (x < 0 || y < 0) return "--rect: the corner X,Y must not be negative";
  if (w <= 0 || h <= 0) return "--rect: the width and height must be at least 1";
  if (x + w > INT32_MAX || y + h > INT32_MAX) return "--rect: the rectangle is too large";
  rect = {static_cast<std::int32_t>(y), static_cast<std::int32_t>(x), static_cast<std::int32_t>(y + h),
          static_cast<std::int32_t>(x + w)};
  return {};
}

// Empty when the command line is usable (or asks for the help), else what is wrong with it.
std::string parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      return {};
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin" || arg == "--action" || arg == "--rect" || arg == "--timeout") {
      if (i + 1 >= argc) return arg + " needs a value";
      const char* v = argv[++i];
      if (arg == "--plugin") o.plugin = v;
      if (arg == "--action") o.action = v;
      if (arg == "--rect")
        if (std::string error = parseRect(v, o.rect.emplace()); !error.empty()) return error;
      if (arg == "--timeout") {
        char* end = nullptr;
        o.timeout = std::strtod(v, &end);
        if (*end || end == v || !(o.timeout > 0) || !std::isfinite(o.timeout))
          return std::string("--timeout wants a number of seconds above 0, not \"") + v + "\"";
      }
    } else if (arg == "--dialog") {
      o.dialog = true;
    } else if (arg == "--no-dialog") {
      o.dialog = false;
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      return "unknown option " + arg;
    } else if (o.input.empty()) {
      o.input = arg;
    } else if (o.output.empty()) {
      o.output = arg;
    } else {
      return "one input and one output file, not more: " + arg;
    }
  }
  if (o.output.empty()) return "give an input and an output file";
  return {};
}

// A file of this program's tree, found from its real location.
std::string treeFile(const char* relative) {
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self)) return {};
  return (std::filesystem::path(self).parent_path() / relative).lexically_normal().string();
}

// Finds an output that cannot be written before anything is rendered. Nothing is made in its
// folder yet: a run that is killed or cancelled leaves the folder as it was.
std::string prepareOutput(const std::string& output) {
  struct stat st {};
  if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "cannot write " + output + ": it is a folder";
  return host::checkNewFileBeside(output);
}

std::string defaultActionPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (config && *config)
    base = config;
  else if (home && *home)
    base = std::filesystem::path(home) / ".config";
  else
    return {};
  return (base / "OrvaneLabs" / "lumeno4-action.txt").string();
}

// Only a profile the run converts with is embedded; its description is optional.
std::string describeProfile(const std::vector<unsigned char>& icc) {
  if (icc.empty()) return "no embedded profile";
  const std::string bytes = " (" + std::to_string(icc.size()) + " bytes)";
  char text[256] = {};
  if (cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()))) {
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(profile);
  }
  return text[0] ? "profile \"" + host::printableText(text) + "\"" + bytes : "a profile without a description" + bytes;
}

bool emptyRect(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }

bool requestPending(host::Host& h) {
  const FilterRecord& r = h.record();
  if (r.bigDocumentData && r.bigDocumentData->PluginUsing32BitCoordinates)
    return !emptyRect(r.bigDocumentData->inRect32) || !emptyRect(r.bigDocumentData->outRect32);
  const auto wide = [](const Rect16& q) { return VRect{q.top, q.left, q.bottom, q.right}; };
  return !emptyRect(wide(r.inRect)) || !emptyRect(wide(r.outRect));
}

int failed(host::Host& h, OSErr result, const char* stage) {
  if (result == userCanceledErr && h.alerts.empty()) {
    if (gInterrupted) {
      std::fprintf(stderr, "lumeno-host: cancelled by %s; the editor was ended\n", signalName(gInterrupted));
      return kCancelled;
    }
    if (gTimedOut) {
      std::fprintf(stderr, "lumeno-host: timed out: no result after %g s (--timeout); the editor was ended\n",
                   gTimeout);
      return kFailed;
    }
    std::fputs("lumeno-host: cancelled\n", stderr);
    return kCancelled;
  }
  if (h.alerts.empty()) std::fprintf(stderr, "lumeno-host: the filter's %s failed with code %d\n", stage, result);
  return kFailed;
}

// `path` as one word of a POSIX shell command, whatever bytes it holds: single-quoted, each quote
// of its own closed, escaped and reopened; a relative path that starts with a dash is not taken
// for an option.
std::string shellWord(const std::string& path) {
  std::string word = "'";
  if (!path.empty() && path[0] == '-') word += "./";
  for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Tells a user without a window how to start from the example that ships with the tree, in a
// command that can be pasted as it is printed.
void reportNothingRecorded(const std::string& actionPath) {
  std::fprintf(stderr, "lumeno-host: nothing to replay without a window: no action is recorded at %s\n",
               actionPath.empty() ? "(no config folder: set XDG_CONFIG_HOME or HOME)" : actionPath.c_str());
  const std::string example = treeFile(LUMENO_EXAMPLE_RELPATH);
  if (!actionPath.empty() && !example.empty() && std::filesystem::exists(example)) {
    // An action file named without a folder goes in the working folder, which needs no making.
    const std::string folder = std::filesystem::path(actionPath).parent_path().string();
    const std::string make = folder.empty() ? "" : "mkdir -p " + shellWord(folder) + " && ";
    std::fprintf(stderr,
                 "To replay the example action that ships with Lumeno, copy it there first:\n"
                 "  %scp %s %s\n",
                 make.c_str(), shellWord(example).c_str(), shellWord(actionPath).c_str());
  }
  std::fputs("Or run with a display (--dialog): OK in the editor records the action.\n", stderr);
}

// Records the action the run ended with. An earlier file that could not be read is kept
// beside it as FILE.bad rather than overwritten.
void recordAction(const std::string& actionPath, const std::vector<host::DescriptorItem>& items, bool keepOld) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(actionPath).parent_path(), ignored);
  if (keepOld) {
    const std::string kept = actionPath + ".bad";
    if (std::rename(actionPath.c_str(), kept.c_str()) != 0) {
      std::fprintf(stderr, "lumeno-host: the action is not recorded: cannot keep the unreadable %s as %s: %s\n",
                   actionPath.c_str(), kept.c_str(), std::strerror(errno));
      return;
    }
    std::fprintf(stderr, "lumeno-host: the unreadable action file is kept as %s\n", kept.c_str());
  }
  if (const std::string error = host::writeActionFile(actionPath, items); !error.empty())
    std::fprintf(stderr, "lumeno-host: %s\n", error.c_str());
}

int run(const Options& o) {
  const bool dialog = o.dialog.value_or(std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"));
  host::FileFormat outputFormat;
  if (!host::formatForPath(o.output, outputFormat)) {
    std::fprintf(stderr, "lumeno-host: %s: the output must end in .png, .tif, .tiff, .jpg or .jpeg\n",
                 o.output.c_str());
    return kBadInput;
  }
  if (const std::string problem = prepareOutput(o.output); !problem.empty()) {
    std::fprintf(stderr, "lumeno-host: %s\n", problem.c_str());
    return kBadInput;
  }

  const std::string actionPath = o.action.empty() ? defaultActionPath() : o.action;
  std::vector<host::DescriptorItem> recorded;
  bool hasAction = !actionPath.empty() && std::filesystem::exists(actionPath);
  bool unreadableAction = false;
  if (hasAction) {
    bool notAFile = false;
    const std::string error = host::readActionFile(actionPath, recorded, notAFile);
    if (!error.empty()) {
      std::fprintf(stderr, "lumeno-host: %s\n", error.c_str());
      // Such a path is nothing this host recorded, and nothing to keep aside as FILE.bad.
      if (!dialog || notAFile) return kBadInput;
      std::fprintf(stderr, "lumeno-host: the editor starts from the default settings; OK keeps %s as %s.bad\n",
                   actionPath.c_str(), actionPath.c_str());
      recorded.clear();
      hasAction = false;
      unreadableAction = true;
    }
  }
  if (!dialog && !hasAction) {
    reportNothingRecorded(actionPath);
    return kBadInput;
  }

  // From the photograph's read on, a signal cancels the run with its own exit code and message,
  // at the next step that looks for one.
  struct sigaction interrupt {};
  interrupt.sa_handler = onInterrupt;
  sigemptyset(&interrupt.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &interrupt, nullptr);

  host::ImageFile image;
  host::SourceMetadata sourceMetadata;
  const double readStart = phaselog::now();
  {
    std::string inputError;
    const host::Descriptor input(host::openImageFile(o.input, inputError));
    if (input.get() < 0) {
      std::fprintf(stderr, "lumeno-host: %s\n", inputError.c_str());
      return kBadInput;
    }
    // The pixels and the metadata come from one reading of the file: the photograph may be
    // rewritten at any time after it.
    host::FileBytes bytes;
    std::string error = host::readFileBytes(input.get(), o.input, bytes);
    if (error.empty()) error = host::readImageBytes(bytes, o.input, image);
    if (!error.empty()) {
      std::fprintf(stderr, "lumeno-host: %s\n", error.c_str());
      return kBadInput;
    }
    sourceMetadata = host::readMetadata(bytes);
  }
  if (gInterrupted) {
    std::fprintf(stderr, "lumeno-host: cancelled by %s; nothing was written or recorded\n", signalName(gInterrupted));
    return kCancelled;
  }
  // A format without a place of its own for the resolution (or a file that left it empty) may
  // hold it in the EXIF.
  if (!image.resolution.held()) image.resolution = host::exifResolution(sourceMetadata);
  phaselog::phase("file-read", readStart);
  if (!image.warning.empty())
    std::fprintf(stderr, "lumeno-host: %s: %s\n", o.input.c_str(), host::warningLine("", image.warning).c_str());
  if (image.pages > 1) {
    if (host::sameFile(o.input, o.output)) {
      std::fprintf(stderr,
                   "lumeno-host: %s holds %d pages and only the first is filtered: writing the result over it would "
                   "lose the other %d; give another output\n",
                   o.input.c_str(), image.pages, image.pages - 1);
      return kBadInput;
    }
    std::fprintf(stderr, "lumeno-host: %s holds %d pages: only the first is filtered, and the result holds it alone\n",
                 o.input.c_str(), image.pages);
  }
  if (o.rect && (o.rect->right > image.width || o.rect->bottom > image.height)) {
    std::fprintf(stderr, "lumeno-host: the rectangle lies outside the %dx%d image\n", image.width, image.height);
    return kBadInput;
  }

  host::Document document;
  document.mode = image.bits == 16 ? plugInModeRGB48 : plugInModeRGBColor;
  document.width = image.width;
  document.height = image.height;
  document.samples = std::move(image.rgb);
  document.profile = image.icc;
  host::Host h(std::move(document));
  if (o.rect) h.setFilterRect(*o.rect);
  const std::string plugin = o.plugin.empty() ? treeFile(LUMENO_PLUGIN_RELPATH) : o.plugin;
  std::string loadError;
  if (!h.load(plugin, loadError)) {
    std::fprintf(stderr, "lumeno-host: %s\n", loadError.c_str());
    return kFailed;
  }
  h.playInfo = dialog ? plugInDialogRequired : plugInDialogNone;
  h.descriptor = recorded;
  h.hasDescriptor = hasAction;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeout);
  gTimeout = o.timeout;
  h.cancelRequested = [&] {
    if (!gInterrupted && o.timeout > 0 && std::chrono::steady_clock::now() >= deadline) gTimedOut = true;
    return gInterrupted || gTimedOut;
  };

  if (OSErr r = h.call(filterSelectorParameters)) return failed(h, r, "parameters");
  if (OSErr r = h.call(filterSelectorPrepare)) return failed(h, r, "prepare");
  const OSErr started = h.call(filterSelectorStart);
  while (requestPending(h))
    if (OSErr r = h.call(filterSelectorContinue)) return failed(h, r, "continue");
  if (started != noErr) return failed(h, started, "start");
  if (OSErr r = h.call(filterSelectorFinish)) return failed(h, r, "finish");

  image.rgb = std::move(h.document().samples);
  // A grey photograph comes back grey, unless the filter gave it colours: those are kept.
  if (const std::string warning = host::settleGrey(image); !warning.empty())
    std::fprintf(stderr, "lumeno-host: %s: %s\n", o.output.c_str(), warning.c_str());
  // A resolution the result's own place cannot hold is left out of it, not clamped or rounded
  // to another.
  if (const std::string why = host::resolutionNotHeld(image.resolution, outputFormat); !why.empty()) {
    std::fprintf(stderr, "lumeno-host: %s: the resolution (%s) is not kept: %s\n", o.output.c_str(),
                 host::describeResolution(image.resolution).c_str(), why.c_str());
    image.resolution = {};
  }
  if (outputFormat == host::FileFormat::jpeg && !image.alpha.empty())
    std::fprintf(stderr, "lumeno-host: %s: the alpha channel is not kept: JPEG holds none\n", o.output.c_str());
  const double writeStart = phaselog::now();
  // Made only now, and unnamed where the file system allows: until it is put in place, a cancel
  // or a kill leaves nothing beside the result.
  host::NewFileBeside result;
  std::string writeError = result.create(o.output);
  if (writeError.empty()) writeError = host::writeImageFile(result.fd(), o.output, image, outputFormat);
  // The result stands without the input's metadata: a failure to carry it is only reported.
  host::NewFileBeside tagged;
  host::MetadataCopy metadata;
  if (writeError.empty()) {
    if (const std::string error = tagged.create(o.output); !error.empty())
      metadata.warning = "metadata not kept: " + error;
    else
      metadata = host::copyMetadata(sourceMetadata, image, result.fd(), tagged.fd());
  }

  // A signal that came while the file was written cancels the run whole: no result, no action.
  // One that comes later waits until both are in place, so a run never ends half-written.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &before);
  if (gInterrupted) {
    std::fprintf(stderr, "lumeno-host: cancelled by %s; nothing was written or recorded\n", signalName(gInterrupted));
    return kCancelled;
  }
  // The action goes first: settings tuned in the editor survive a result that cannot be written.
  if (!actionPath.empty() && h.hasDescriptor) recordAction(actionPath, h.descriptor, unreadableAction);
  if (!writeError.empty()) {
    std::fprintf(stderr, "lumeno-host: %s\n", writeError.c_str());
    return kFailed;
  }
  if (!metadata.warning.empty())
    std::fprintf(stderr, "lumeno-host: %s: %s\n", o.input.c_str(), metadata.warning.c_str());
  if (const std::string error = (metadata.written ? tagged : result).putInPlace(); !error.empty()) {
    std::fprintf(stderr, "lumeno-host: %s\n", error.c_str());
    return kFailed;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  phaselog::phase("file-write", writeStart);
  // JPEG holds 8 bits whatever the photograph held.
  const int bits = outputFormat == host::FileFormat::jpeg ? 8 : image.bits;
  std::printf("result: %s, %dx%d, %d-bit, %s\n", o.output.c_str(), image.width, image.height, bits,
              describeProfile(image.icc).c_str());
  return kWritten;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first line the run can print: a warning or a refusal to a reader that has gone
  // away must not end the run with the signal instead of its own exit code.
  struct sigaction brokenPipe {};
  brokenPipe.sa_handler = onBrokenPipe;
  brokenPipe.sa_flags = SA_RESTART;
  sigemptyset(&brokenPipe.sa_mask);
  sigaction(SIGPIPE, &brokenPipe, nullptr);
  if (argc < 2) {
    usage(stderr);
    return kBadInput;
  }
  Options options;
  const std::string error = parse(argc, argv, options);
  if (options.help) {
    usage(stdout);
    return kWritten;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "lumeno-host: %s\n(lumeno-host --help lists the options)\n", error.c_str());
    return kBadInput;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumeno-host: %s\n", e.what());
    return kFailed;
  }
}
