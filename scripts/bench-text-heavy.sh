#!/usr/bin/env bash
# Prints the wall time and peak memory of headless runs of a PNG whose compressed text inflates
# to far more than the file holds (scripts/make-text-heavy-png.py: eight zTXt chunks of 60 MB
# each), into a JPEG, a TIFF and a PNG result, beside the same photograph without its text (the
# memory floor of the run), with the ratio of each to that floor.
#   scripts/bench-text-heavy.sh [TREE ...]
# Each TREE is a build or installed tree holding bin/lumeno-host (default build-release, built
# here); give two to compare them in one run: they take turns, RUNS times (default 3), and the
# median is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_TESTS=OFF >/dev/null
  cmake --build build-release -j "${JOBS:-4}" --target lumeno-host lumeno4filter orvane-lumeno4 ovilumeno40 >/dev/null
  set -- build-release
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 scripts/make-text-heavy-png.py "$work/heavy.png"
python3 scripts/make-text-heavy-png.py "$work/floor.png" 0

python3 - "$work" "${RUNS:-3}" "$@" <<'PY'
import os, statistics, subprocess, sys, time

work, runs, trees = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"))
for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    env.pop(name, None)

def run(tree, image, result):
    host = os.path.join(tree, "bin", "lumeno-host")
    action = os.path.join(tree, "share", "lumeno4", "example-action.txt")
    out = os.path.join(work, "out." + result)
    start = time.monotonic()
    # A fresh process per run, so that the peak of one run is not another's.
    r = subprocess.run(["/usr/bin/time", "-f", "%M", host, "--no-dialog", "--action", action,
                        os.path.join(work, image), out], env=env, capture_output=True, text=True)
    wall = (time.monotonic() - start) * 1e3
    if r.returncode != 0:
        sys.exit(f"{host} failed on {image} ({r.returncode}):\n{r.stderr}")
    size = os.path.getsize(out)
    os.remove(out)
    peak_kb = int(r.stderr.strip().splitlines()[-1])
    return wall, peak_kb / 1024, size / 2**20

print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f} at the start; median of {runs} run(s)")
print(f"{'tree':40} {'result':6} {'image':6} {'ms':>8} {'MB peak':>8} {'x floor ms':>10} {'x floor MB':>10} {'MB out':>8}")
samples = {}
for _ in range(runs):
    for tree in trees:
        for result in ("jpg", "tif", "png"):
            for image in ("floor.png", "heavy.png"):
                samples.setdefault((tree, result, image), []).append(run(tree, image, result))
for tree in trees:
    for result in ("jpg", "tif", "png"):
        floor = [statistics.median(v[i] for v in samples[(tree, result, "floor.png")]) for i in range(3)]
        for image in ("floor.png", "heavy.png"):
            m = [statistics.median(v[i] for v in samples[(tree, result, image)]) for i in range(3)]
            print(f"{tree[-40:]:40} {result:6} {image[:-4]:6} {m[0]:8.0f} {m[1]:8.0f} "
                  f"{m[0] / floor[0]:10.2f} {m[1] / floor[1]:10.2f} {m[2]:8.1f}")
print(f"load average {os.getloadavg()[0]:.1f} at the end")
PY
