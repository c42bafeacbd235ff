#!/usr/bin/env bash
# Prints the wall time and peak memory of headless runs of photographs whose metadata is small on
# disk and huge once parsed (scripts/make-metadata-heavy.py): a PNG whose compressed XMP holds
# 300,000 and 3,000,000 list items, a PNG whose compressed IPTC raw profile holds 4,000,000
# datasets, a JPEG whose Photoshop segments hold 100,000, a PNG whose compressed EXIF holds 250
# tags that share one value of 2 MB, a PNG whose EXIF holds a maker's array of 34,000 numbers
# (read, and carried, as as many tags); each beside the same photograph without them (the memory
# floor of the run), with the ratio of each to its floor. Then, for each of them, how long a run
# takes to end after a SIGTERM sent as the plug-in hands the pixels back (while the result and
# its metadata are written).
#   scripts/bench-metadata-heavy.sh [TREE ...]
# Each TREE is a build or installed tree holding bin/lumeno-host (default build-release, built
# here); give two to compare them in one run (the installed trees of two commits: `cmake
# --install BUILD --prefix TREE` of each): they take turns, RUNS times (default 3), and the
# median is printed. RESULTS lists the result formats (default "png jpg tif"); QUICK=1 makes every
# heavy block a tenth of its size, for a trial of the script. Each run may take at most
# LIMIT_GB (default 8) of address space: a run past it fails, and the table says so.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_TESTS=OFF >/dev/null
  cmake --build build-release -j "${JOBS:-4}" --target lumeno-host lumeno4filter orvane-lumeno4 ovilumeno40 >/dev/null
  set -- build-release
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
heavy() { python3 scripts/make-metadata-heavy.py "$@"; }
# A QUICK trial holds a tenth of each.
scale=$([ "${QUICK:-0}" = 1 ] && echo 10 || echo 1)
heavy xmp-png "$work/xmp-$((300000 / scale)).png" $((300000 / scale))
heavy xmp-png "$work/xmp-$((3000000 / scale)).png" $((3000000 / scale))
heavy iptc-png "$work/iptc-$((4000000 / scale)).png" $((4000000 / scale))
heavy iptc-jpeg "$work/iptc-$((100000 / scale)).jpg" $((100000 / scale))
heavy exif-png "$work/exif-shared-$((2000000 / scale)).png" $((2000000 / scale))
heavy exif-array "$work/exif-array-$((34000 / scale)).png" $((34000 / scale))
heavy plain-png "$work/floor.png"
heavy plain-jpeg "$work/floor.jpg"
# The host reads a file changed within the last second twice, a second apart.
sleep 1

python3 - "$work" "${RUNS:-3}" "${RESULTS:-png jpg tif}" "${LIMIT_GB:-8}" "$@" <<'PY'
import os, resource, signal, statistics, subprocess, sys, time

work, runs, results, limit_gb, trees = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), int(sys.argv[4]), sys.argv[5:]
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"),
           LUMENO_PHASES="1")
for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
    env.pop(name, None)
# Each heavy photograph (named after what it holds) beside the floor it is measured against.
heavy = [n for n in os.listdir(work) if not n.startswith("floor") and n.endswith((".png", ".jpg"))]
heavy.sort(key=lambda n: (n.split("-")[0], int(n.rsplit("-", 1)[1].split(".")[0])))
images = [(name, "floor" + os.path.splitext(name)[1]) for name in heavy]
floors = sorted({f for _, f in images})

def limit():
    limit = limit_gb << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

def command(tree, image, result):
    host = os.path.join(tree, "bin", "lumeno-host")
    action = os.path.join(tree, "share", "lumeno4", "example-action.txt")
    return [host, "--no-dialog", "--action", action, os.path.join(work, image), os.path.join(work, "out." + result)]

def run(tree, image, result):
    out = os.path.join(work, "out." + result)
    start = time.monotonic()
    # A fresh process per run, so that the peak of one run is not another's.
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + command(tree, image, result), env=env,
                       capture_output=True, text=True, preexec_fn=limit)
    wall = time.monotonic() - start
    lines = r.stderr.strip().splitlines()
    peak_kb = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    if os.path.exists(out):
        os.remove(out)
    return wall, peak_kb / 1024, r.returncode

def cancel(tree, image, result):
    """Seconds from a SIGTERM sent as the plug-in hands the pixels back to the run's end, and its exit."""
    p = subprocess.Popen(command(tree, image, result), env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                         text=True, preexec_fn=limit)
    sent = None
    for line in p.stderr:
        if sent is None and line.startswith("phase pixel-write"):
            p.send_signal(signal.SIGTERM)
            sent = time.monotonic()
    p.wait()
    out = os.path.join(work, "out." + result)
    if os.path.exists(out):
        os.remove(out)
    return (time.monotonic() - sent if sent else float("nan")), p.returncode

print(f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f} at the start; median of {runs} run(s); "
      f"each run within {limit_gb} GB of address space")
for image, floor in images:
    print(f"  {image}: {os.path.getsize(os.path.join(work, image)) / 1024:.0f} KB")
samples = {}
for _ in range(runs):
    for tree in trees:
        for result in results:
            for image in floors + [i for i, _ in images]:
                samples.setdefault((tree, result, image), []).append(run(tree, image, result))
print(f"{'tree':40} {'result':6} {'image':22} {'s':>8} {'MB peak':>8} {'x floor s':>9} {'x floor MB':>10} exit")
for tree in trees:
    for result in results:
        for image, floor in [(f, f) for f in floors] + images:
            m = [statistics.median(v[i] for v in samples[(tree, result, image)]) for i in range(2)]
            f = [statistics.median(v[i] for v in samples[(tree, result, floor)]) for i in range(2)]
            exits = sorted({v[2] for v in samples[(tree, result, image)]})
            print(f"{tree[-40:]:40} {result:6} {image:22} {m[0]:8.2f} {m[1]:8.0f} {m[0] / f[0]:9.2f} "
                  f"{m[1] / f[1]:10.2f} {','.join(map(str, exits))}")
print(f"{'tree':40} {'result':6} {'image':22} {'s from SIGTERM to end':>22} exit")
for tree in trees:
    for image, _ in images:
        seconds, code = cancel(tree, image, results[0])
        print(f"{tree[-40:]:40} {results[0]:6} {image:22} {seconds:22.2f} {code}")
print(f"load average {os.getloadavg()[0]:.1f} at the end")
PY
