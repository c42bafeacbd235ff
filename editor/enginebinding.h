#pragma once

#include <QLibrary>
#include <QString>
#include <memory>
#include <string>

#include "ovilumeno40.h"

// The engine library, loaded by name at run time, and its three exports the editor calls.
class OvImProc {
 public:
  // Loads "ovilumeno40" from `folder`; throws EngineLoadError.
  explicit OvImProc(const QString& folder);

  std::unique_ptr<QLibrary> library;
  decltype(&ovLumenoRgb4) filterFn = nullptr;
  decltype(&ovDenoiseEstNoise) estimateFn = nullptr;
  decltype(&PSImage2QImage) displayFn = nullptr;
};

extern OvImProc* gOvLib_p;

// The tree's lib/ folder seen from the running editor (libexec/lumeno4/ of the same tree). A
// library opened by QLibrary does not follow the editor's RUNPATH, so the folder is explicit.
QString defaultEngineFolder();

// The run's failure text for an engine call that returned `code`: the call's name and what the
// code says (out of memory, settings refused, bad arguments) with the code itself.
std::string engineFailure(const char* call, int code);

// Callbacks handed to the engine in the image record; `user` is the main window or null.
int progProc(int done, int total, void* user);
int preProgProc(int done, int total, void* user);
void* memAllocProc(int size, void* user);
void memFreeProc(void* block, void* user);
