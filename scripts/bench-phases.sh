#!/usr/bin/env bash
# Builds Release and prints where the time of a headless run goes, from file to file, through
# the real host, plug-in, editor and engine: a 24-megapixel 8-bit PNG and a 24-megapixel 16-bit
# TIFF with an embedded wide-gamut profile, both enlarged from a photograph, each filtered with
# the shipped example action. The processes print their phases (LUMENO_PHASES); the table sums
# what lies outside the file I/O, the ICC conversions and the engine's calls.
#   scripts/bench-phases.sh      (also: scripts/bench.sh phases)
# Environment: BUILD_DIR (default build-release), JOBS (default 4), PHOTO (default skimage's
# coffee.png), SIZE (default 6000x4000), RUNS (default 1: the median of that many runs).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-release}
jobs=${JOBS:-4}
photo=${PHOTO:-/usr/lib/python3/dist-packages/skimage/data/coffee.png}
size=${SIZE:-6000x4000}
runs=${RUNS:-1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_TESTS=OFF -DLUMENO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target lumeno-host lumeno4filter orvane-lumeno4 ovilumeno40 make_road_images \
  >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_road_images" "$photo" "$work" "${size%x*}" "${size#*x}"
mkdir -p "$work/config" "$work/data"

python3 - "$build" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time

build, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, LUMENO_PHASES="1", XDG_CONFIG_HOME=os.path.join(work, "config"),
           XDG_DATA_HOME=os.path.join(work, "data"))
for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    env.pop(name, None)
action = os.path.join(build, "share", "lumeno4", "example-action.txt")

def run(image):
    out = os.path.join(work, "out" + os.path.splitext(image)[1])
    start = time.monotonic()
    r = subprocess.run([os.path.join(build, "bin", "lumeno-host"), "--no-dialog", "--action", action,
                        os.path.join(work, image), out], env=env, capture_output=True, text=True)
    wall = (time.monotonic() - start) * 1e3
    if r.returncode != 0:
        sys.exit(f"lumeno-host failed on {image} ({r.returncode}):\n{r.stderr}")
    os.remove(out)
    phases, marks = {}, {}
    for line in r.stderr.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] in ("phase", "mark"):
            (phases if parts[0] == "phase" else marks)[parts[1]] = float(parts[2])
    p, m = phases, marks
    return {
        "1 file read": p["file-read"],
        "2 segment fill and pixel read": p["segment-fill"],
        "3 ICC forward": p["icc-forward"],
        "4 editor start to pre-processing done, less 5": m["preproc-done"] - m["editor-launch"] - p["estimate"],
        "5 estimate (engine)": p["estimate"],
        "6 full render": m["render-done"] - m["preproc-done"],
        "    of which the engine's call": p["render"],
        "7 write-back": m["editor-done"] - m["render-done"],
        "8 ICC backward": p["icc-backward"],
        "9 pixel write": p["pixel-write"],
        "10 file write": p["file-write"],
        "whole run (wall time of lumeno-host)": wall,
    }

def outside(t):
    # Everything but the file I/O, the ICC conversions and the engine's calls.
    return (t["2 segment fill and pixel read"] + t["4 editor start to pre-processing done, less 5"] +
            t["6 full render"] - t["    of which the engine's call"] + t["7 write-back"] + t["9 pixel write"])

columns = []
for image in ("road8.png", "road16.tif"):
    samples = [run(image) for _ in range(runs)]
    table = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
    table["outside I/O, ICC and engine (aim < 1000)"] = statistics.median(outside(s) for s in samples)
    columns.append(table)

print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f} at the end; ms, median of {runs} run(s)")
print(f"{'phase':48} {'8-bit PNG':>11} {'16-bit TIFF':>12}")
for key in columns[0]:
    print(f"{key:48} {columns[0][key]:11.1f} {columns[1][key]:12.1f}")
PY
