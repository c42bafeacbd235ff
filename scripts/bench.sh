#!/usr/bin/env bash
# Builds Release and prints the engine's benchmarks: for every case its first call apart
# (cold caches, fresh pages), the median of the warm repetitions, the throughput and the
# peak resident memory of the process. Every case runs in a process of its own, so that its
# peak memory is its own. Then, unless NOISE_COMPARE=0, the noise reduction's PSNR against a
# clean photograph with sigma 10 and 25 noise, beside OpenCV's non-local means
# (python3-opencv) on the same input.
#   scripts/bench.sh                 the filter export's table (below)
#   scripts/bench.sh PATTERN         every case whose name matches the regular expression
#                                    (of BENCH_PROGRAM, default bench_filter_export)
#   scripts/bench.sh phases          the phases of a headless run from file to file
#                                    (scripts/bench-phases.sh)
# Environment: BUILD_DIR (default build-release), JOBS (default 4), REPS (default 5), and
# NOISE_COMPARE (default 1), PHOTO (default skimage's coffee.png), and LUMENO_ENGINE: another
# build of the engine library to measure in place of this one.
#
# The table runs each line on the thread count it names and compares it with a pass that
# only reads the image into float samples and writes it back, timed in the same process on
# as many threads (the memory floor, "x floor"), so that lines measured while other programs
# load the machine stay comparable. The loaded line starts its own busy processes, one a
# processor, each ended by its process id (and bounded in time should this script die), and
# compares itself with the first line ("x alone").
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = phases ]; then
  shift
  exec bash scripts/bench-phases.sh "$@"
fi

build=${BUILD_DIR:-build-release}
jobs=${JOBS:-4}
reps=${REPS:-5}
# BENCH_PROGRAM picks another benchmark program for the PATTERN form (e.g. bench_srdizoom).
program=${BENCH_PROGRAM:-bench_filter_export}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_TESTS=OFF -DLUMENO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "$program" bench_noise_psnr >/dev/null

results=$(mktemp -d)
busy=()
cleanup() {
  if [ ${#busy[@]} -gt 0 ]; then kill "${busy[@]}" 2>/dev/null || true; fi
  rm -rf "$results"
}
trap cleanup EXIT

# run OUTPUT THREADS CASE: one case in a process of its own.
run() {
  OMP_NUM_THREADS=$2 "$build/bench/$program" --benchmark_filter="^$3\$" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$1" 2>/dev/null
}

# Label | threads | busy processes beside it | case
table=(
  "24 MP 16-bit strong|8|0|filterExport/type:3/w:6000/h:4000/scale:1/strong:1/noise:0/real_time"
  "24 MP 16-bit default|8|0|filterExport/type:3/w:6000/h:4000/scale:1/strong:0/noise:0/real_time"
  "24 MP 16-bit strong, 2 threads|2|0|filterExport/type:3/w:6000/h:4000/scale:1/strong:1/noise:0/real_time"
  "preview strong, 2 threads|2|0|filterExport/type:3/w:1200/h:800/scale:5/strong:1/noise:0/real_time"
  "24 MP 16-bit strong beside 8 busy processes|8|8|filterExport/type:3/w:6000/h:4000/scale:1/strong:1/noise:0/real_time"
  "24 MP fast noise reduction + tone default|8|0|filterExport/type:3/w:6000/h:4000/scale:1/strong:0/noise:1/real_time"
  "24 MP high-quality noise reduction + tone default|8|0|filterExport/type:3/w:6000/h:4000/scale:1/strong:0/noise:2/real_time"
)

if [ $# -eq 0 ]; then
  n=0
  for line in "${table[@]}"; do
    IFS='|' read -r label threads load name <<<"$line"
    n=$((n + 1))
    for _ in $(seq "$load"); do
      timeout 1800 sh -c 'while :; do :; done' &
      busy+=($!)
    done
    run "$results/$(printf %03d $n).json" "$threads" "$name"
    if [ ${#busy[@]} -gt 0 ]; then
      kill "${busy[@]}" 2>/dev/null || true
      wait "${busy[@]}" 2>/dev/null || true
      busy=()
    fi
    echo "$label|$threads|$load" >"$results/$(printf %03d $n).label"
  done
else
  n=0
  for name in $("$build/bench/$program" --benchmark_list_tests | grep -E -- "$1" || true); do
    n=$((n + 1))
    run "$results/$(printf %03d $n).json" "${OMP_NUM_THREADS:-$(nproc)}" "$name"
  done
fi

python3 - "$results" <<'PY'
import glob, json, os, sys

rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    with open(path) as f:
        doc = json.load(f)
    context = doc["context"]
    label_path = path[:-5] + ".label"
    label = open(label_path).read().strip().split("|") if os.path.exists(label_path) else None
    # The median of the repetitions, or the single run when there was only one.
    medians = [b for b in doc["benchmarks"] if b.get("aggregate_name") == "median"]
    for b in medians or [b for b in doc["benchmarks"] if b.get("run_type") == "iteration"]:
        name = b["run_name"].replace("/real_time", "")
        rows.append(dict(name=label[0] if label else name, threads=label[1] if label else "", load=int(label[2]) if label else 0,
                         first=b.get("first_ms", float("nan")), median=b["real_time"], mps=b.get("MP/s", float("nan")),
                         floor=b.get("floor_ms", float("nan")), peak=b.get("peak_MB", float("nan")),
                         engine=b.get("engine_MB", float("nan"))))

if not rows:
    sys.exit("no benchmark matched")
print(f"{context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz, load average {os.getloadavg()[0]:.1f} at the end")
print(f"{'case':58} {'threads':>7} {'first ms':>9} {'median ms':>10} {'MP/s':>7} {'floor ms':>9} {'x floor':>8} "
      f"{'peak MB':>8} {'engine MB':>10} {'x alone':>8}")
alone = rows[0]["median"]
for r in rows:
    ratio = f"{r['median'] / alone:8.2f}" if r["load"] else ""
    print(f"{r['name']:58} {r['threads']:>7} {r['first']:9.1f} {r['median']:10.1f} {r['mps']:7.1f} {r['floor']:9.1f} "
          f"{r['median'] / r['floor']:8.1f} {r['peak']:8.0f} {r['engine']:10.0f} {ratio}")
PY

[ "${NOISE_COMPARE:-1}" = 0 ] && exit 0
photo=${PHOTO:-/usr/lib/python3/dist-packages/skimage/data/coffee.png}
for sigma in 10 25; do
  echo
  echo "noise sigma $sigma on $(basename "$photo")"
  # The system python carries OpenCV; a python of another installation may not.
  /usr/bin/python3 scripts/noise_compare.py "$photo" "$sigma" "$results" >"$results/opencv.txt"
  "$build/bench/bench_noise_psnr" "$results/clean.ppm" "$results/noisy.ppm"
  cat "$results/opencv.txt"
done
