#pragma once

#include <stack>

#include "exchange/ipcparams.h"

class OvImageData;

// Undo and redo over whole parameter sets; the top of the undo stack is the set now shown.
class ParamHistory {
 public:
  explicit ParamHistory(OvImageData* owner);

  void add(const piParam& p);
  int undo();
  int redo();
  int status() const;
  void clearUndo();
  void clearRedo();
  void clearAll();

  std::stack<piParam> undoStack;
  std::stack<piParam> redoStack;
  int limit = 1000;
  OvImageData* owner;

 private:
  void show(const piParam& p);
};
