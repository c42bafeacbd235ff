#!/usr/bin/env bash
# Builds Release and runs the benchmark programs, every case in a process of its own (so that
# its peak memory is its own), and prints one table: for every case its first call apart
# (cold caches, fresh pages) where the program reports it, the median of the warm
# repetitions, the throughput and the peak resident memory of the process.
#
# Naming rule: bench/.../bench_<unit>.cpp is the program bench_<unit>, measuring the engine unit,
# unit family or export <unit> (bench_enlarge, bench_filter_export, bench_editor). Programs
# on Google Benchmark go into the table; the others (bench_noise_psnr, bench_editor) print
# reports of their own and run as named subsets.
#
#   scripts/bench.sh                   the subsets export and noise (the default run)
#   scripts/bench.sh SUBSET...         the named subsets, in order, into one table:
#     export    the filter export's table (below)
#     noise     the noise reduction's PSNR against a clean photograph with sigma 10 and 25
#               noise, beside OpenCV's non-local means (python3-opencv) on the same input
#     all       every case of every Google Benchmark program
#     phases    the phases of a headless 24 MP run from file to file (scripts/bench-phases.sh)
#     UNIT      every case of bench_UNIT (e.g. srdizoom, enlarge, editor)
#   scripts/bench.sh UNIT:PATTERN      the cases of bench_UNIT whose name matches the regular
#                                      expression (e.g. filter_export:type:3/w:6000)
#   scripts/bench.sh PATTERN           the cases of BENCH_PROGRAM (default bench_filter_export)
#                                      whose name matches PATTERN, as before the subsets
# Environment: BUILD_DIR (default build-release), JOBS (default 4), REPS (default 5),
# NOISE_COMPARE=0 (leaves noise out of the default run), PHOTO (default skimage's coffee.png),
# OMP_NUM_THREADS (threads of the non-export cases, default all), and LUMENO_ENGINE: another
# build of the engine library for bench_filter_export and bench_noise_psnr to measure in place
# of this one.
#
# The export table runs each line on the thread count it names and compares it with a pass
# that only reads the image into float samples and writes it back, timed in the same process
# on as many threads (the memory floor, "x floor"), so that lines measured while other
# programs load the machine stay comparable. The loaded line starts its own busy processes,
# one a processor, each ended by its process id (and bounded in time should this script die),
# and compares itself with the first line ("x alone").
#
# A new subset is a function subset_NAME that calls `run` for the cases it adds to the table,
# with the programs it needs in `subset_programs`; one that prints a report of its own instead
# is also listed in `reports` and runs after the table.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-release}
jobs=${JOBS:-4}
reps=${REPS:-5}
program=${BENCH_PROGRAM:-bench_filter_export}
# The programs each named subset needs built, and the subsets that print reports of their own.
declare -A subset_programs=([export]=bench_filter_export [noise]=bench_noise_psnr [editor]=bench_editor
  [phases]="lumeno-host lumeno4filter orvane-lumeno4 ovilumeno40 make_road_images")
reports=" noise editor phases "

results=$(mktemp -d)
busy=()
cleanup() {
  if [ ${#busy[@]} -gt 0 ]; then kill "${busy[@]}" 2>/dev/null || true; fi
  rm -rf "$results"
}
trap cleanup EXIT

# Programs on Google Benchmark, by the naming rule.
benchmark_programs() {
  local src
  for src in $(find bench -name 'bench_*.cpp' | sort); do
    grep -q 'benchmark/benchmark.h' "$src" && basename "$src" .cpp
  done
}

n=0
# run PROGRAM THREADS CASE [LABEL|THREADS|LOAD]: one case in a process of its own.
run() {
  n=$((n + 1))
  local out
  out="$results/$(printf %04d $n)"
  OMP_NUM_THREADS=$2 "$build/bench/$1" --benchmark_filter="^$3\$" --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out.json" 2>/dev/null
  if [ $# -gt 3 ]; then echo "$4" >"$out.label"; else echo "$1" >"$out.program"; fi
}

# cases PROGRAM PATTERN: each matching case of a program on all threads (or OMP_NUM_THREADS).
cases() {
  local name
  for name in $("$build/bench/$1" --benchmark_list_tests | grep -E -- "$2" || true); do
    run "$1" "${OMP_NUM_THREADS:-$(nproc)}" "$name"
  done
}

subset_export() {
  # Label | threads | busy processes beside it | case: the strong 24 MP call on 8, 4, 2 and 1
  # threads and beside 8 busy processes, the other settings on 8 and 2 threads, the preview,
  # and a small and a thin photograph whose times should follow their pixel counts.
  local big=filterExport/type:3/w:6000/h:4000/scale:1 preview=filterExport/type:3/w:1200/h:800/scale:5
  local strong=$big/strong:1/noise:0/process_time/real_time
  local table=(
    "24 MP 16-bit strong|8|0|$strong"
    "24 MP 16-bit strong|4|0|$strong"
    "24 MP 16-bit strong|2|0|$strong"
    "24 MP 16-bit strong|1|0|$strong"
    "24 MP 16-bit strong beside 8 busy processes|8|8|$strong"
    "24 MP 16-bit default|8|0|$big/strong:0/noise:0/process_time/real_time"
    "24 MP 16-bit default|2|0|$big/strong:0/noise:0/process_time/real_time"
    "24 MP default + fast noise reduction 0.5|8|0|$big/strong:0/noise:1/process_time/real_time"
    "24 MP default + fast noise reduction 0.5|2|0|$big/strong:0/noise:1/process_time/real_time"
    "24 MP default + high-quality noise reduction 0.5|8|0|$big/strong:0/noise:2/process_time/real_time"
    "24 MP default + high-quality noise reduction 0.5|2|0|$big/strong:0/noise:2/process_time/real_time"
    "24 MP default + JPEG pass 0.5|2|0|$big/strong:0/noise:3/process_time/real_time"
    "preview 1200x800 at scale 5, strong|8|0|$preview/strong:1/noise:0/process_time/real_time"
    "preview 1200x800 at scale 5, strong|2|0|$preview/strong:1/noise:0/process_time/real_time"
    "preview, strong + fast noise reduction|2|0|$preview/strong:1/noise:1/process_time/real_time"
    "1 MP 16-bit strong|8|0|filterExport/type:3/w:1224/h:816/scale:1/strong:1/noise:0/process_time/real_time"
    "40000x10 16-bit strong|8|0|filterExport/type:3/w:40000/h:10/scale:1/strong:1/noise:0/process_time/real_time"
  )
  local line label threads load name
  for line in "${table[@]}"; do
    IFS='|' read -r label threads load name <<<"$line"
    for _ in $(seq "$load"); do
      timeout 1800 sh -c 'while :; do :; done' &
      busy+=($!)
    done
    run bench_filter_export "$threads" "$name" "$label|$threads|$load"
    if [ ${#busy[@]} -gt 0 ]; then
      kill "${busy[@]}" 2>/dev/null || true
      wait "${busy[@]}" 2>/dev/null || true
      busy=()
    fi
  done
}

subset_all() {
  local p
  for p in $(benchmark_programs); do cases "$p" .; done
}

subset_noise() {
  local photo=${PHOTO:-/usr/lib/python3/dist-packages/skimage/data/coffee.png} sigma
  for sigma in 10 25; do
    echo
    echo "noise sigma $sigma on $(basename "$photo")"
    # The system python carries OpenCV; a python of another installation may not.
    /usr/bin/python3 scripts/noise_compare.py "$photo" "$sigma" "$results" >"$results/opencv.txt"
    "$build/bench/bench_noise_psnr" "$results/clean.ppm" "$results/noisy.ppm"
    cat "$results/opencv.txt"
  done
}

subset_editor() { "$build/bench/bench_editor"; }

subset_phases() { BUILD_DIR="$build" JOBS="$jobs" bash scripts/bench-phases.sh; }

# What the arguments ask for: subsets, units, UNIT:PATTERN or the PATTERN of BENCH_PROGRAM.
if [ $# -eq 0 ]; then
  set -- export
  [ "${NOISE_COMPARE:-1}" = 0 ] || set -- export noise
fi
is_unit() { [ -n "$(find bench -name "bench_$1.cpp")" ]; }
targets=()
for arg in "$@"; do
  case $arg in
    all) targets+=($(benchmark_programs)) ;;
    *) if [ -n "${subset_programs[$arg]:-}" ]; then
         targets+=(${subset_programs[$arg]})
       elif is_unit "${arg%%:*}"; then
         targets+=("bench_${arg%%:*}")
       else
         targets+=("$program")
       fi ;;
  esac
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMENO_TESTS=OFF -DLUMENO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target $(printf '%s\n' "${targets[@]}" | sort -u) >/dev/null

# Cases first, into the one table; then the subsets that print reports of their own.
for arg in "$@"; do
  if [[ "$reports" == *" $arg "* ]]; then
    continue
  elif declare -F "subset_$arg" >/dev/null; then
    "subset_$arg"
  elif [[ "$arg" == *:* ]] && is_unit "${arg%%:*}"; then
    cases "bench_${arg%%:*}" "${arg#*:}"
  elif is_unit "$arg"; then
    cases "bench_$arg" .
  else
    cases "$program" "$arg"
  fi
done

if compgen -G "$results/*.json" >/dev/null; then
  python3 - "$results" <<'PY'
import glob, json, math, os, sys

to_ms = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    with open(path) as f:
        doc = json.load(f)
    context = doc["context"]
    base = path[:-5]
    label = open(base + ".label").read().strip().split("|") if os.path.exists(base + ".label") else None
    program = open(base + ".program").read().strip() if os.path.exists(base + ".program") else ""
    # The median of the repetitions, or the single run when there was only one.
    medians = [b for b in doc["benchmarks"] if b.get("aggregate_name") == "median"]
    for b in medians or [b for b in doc["benchmarks"] if b.get("run_type") == "iteration"]:
        name = b["run_name"].replace("/process_time", "").replace("/real_time", "")
        mps = b.get("MP/s", b.get("items_per_second", math.nan * 1e6) / 1e6)
        rows.append(dict(name=label[0] if label else f"{program.removeprefix('bench_')} {name}",
                         threads=label[1] if label else os.environ.get("OMP_NUM_THREADS", str(os.cpu_count())),
                         load=int(label[2]) if label else 0, first=b.get("first_ms", math.nan),
                         median=b["real_time"] * to_ms[b.get("time_unit", "ns")],
                         cpu=b["cpu_time"] * to_ms[b.get("time_unit", "ns")], mps=mps,
                         floor=b.get("floor_ms", math.nan), peak=b.get("peak_MB", math.nan),
                         engine=b.get("engine_MB", math.nan)))

if not rows:
    sys.exit("no benchmark matched")
width = max(58, max(len(r["name"]) for r in rows))
print(f"{context['num_cpus']} CPUs at {context['mhz_per_cpu']} MHz, load average {os.getloadavg()[0]:.1f} at the end")
print(f"{'case':{width}} {'threads':>7} {'first ms':>9} {'median ms':>10} {'cpu ms':>8} {'MP/s':>7} {'floor ms':>9} {'x floor':>8} "
      f"{'peak MB':>8} {'engine MB':>10} {'x alone':>8}")
alone = rows[0]["median"]
# A figure a program does not report stays blank.
def num(v, spec):
    return format("", spec.split(".")[0]) if math.isnan(v) else format(v, spec)

for r in rows:
    ratio = f"{r['median'] / alone:8.2f}" if r["load"] else ""
    print(f"{r['name']:{width}} {r['threads']:>7} {num(r['first'], '9.1f')} {r['median']:10.1f} {r['cpu']:8.0f} {num(r['mps'], '7.1f')} "
          f"{num(r['floor'], '9.1f')} {num(r['median'] / r['floor'], '8.1f')} {num(r['peak'], '8.0f')} "
          f"{num(r['engine'], '10.0f')} {ratio}")
PY
fi

for arg in "$@"; do
  if [[ "$reports" == *" $arg "* ]]; then "subset_$arg"; fi
done
