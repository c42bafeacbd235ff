// Loads the engine library the way the editor does, in a process without an OpenMP runtime
// of its own, and prints what the environment holds of the runtime's spin setting afterwards.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 || !dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    std::fprintf(stderr, "cannot load the engine: %s\n", argc == 2 ? dlerror() : "no path");
    return 1;
  }
  const char* spin = std::getenv("GOMP_SPINCOUNT");
  std::printf("GOMP_SPINCOUNT after loading: %s\n", spin ? spin : "unset");
  return 0;
}
