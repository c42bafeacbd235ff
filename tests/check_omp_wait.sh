#!/usr/bin/env bash
# Loading the engine bounds the spinning of idle OpenMP workers without leaving the setting in
# the environment, and keeps a wait policy or spin count that the user set.
set -euo pipefail
probe=$1 lib=$2
fail=0
# expect ENVIRONMENT... -- SPIN_IN_EFFECT ENV_AFTER
expect() {
  local settings=() want_spin want_env out
  while [ "$1" != "--" ]; do settings+=("$1"); shift; done
  want_spin=$2 want_env=$3
  out=$(env -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY "${settings[@]}" OMP_DISPLAY_ENV=verbose "$probe" "$lib" 2>&1)
  if ! grep -q "GOMP_SPINCOUNT = '$want_spin'" <<<"$out" || ! grep -q "after loading: $want_env\$" <<<"$out"; then
    echo "with '${settings[*]}': want spin count $want_spin and $want_env in the environment after loading; got:"
    grep -E "GOMP_SPINCOUNT|after loading" <<<"$out" || echo "$out"
    fail=1
  fi
}
expect -- 10000 unset
expect GOMP_SPINCOUNT=250 -- 250 250
expect OMP_WAIT_POLICY=active -- 30000000000 unset
expect OMP_WAIT_POLICY=passive -- 0 unset
exit $fail
