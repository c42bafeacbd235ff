#pragma once

#include <stack>

#include "exchange/ipcparams.h"

// Shows a parameter set that undo or redo brought back: puts it into the window's controls and
// has its preview rendered the way every other change is. The image data is the one owner.
class ParamHistoryOwner {
 public:
  virtual void showParams(const piParam& p) = 0;

 protected:
  ~ParamHistoryOwner() = default;
};

// Undo and redo over whole parameter sets; the top of the undo stack is the set now shown.
class ParamHistory {
 public:
  explicit ParamHistory(ParamHistoryOwner* owner);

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
  ParamHistoryOwner* owner;

 private:
  void show(const piParam& p);
};
