#!/usr/bin/env bash
# Builds Release and prints the engine's benchmarks: for every case its first call apart
# (cold caches, fresh pages), the median of the warm repetitions, the throughput and the
# peak resident memory of the process. Every case runs in a process of its own, so that
# its peak memory is its own. Then, unless NOISE_COMPARE=0, the noise reduction's PSNR
# against a clean photograph with sigma 10 and 25 noise, beside OpenCV's non-local means
# (python3-opencv) on the same input.
#   scripts/bench.sh                 all cases
#   scripts/bench.sh PATTERN         the cases whose name matches the regular expression
# Environment: BUILD_DIR (default build-release), JOBS (default 4), REPS (default 5),
# NOISE_COMPARE (default 1), PHOTO (default skimage's coffee.png).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-release}
jobs=${JOBS:-4}
reps=${REPS:-5}
pattern=${1:-.}
programs=(bench_filter_export)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_TESTS=OFF -DLUMENO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}" bench_noise_psnr >/dev/null

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
n=0
for program in "${programs[@]}"; do
  for name in $("$build/bench/$program" --benchmark_list_tests | grep -E -- "$pattern" || true); do
    n=$((n + 1))
    "$build/bench/$program" --benchmark_filter="^${name}\$" --benchmark_repetitions="$reps" \
      --benchmark_report_aggregates_only=true --benchmark_format=json >"$results/$(printf %03d $n).json" 2>/dev/null
  done
done

python3 - "$results" <<'PY'
import glob, json, os, sys

rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    with open(path) as f:
        doc = json.load(f)
    context = doc["context"]
    # The median of the repetitions, or the single run when there was only one.
    medians = [b for b in doc["benchmarks"] if b.get("aggregate_name") == "median"]
    for b in medians or [b for b in doc["benchmarks"] if b.get("run_type") == "iteration"]:
        name = b["run_name"].replace("/real_time", "")
        rows.append((name, b.get("first_ms", float("nan")), b["real_time"], b.get("MP/s", float("nan")),
                     b.get("peak_MB", float("nan")), b.get("engine_MB", float("nan"))))

if not rows:
    sys.exit("no benchmark matched")
print(f"{context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz, {os.environ.get('OMP_NUM_THREADS', 'all')} threads")
print(f"{'case':58} {'first ms':>9} {'median ms':>10} {'MP/s':>8} {'peak MB':>8} {'engine MB':>10}")
for r in rows:
    print(f"{r[0]:58} {r[1]:9.1f} {r[2]:10.1f} {r[3]:8.1f} {r[4]:8.0f} {r[5]:10.0f}")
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
