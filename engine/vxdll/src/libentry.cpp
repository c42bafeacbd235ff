// Load-time set-up of the engine library.
#include "ovutils/runtime/ovlibutils.h"

namespace {

// Runs once when the library is loaded, on the thread that later calls the exports.
__attribute__((constructor)) void engineStaticInit() {
  enableFlushToZero();
  resetInitFlag();
  resetProgress();
  libStub(0, 0);
}

}  // namespace
