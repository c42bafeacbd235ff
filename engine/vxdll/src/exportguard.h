// The one place where an engine failure becomes an export's result: an int code e gives
// e - 1000, anything else -1000.
#pragma once

template <class F>
int exportResult(F&& body) {
  try {
    return body();
  } catch (int e) {
    return e - 1000;
  } catch (...) {
    return -1000;
  }
}
