#!/usr/bin/env bash
# Runs every test program of a build folder as several copies side by side on
# a few cores, each copy repeating its tests in random order, and reports each
# failing test by name: how the test programs fare when two CI runs share a
# machine or the sanitizer pool runs the ASan and TSan builds of one program
# at once. The copies share the temporary folder (TMPDIR as set, else /tmp),
# the working folder and the user's folders, as real side-by-side runs do, so
# a test that writes a fixed name there or leans on the scheduler shows here.
#
#   scripts/side-by-side.sh [--build DIR] [--cores LIST|N] [--copies N]
#                           [--repeat R] [--no-shuffle] [--timeout S]
#                           [PROGRAM...]
#
#   --build DIR    the build folder (default build): its ctest programs run,
#                  as the release test stage runs them; the programs that
#                  need an X server (tests/**/x11) are left out, and X is
#                  hidden from the rest (DISPLAY unset), as on CI
#   --cores LIST   the cores the copies share (taskset's list, e.g. 0-3 or
#                  0,2,4,6), or N for the first N cores (default: the cores
#                  this process may use)
#   --copies N     copies of each program at once (default: twice the cores)
#   --repeat R     runs of each test in a copy (--gtest_repeat; default 2)
#   --no-shuffle   keeps the tests' order (default: --gtest_shuffle, a new
#                  order for every repeat; a failing copy's log names its seed)
#   --timeout S    seconds a copy may take (default 900 per repeat, times the
#                  copies per core)
#   PROGRAM...     only the programs whose name contains one of these words
#
# Programs run one after another, the copies of one all at once. Prints one
# line per program, then a table of the failing tests (program, test, copies
# in which it failed, failures over all repeats) and of copies that crashed or
# timed out (with the test they were in), and exits 1 on any failure. Logs of
# failing copies are kept in the folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
cores=""
copies=""
repeat=2
shuffle=--gtest_shuffle
timeout=""
filters=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --copies) copies=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --no-shuffle) shuffle=""; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    *) filters+=("$1"); shift ;;
  esac
done

# The core list and its size.
if [ -z "$cores" ]; then
  cores=$(taskset -pc $$ | sed 's/.*: *//')
elif [[ $cores =~ ^[0-9]+$ ]]; then
  cores="0-$((cores - 1))"
fi
core_count=0
for part in ${cores//,/ }; do
  if [[ $part == *-* ]]; then
    core_count=$((core_count + ${part#*-} - ${part%-*} + 1))
  else
    core_count=$((core_count + 1))
  fi
done
[ "$core_count" -gt 0 ] || { echo "no cores in '$cores'" >&2; exit 2; }
copies=${copies:-$((2 * core_count))}
timeout=${timeout:-$((900 * repeat * ((copies + core_count - 1) / core_count)))}

# The test programs of the build's ctest run, each with its working folder:
# one line "FOLDER PROGRAM" per program (a program in shards runs whole).
[ -d "$build" ] || { echo "no build folder $build" >&2; exit 2; }
programs=$(ctest --test-dir "$build" -N --show-only=json-v1 | python3 -c '
import json, os, sys
build = os.path.realpath(sys.argv[1])
seen = set()
for test in json.load(sys.stdin)["tests"]:
    program = os.path.realpath(test["command"][0]) if test.get("command") else ""
    if not program.startswith(build + "/tests/") or program in seen or "/x11/" in program:
        continue
    seen.add(program)
    folder = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"),
                  os.path.dirname(program))
    print(folder, program)
' "$build")
if [ ${#filters[@]} -gt 0 ]; then
  programs=$(echo "$programs" | while read -r folder program; do
    for word in "${filters[@]}"; do
      if [[ $(basename "$program") == *"$word"* ]]; then echo "$folder $program"; break; fi
    done
  done)
fi
[ -n "$programs" ] || { echo "no test programs found in $build" >&2; exit 2; }

logs=$(mktemp -d "${TMPDIR:-/tmp}/side-by-side.XXXXXX")
report=$logs/failures.txt
: >"$report"
echo "== $(echo "$programs" | wc -l) programs of $build, $copies copies each on cores $cores," \
  "--gtest_repeat=$repeat ${shuffle:-(no shuffle)}; logs in $logs =="

# summarize PROGRAM LOG...: one line a failure for the report, "PROGRAM TEST
# COPY COUNT" for each failing test of a copy (COUNT: its failures over the
# repeats), "PROGRAM (crash: WHAT) COPY 1" for a copy that ended otherwise.
summarize() {
  local name=$1 log copy status
  shift
  for log in "$@"; do
    copy=$(basename "$log" .log)
    status=$(cat "$log.status")
    awk -v name="$name" -v copy="$copy" -v status="$status" '
      /^\[ RUN      \] / { current = $4 }
      /^\[       OK \] |^\[  SKIPPED \] / { current = "" }
      /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { t = $4; sub(/,$/, "", t); failed[t]++; current = "" }
      END {
        for (t in failed) print name, t, copy, failed[t]
        if (status != 0 && length(failed) == 0) {
          what = status == 124 || status == 137 ? "timed out" : "exit status " status
          if (current != "") what = what " in " current
          gsub(/ /, "_", what)
          print name, "(" what ")", copy, 1
        }
      }' "$log"
  done
}

failed_programs=0
passed_programs=0
start=$(date +%s)
while read -r folder program; do
  name=$(basename "$program")
  program_start=$(date +%s)
  pids=()
  for ((copy = 1; copy <= copies; copy++)); do
    log=$logs/$name.$copy.log
    (
      cd "$folder"
      status=0
      env -u DISPLAY -u WAYLAND_DISPLAY -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX \
        taskset -c "$cores" timeout -k 30 "$timeout" \
        "$program" --gtest_repeat="$repeat" $shuffle >"$log" 2>&1 || status=$?
      echo "$status" >"$log.status"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  bad=()
  for ((copy = 1; copy <= copies; copy++)); do
    log=$logs/$name.$copy.log
    if [ "$(cat "$log.status")" = 0 ]; then
      rm -f "$log" "$log.status"
    else
      bad+=("$log")
    fi
  done
  seconds=$(($(date +%s) - program_start))
  if [ ${#bad[@]} -eq 0 ]; then
    passed_programs=$((passed_programs + 1))
    echo "ok: $name, $seconds s"
  else
    failed_programs=$((failed_programs + 1))
    echo "FAILED: $name in ${#bad[@]} of $copies copies, $seconds s"
    summarize "$name" "${bad[@]}" >>"$report"
  fi
done <<<"$programs"

echo
echo "== Side by side: $copies copies on cores $cores, --gtest_repeat=$repeat," \
  "$(( ($(date +%s) - start) / 60 )) min =="
if [ -s "$report" ]; then
  printf '%-34s %-72s %7s %9s\n' program test copies failures
  awk -v copies="$copies" -v repeat="$repeat" '
    { key = $1 " " $2; if (!((key, $3) in seen)) { seen[key, $3] = 1; n[key]++ } f[key] += $4 }
    END { for (k in n) { split(k, p, " "); printf "%-34s %-72s %3d of %d %4d of %d\n", p[1], p[2], n[k], copies, f[k], copies * repeat } }
  ' "$report" | sort
  echo "logs of the failing copies: $logs"
else
  echo "no failures"
  rm -rf "$logs"
fi
echo "programs: $passed_programs passed, $failed_programs failed"
[ "$failed_programs" -eq 0 ]
