#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test suite.
#   scripts/test.sh             Release build in build/
#   scripts/test.sh --sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=build
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON; build=build-sanitize ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
jobs=$(nproc)
type=Release
[ "$sanitize" = ON ] && type=RelWithDebInfo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=$type -DLUMENO_SANITIZE=$sanitize \
  -DLUMENO_BENCH=$([ "$sanitize" = ON ] && echo OFF || echo ON)
cmake --build "$build" -j "$jobs"
if [ "$sanitize" = ON ]; then
  export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs"
