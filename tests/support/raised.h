// The int code a call raises, for tests that pin which code an engine failure carries.
#pragma once

#include <climits>

// INT_MIN when the call raised nothing; other exceptions pass through.
template <class F>
int raisedCode(F&& call) {
  try {
    call();
  } catch (int e) {
    return e;
  }
  return INT_MIN;
}
