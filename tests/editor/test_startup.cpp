// The editor process started over segments that the test fills itself, as the plug-in would.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>

#include "editor_fixtures.h"
#include "exchange/covipc.h"
#include "exchange/runsegments.h"
#include "loadedbytes.h"

namespace {
// The segments a test makes are those of one run of this process.
const std::string& testRunTag() {
  // Made at the first call and kept, so the segment names and the variable handed to the editor
  // carry the same tag.
  static const std::string tag = newRunTag();
  return tag;
}

// What is left of an editor that has ended. Its other results are read from the shared record.
struct EditorRun {
  int exitCode;
  QString stderrText;
};

// The two segments with the fields a test chooses, then the editor run over them.
class Segments {
 public:
  // Sizes the pixel segment to exactly the image's bytes, then describes the image in the record
  // and copies the pixels in. The image itself stays as it was, so a test can compare it with what
  // the editor wrote. showUI 0 filters without a window, 1 asks for the dialog.
  Segments(const TestImage& image, int showUI = 0, const piParam& param = kDefaultParams)
      : names(runSegments(testRunTag())),
        params(names.param.c_str(), 1),
        pixels(names.rgb.c_str(), image.pixels.size()) {
    IPCParams& r = record();
    r.showUI = static_cast<uint8_t>(showUI);
    // Starts without a result, so that any other status found later was written by the editor.
    r.resultStatus = kStatusNoResult;
    r.width = image.width;
    r.height = image.height;
    r.rowBytes = image.rowBytes;
    r.depthMode = image.depth;
    r.param = param;
    std::memcpy(pixels.data, image.pixels.data(), image.pixels.size());
  }
  // Refers straight into the shared memory: a reference taken before the run shows the editor's
  // writes after it.
  IPCParams& record() { return *params.data; }
  // Must stay declared ahead of params and pixels: members are built in the order of declaration,
  // and both take their segment name from here.
  RunSegments names;
  COVIPC<IPCParams> params;
  COVIPC<unsigned char> pixels;
};

// The caller's environment without its display settings, so that the outcome does not depend on
// the desktop the tests run from. A test that wants a display adds it back itself.
QProcessEnvironment editorEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  // Leads the editor to the segments that a Segments object made under the same tag.
  env.insert(QString::fromLatin1(kRunTagVariable), QString::fromStdString(testRunTag()));
  return env;
}

// Blocks until the editor ends, so the segments must be filled beforehand and may be read
// afterwards. The default environment is built afresh at every call. A timeout is recorded as a
// failure without leaving the function, and the QProcess destructor then kills the editor.
EditorRun runEditor(const QString& program, const QProcessEnvironment& env = editorEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, {});
  // A ceiling that only an editor that never ends reaches, however loaded the machine.
  EXPECT_TRUE(process.waitForFinished(300000)) << program.toStdString() << " did not end";
  return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

// A copy of the editor in a tree of its own, with the given engine library (or none) in lib/.
class Tree {
 public:
  // The editor looks for its engine in the lib folder of its own tree, so a copy placed here meets
  // the library the test chose and not the build's. An empty engine path leaves lib/ empty, which
  // is the case of a missing engine.
  explicit Tree(const QString& engine) {
    QDir root(dir.path());
    root.mkpath(QStringLiteral("libexec/lumeno4"));
    root.mkpath(QStringLiteral("lib"));
    editor = root.filePath(QStringLiteral("libexec/lumeno4/orvane-lumeno4"));
    QFile::copy(QStringLiteral(LUMENO_EDITOR_PATH), editor);
    // Replaces the copy's permissions, with the execute right that starting it needs.
    QFile(editor).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!engine.isEmpty()) QFile::copy(engine, root.filePath(QStringLiteral("lib/libovilumeno40.so")));
  }
  // Deletes the whole tree when it goes, so a Tree has to outlive the runs of its editor.
  QTemporaryDir dir;
  QString editor;
};

// An exit status keeps the low eight bits of what the process returns, so -1 arrives as 255 and -2
// as 254.
const int kExitFailed = 255;    // -1
const int kExitNoEngine = 254;  // -2
}  // namespace

TEST(StartupTest, RecordedParametersFilterWithoutAWindow) {
  const QImage source = photo("coffee.png").copy(100, 80, 200, 150);
  for (int depth : {kDepth8, kDepth16}) {
    TestImage image(source, depth);
    piParam p = kDefaultParams;
    p.brightness = 1.5;
    p.hue = 0.02;
    Segments segments(image, 0, p);
    const EditorRun run = runEditor(QStringLiteral(LUMENO_EDITOR_PATH));
    EXPECT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    EXPECT_EQ(segments.record().resultStatus, kStatusOK);
    // The editor must hand the parameters back byte for byte.
    EXPECT_EQ(std::memcmp(&segments.record().param, &p, sizeof p), 0);
    // Brighter on average, in the segment's own layout.
    double before = 0, after = 0;
    // Counts samples, three to a pixel, and finds each row by rowBytes, since a row may be longer
    // than its samples.
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width * 3; ++x) {
        // An offset in bytes at either depth, so it is added before the cast to 16-bit samples.
        const size_t at = static_cast<size_t>(y) * image.rowBytes;
        if (depth == kDepth16) {
          // Dividing by 32768 here and by 255 below puts both depths on a like scale.
          before += reinterpret_cast<const uint16_t*>(image.pixels.data() + at)[x] / 32768.0;
          after += reinterpret_cast<const uint16_t*>(segments.pixels.data + at)[x] / 32768.0;
        } else {
          before += image.pixels[at + x] / 255.0;
          after += segments.pixels.data[at + x] / 255.0;
        }
      }
    }
    // Asks for at least 5 % more light: a sum of 40000 before has to pass 42000 after.
    EXPECT_GT(after, before * 1.05) << "depth " << depth;
  }
}

TEST(StartupTest, QuietWithoutASessionRuntimeFolder) {
  // Logged in over ssh or in a container: no runtime folder in the environment.
  QTemporaryDir temp;
  QProcessEnvironment env = editorEnvironment();
  env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
  // Moves the fallback folder into a directory of the test's own, which both runs share.
  env.insert(QStringLiteral("TMPDIR"), temp.path());
  Tree tree{QStringLiteral(LUMENO_FAKE_ENGINE_DIR "/libovilumeno40.so")};
  for (int run = 0; run < 2; ++run) {  // making the folder, then finding it
    TestImage image(40, 30, kDepth8);
    Segments segments(image);
    const EditorRun editor = runEditor(tree.editor, env);
    EXPECT_EQ(editor.exitCode, 0) << editor.stderrText.toStdString();
    EXPECT_EQ(segments.record().resultStatus, kStatusOK);
    // Qt prints a warning with this name when it has to pick a runtime folder itself.
    EXPECT_FALSE(editor.stderrText.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << editor.stderrText.toStdString();
  }
  // The fallback folder is named after the login name of the user running the test.
  const std::string folder = temp.path().toStdString() + "/runtime-" + getpwuid(getuid())->pw_name;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits. What remains must give the owner full access and everyone
  // else none.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StartupTest, RefusedImagesGiveStatusTwo) {
  struct Case {
    const char* what;
    // A row of 40 pixels takes 40 * 3 = 120 bytes at 8 bits and 240 at 16, so 100 is too short.
    // 300 rows of 120 bytes need 36000 bytes, far beyond a segment made for 30 rows.
    int depth, width, height, rowBytes;
    const char* message;
  } cases[] = {
      {"depth 3", 3, 40, 30, 120, "Unsupported image type"},
      {"row bytes", kDepth8, 40, 30, 100, "Image geometry does not fit the pixel segment"},
      {"height beyond the segment", kDepth8, 40, 300, 120, "Image geometry does not fit the pixel segment"},
      {"negative width", kDepth16, -40, 30, 240, "Image geometry does not fit the pixel segment"},
  };
  for (const Case& k : cases) {
    TestImage image(40, 30, kDepth8);
    Segments segments(image);
    // The segments are made from a good image and the record is altered afterwards, so the pixel
    // segment keeps its true size while the description no longer fits it.
    IPCParams& r = segments.record();
    r.depthMode = k.depth;
    r.width = k.width;
    r.height = k.height;
    r.rowBytes = k.rowBytes;
    const EditorRun run = runEditor(QStringLiteral(LUMENO_EDITOR_PATH));
    EXPECT_EQ(run.exitCode, kExitFailed) << k.what;
    EXPECT_EQ(r.resultStatus, kStatusFailed) << k.what;
    EXPECT_STREQ(r.errorMessage, k.message) << k.what;
  }
  // A dialog cannot be shown without a display.
  TestImage image(40, 30, kDepth8);
  // The default environment names no display, so asking for the dialog has to fail with a message.
  Segments segments(image, 1);
  EXPECT_EQ(runEditor(QStringLiteral(LUMENO_EDITOR_PATH)).exitCode, kExitFailed);
  EXPECT_EQ(segments.record().resultStatus, kStatusFailed);
  EXPECT_STREQ(segments.record().errorMessage, "The editor needs a display");
}

// A Wayland compositor without a screen, on a socket in a runtime folder of its own. `problem`
// says why there is none.
class HeadlessCompositor {
 public:
  // Returns once the socket exists or sets `problem`; a caller checks `problem` before using the
  // socket.
  HeadlessCompositor() {
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty()) {
      problem = "weston is not installed";
      return;
    }
    // Without the session's display variables and with its own runtime folder, weston stays apart
    // from the desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(env);
    // Joins both output channels so that `problem` can quote either.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        weston, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--width=1600"),
                 QStringLiteral("--height=1000"), QStringLiteral("--no-config"), QStringLiteral("--socket=") + socket});
    QElapsedTimer waited;
    waited.start();
    // A client can connect only once the socket file is there, so it is polled every 20 ms, for a
    // minute at most.
    while (!QFile::exists(QDir(runtime.path()).filePath(socket)) && process.state() != QProcess::NotRunning &&
           waited.elapsed() < 60000)
      QThread::msleep(20);
    // Looks at the file again, because the loop also ends for reasons other than success.
    if (!QFile::exists(QDir(runtime.path()).filePath(socket)))
      problem = "weston did not start: " + QString::fromLocal8Bit(process.readAll()).toStdString();
  }
  // Asks weston to end, forces it after ten seconds, then waits until it is gone. If weston was
  // never started, these calls have nothing to act on.
  ~HeadlessCompositor() {
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished();
  }
  // Declared before process and therefore destroyed after it, so the folder outlasts the
  // compositor that uses it.
  QTemporaryDir runtime;
  // A fixed name does not clash, since the socket lies in a fresh runtime folder.
  const QString socket = QStringLiteral("wayland-lumeno-test");
  QProcess process;
  std::string problem;
};

TEST(StartupTest, WindowOpensInAWaylandOnlySession) {
  // A missing Qt plug-in or compositor skips the test, as it says nothing about the editor.
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  if (!QFile::exists(plugins + QStringLiteral("/platforms/libqwayland-generic.so")))
    GTEST_SKIP() << "Qt's Wayland platform (qt6-wayland) is not installed in " << plugins.toStdString();
  HeadlessCompositor compositor;
  if (!compositor.problem.empty()) GTEST_SKIP() << compositor.problem;
  TestImage image(photo("coffee.png").copy(100, 80, 64, 48), kDepth8);
  Segments segments(image, 1);
  QProcessEnvironment env = editorEnvironment();
  // Gives back a Wayland display alone. DISPLAY stays unset, so the editor has no X server to fall
  // back on.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), compositor.runtime.path());
  env.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor.socket);
  env.insert(QStringLiteral("LUMENO_PHASES"), QStringLiteral("1"));
  QProcess editor;
  editor.setProcessEnvironment(env);
  editor.start(QStringLiteral(LUMENO_EDITOR_PATH), {});
  // The window is up once the first preview is drawn; a refusal ends the editor before that.
  QString stderrText;
  QElapsedTimer waited;
  waited.start();
  // Output can arrive in pieces, so it is gathered and the whole text searched each time. The
  // short waits also let QProcess notice that the editor has ended.
  while (!stderrText.contains(QStringLiteral("mark preproc-done")) && editor.state() != QProcess::NotRunning &&
         waited.elapsed() < 120000) {
    editor.waitForReadyRead(100);
    stderrText += QString::fromLocal8Bit(editor.readAllStandardError());
  }
  // An editor with its window open is still running and has written no result; a refusal would
  // show in both.
  EXPECT_EQ(editor.state(), QProcess::Running) << stderrText.toStdString();
  EXPECT_EQ(segments.record().resultStatus, kStatusNoResult) << segments.record().errorMessage;
  EXPECT_TRUE(stderrText.contains(QStringLiteral("mark preproc-done"))) << stderrText.toStdString();
  // Ended the way the plug-in ends an editor that it no longer waits for.
  editor.terminate();
  editor.waitForFinished(60000);
}

// Started over a run whose segments do not exist, the editor ends with a failure instead of
// waiting for locks it can never have; how soon it ends is for the benchmarks.
TEST(StartupTest, MissingSegmentsEndTheRun) {
  // No Segments object is made here, so the tag in the environment leads to nothing.
  const EditorRun run = runEditor(QStringLiteral(LUMENO_EDITOR_PATH));
  EXPECT_EQ(run.exitCode, kExitFailed);
}

TEST(StartupTest, AnEngineThatCannotBeBoundIsNamedInTheRecord) {
  struct Case {
    const char* what;
    // Left empty, it makes a Tree without an engine.
    QString engine;
    const char* message;
  } cases[] = {
      {"missing", QString(), "Cannot load processing engine: cannot load image processing engine: "},
      {"without an export", QStringLiteral(LUMENO_FAKE_ENGINE_NODISPLAY_DIR "/libovilumeno40.so"),
       "Cannot load processing engine: Failed to get PSImage2QImage function!: "},
  };
  for (const Case& k : cases) {
    Tree tree{k.engine};
    TestImage image(40, 30, kDepth8);
    Segments segments(image);
    const EditorRun run = runEditor(tree.editor);
    // An engine that cannot be loaded has an exit code of its own, apart from the 255 of other
    // failures.
    EXPECT_EQ(run.exitCode, kExitNoEngine) << k.what;
    EXPECT_TRUE(run.stderrText.contains(QStringLiteral("Cannot load processing engine. Plug-in will terminate.")))
        << run.stderrText.toStdString();
    EXPECT_EQ(segments.record().resultStatus, kStatusFailed) << k.what;
    const std::string message = segments.record().errorMessage;
    // rfind from position 0 finds the text only at the very start, so this is a prefix test. The
    // rest of the message is left open, except that it must name the library.
    EXPECT_EQ(message.rfind(k.message, 0), 0u) << k.what << ": " << message;
    EXPECT_NE(message.find("libovilumeno40"), std::string::npos) << k.what << ": " << message;
  }
}

TEST(StartupTest, CutEngineIsReportedAsADamagedInstallation) {
  Tree tree{QStringLiteral(LUMENO_ENGINE_DIR "/libovilumeno40.so")};
  const QString engine = QDir(tree.dir.path()).filePath(QStringLiteral("lib/libovilumeno40.so"));
  // Taken from the complete copy, before the loop starts to cut it.
  const auto loaded = static_cast<qint64>(testsupport::loadedBytes(engine.toStdString()));
  ASSERT_GT(loaded, 0);
  // The cuts are measured from loadedBytes and not from the file's size. The last one is the
  // tightest: a single byte below that count must already be reported.
  for (const qint64 size : {loaded / 8, loaded / 2, loaded - 1}) {
    // QFile::copy does not overwrite, so the old file has to go first. Starting from a whole copy
    // matters too: resizing the file cut to an eighth up to a half would lengthen it instead of
    // cutting it.
    QFile::remove(engine);
    ASSERT_TRUE(QFile::copy(QStringLiteral(LUMENO_ENGINE_DIR "/libovilumeno40.so"), engine));
    ASSERT_TRUE(QFile(engine).resize(size));
    TestImage image(40, 30, kDepth8);
    Segments segments(image);
    const EditorRun run = runEditor(tree.editor);
    EXPECT_EQ(run.exitCode, kExitNoEngine) << size;
    // The path must be that of the tree's copy, which shows that the editor tried this engine and
    // no other.
    EXPECT_TRUE(run.stderrText.contains(QStringLiteral("damaged installation: ") + engine + QStringLiteral(" is cut")))
        << run.stderrText.toStdString();
    EXPECT_EQ(segments.record().resultStatus, kStatusFailed);
    EXPECT_NE(std::strstr(segments.record().errorMessage, "damaged installation"), nullptr)
        << segments.record().errorMessage;
  }
}

TEST(StartupTest, CutLibraryOfTheEngineIsReportedAsADamagedInstallation) {
  // The loader maps the engine's own library of ours when it maps the engine.
  const QString whole = QStringLiteral(LUMENO_ENGINE_DIR "/libovompwait.so");
  // Tree copies the engine alone; the loop puts the second library beside it.
  Tree tree{QStringLiteral(LUMENO_ENGINE_DIR "/libovilumeno40.so")};
  const QString library = QDir(tree.dir.path()).filePath(QStringLiteral("lib/libovompwait.so"));
  const auto loaded = static_cast<qint64>(testsupport::loadedBytes(whole.toStdString()));
  ASSERT_GT(loaded, 0);
  // The full size is the control: uncut, the same copies must filter normally, so the failures
  // that follow come from the cut and not from the copying.
  const qint64 full = QFileInfo(whole).size();
  for (const qint64 size : {full, loaded / 8, loaded / 2, loaded - 1}) {
    // On the first pass there is nothing to remove, so the result is not checked.
    QFile::remove(library);
    ASSERT_TRUE(QFile::copy(whole, library));
    ASSERT_TRUE(QFile(library).resize(size));
    TestImage image(40, 30, kDepth8);
    Segments segments(image);
    const EditorRun run = runEditor(tree.editor);
    if (size == full) {
      EXPECT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
      EXPECT_EQ(segments.record().resultStatus, kStatusOK);
      continue;
    }
    EXPECT_EQ(run.exitCode, kExitNoEngine) << size;
    // The engine is whole here, so the message has to name the library that was cut.
    EXPECT_TRUE(run.stderrText.contains(QStringLiteral("damaged installation: ") + library + QStringLiteral(" is cut")))
        << size << ": " << run.stderrText.toStdString();
    EXPECT_EQ(segments.record().resultStatus, kStatusFailed) << size;
    EXPECT_NE(std::strstr(segments.record().errorMessage, "damaged installation"), nullptr)
        << segments.record().errorMessage;
  }
}

TEST(StartupTest, EngineFailuresEndTheRun) {
  // One tree serves both cases, because the failure is chosen through the environment and not by
  // the file.
  Tree tree{QStringLiteral(LUMENO_FAKE_ENGINE_DIR "/libovilumeno40.so")};
  struct Case {
    // Handed to the fake engine in FAKE_ENGINE_FAIL to choose the step that fails.
    const char* failing;
    const char* message;
  } cases[] = {
      {"estimate", "ovEstNoise fails: the processing engine failed (code -2)"},
      {"render", "ovLumenoProc Error: the processing engine failed (code -1003)"},
  };
  for (const Case& k : cases) {
    TestImage image(40, 30, kDepth8);
    Segments segments(image);
    QProcessEnvironment env = editorEnvironment();
    env.insert(QStringLiteral("FAKE_ENGINE_FAIL"), QString::fromLatin1(k.failing));
    const EditorRun run = runEditor(tree.editor, env);
    // The engine was bound before it failed, so this is the general failure and not kExitNoEngine.
    EXPECT_EQ(run.exitCode, kExitFailed) << k.failing;
    EXPECT_EQ(segments.record().resultStatus, kStatusFailed) << k.failing;
    // Compared whole, so the engine's code must reach the record along with the name of the
    // failing step.
    EXPECT_STREQ(segments.record().errorMessage, k.message) << k.failing;
  }
}
