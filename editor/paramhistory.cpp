/*
 * Undo and redo each move one set between the stacks, show the new top and return 1, or return 0
 * when there is nothing to move.
 */
#include "paramhistory.h"

ParamHistory::ParamHistory(ParamHistoryOwner* owner) : owner(owner) {}

void ParamHistory::add(const piParam& p) {
  clearRedo();
  if (static_cast<int>(undoStack.size()) < limit) undoStack.push(p);
}

void ParamHistory::show(const piParam& p) { owner->showParams(p); }

int ParamHistory::undo() {
  // The bottom set is the starting state and stays.
  if (undoStack.size() < 2) return 0;
  redoStack.push(undoStack.top());
  undoStack.pop();
  show(undoStack.top());
  return 1;
}

int ParamHistory::redo() {
  if (redoStack.empty()) return 0;
  undoStack.push(redoStack.top());
  redoStack.pop();
  show(undoStack.top());
  return 1;
}

// Bit 0 stands for undo and bit 1 for redo, so 3 means both.
int ParamHistory::status() const { return (undoStack.size() > 1 ? 1 : 0) | (redoStack.empty() ? 0 : 2); }

void ParamHistory::clearUndo() { undoStack = {}; }

void ParamHistory::clearRedo() { redoStack = {}; }

void ParamHistory::clearAll() {
  clearUndo();
  clearRedo();
}
