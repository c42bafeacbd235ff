#!/usr/bin/env bash
# Filters a photograph through the whole system: installs the dependencies, builds what the
# run needs (Release, in build/) and runs lumeno-host, which loads the plug-in, which starts
# the editor, which loads the engine.
#   bash scripts/run.sh [PHOTO [RESULT]]
# With a display the editor's window opens on the recorded parameters; OK writes RESULT and
# records the action. Without one the recorded action is replayed (the shipped example when
# nothing has been recorded yet). The action lives in $XDG_CONFIG_HOME/OrvaneLabs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
photo=${1:-/usr/lib/python3/dist-packages/skimage/data/coffee.png}
result=${2:-$PWD/lumeno-result.png}

bash "$root/scripts/install-deps.sh"
build=$root/build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target lumeno-host lumeno4filter orvane-lumeno4 ovilumeno40

action=${XDG_CONFIG_HOME:-$HOME/.config}/OrvaneLabs/lumeno4-action.txt
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "mode: editor window (the result is written on OK)"
  mode=--dialog
else
  echo "mode: replay without a window"
  if [ ! -f "$action" ]; then
    echo "no recorded action yet: replaying the shipped example"
    mkdir -p "$(dirname "$action")"
    cp "$build/share/lumeno4/example-action.txt" "$action"
  fi
  mode=--no-dialog
fi
echo "action: $action"
echo "photo: $photo"
"$build/bin/lumeno-host" "$mode" --action "$action" "$photo" "$result"
