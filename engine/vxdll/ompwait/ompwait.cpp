// Bounds how long the engine's idle OpenMP workers spin before they sleep.
//
// The engine opens many short parallel regions. GCC's runtime lets a worker that finished
// its share spin for about three milliseconds before it sleeps; on a desktop whose other
// programs keep every core busy, those spinning workers take the processors that the
// working ones need, and one call slows many times over. Sleeping at once instead costs the
// wake-up of every region on an idle machine. A spin of about a tenth of a millisecond keeps
// the workers awake across the engine's back-to-back regions and lets them sleep between
// calls and on a loaded machine.
//
// The runtime reads its wait settings once, when it starts, and has no call to change them
// later. This small library is therefore a dependency of the engine, listed after the
// runtime: the loader runs the initialisers of sibling dependencies in the reverse order of
// their listing, so this one runs first, sets the spin bound in the environment, starts the
// runtime itself and takes the setting out of the environment again, so that programs the
// host starts later do not inherit it. A wait policy or spin count the user set stays as it
// is, and a runtime that some other part of the process already started keeps its settings.
#include <dlfcn.h>

#include <cstdlib>

namespace {

constexpr const char* kSpinVariable = "GOMP_SPINCOUNT";
constexpr const char* kSpinBound = "10000";  // the runtime counts about 100000 spins a millisecond

__attribute__((constructor)) void boundOmpSpin() {
  if (std::getenv("OMP_WAIT_POLICY") || std::getenv(kSpinVariable)) return;
  if (setenv(kSpinVariable, kSpinBound, 0) != 0) return;
  // Loading the runtime here runs its initialiser now, while the bound is in the
  // environment; the engine's own reference to it then finds it started.
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_GLOBAL);
  unsetenv(kSpinVariable);
}

}  // namespace
