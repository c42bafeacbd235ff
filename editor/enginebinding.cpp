#include "enginebinding.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

#include "editorerror.h"
#include "exchange/modulefile.h"
#include "treepaths.h"

OvImProc* gOvLib_p = nullptr;

namespace {
template <class Fn>
void resolve(QLibrary& library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(library.resolve(name));
  if (!fn) {
    // The loader's own text says nothing useful here; the file does.
    throw EngineLoadError(std::string("Failed to get ") + name + " function!",
                          library.fileName().toStdString() + " does not export it");
  }
}
}  // namespace

OvImProc::OvImProc(const QString& folder) {
  // A cut engine file, or a cut library of ours that it needs, would crash the loader: it is
  // refused before the loader sees it.
  const QString file = QDir(folder).filePath(QStringLiteral("libovilumeno40.so"));
  if (const std::string damage = damagedModule(QFile::encodeName(file).toStdString()); !damage.empty())
    throw EngineLoadError("cannot load image processing engine", "damaged installation: " + damage);
  auto lib = std::make_unique<QLibrary>(QDir(folder).filePath(QStringLiteral("ovilumeno40")));
  if (!lib->load()) {
    throw EngineLoadError("cannot load image processing engine", lib->errorString().toStdString());
  }
  library = std::move(lib);
  resolve(*library, "ovLumenoRgb4", filterFn);
  resolve(*library, "ovDenoiseEstNoise", estimateFn);
  resolve(*library, "PSImage2QImage", displayFn);
}

QString defaultEngineFolder() { return treeRoot() + QStringLiteral("/lib"); }

std::string engineFailure(const char* call, int code) {
  const char* cause = "the processing engine failed";
  // The exports return an engine code e as e - 1000: the allocation failures 100, 102, 107,
  // 108, 111, 112, 113, 114 and 120 mean the engine ran out of memory, 122 that a unit refused
  // its settings.
  switch (code) {
    case -900:
    case -898:
    case -893:
    case -892:
    case -889:
    case -888:
    case -887:
    case -886:
    case -880:
      cause = "out of memory in the processing engine";
      break;
    case -878:
      cause = "the processing engine refused the settings";
      break;
    case -3:
      cause = "the processing engine refused the image";
      break;
  }
  return std::string(call) + ": " + cause + " (code " + std::to_string(code) + ")";
}

int progProc(int done, int total, void* user) {
  if (user) static_cast<EngineProgress*>(user)->doProgressProc(done, total);
  return 1;
}

int preProgProc(int done, int total, void* user) {
  return user ? static_cast<EngineProgress*>(user)->doPreProgressProc(done, total, true) : 1;
}

void* memAllocProc(int size, void*) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }

void memFreeProc(void* block, void*) {
  if (block) std::free(block);
}
