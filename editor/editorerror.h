#pragma once

#include <stdexcept>
#include <string>

// A failure that ends the run; the start-up turns it into the exchange record's error status.
class EditorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The engine library or one of its exports could not be bound. `reason` is the loader's own
// explanation, printed when no message box can be shown.
class EngineLoadError : public EditorError {
 public:
  EngineLoadError(const std::string& text, const std::string& reason) : EditorError(text), reason(reason) {}
  std::string reason;
};
