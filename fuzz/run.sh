#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz") and runs them.
#   fuzz/run.sh corpus          each target once over its seed corpus; fails on any crash or broken property
#   fuzz/run.sh fuzz [seconds]  each target for the given time (default 60), then a table of executions
# New inputs found while fuzzing go to build/fuzz/work/, crashing ones to build/fuzz/artifacts/; the seed
# corpus in fuzz/corpus/ is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(counter_fuzz path_rules_fuzz notes_text_fuzz notes_saving_fuzz messages_fuzz png_fuzz pe_locator_fuzz
         patch_file_fuzz instruction_boundary_fuzz pattern_search_fuzz)
mode=${1:-}
seconds=${2:-60}
bin=build/fuzz/fuzz

usage() {
  echo "usage: $0 corpus | fuzz [seconds]" >&2
  exit 2
}
[[ $mode == corpus || $mode == fuzz ]] || usage
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || usage

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" >/dev/null

failed=()
if [[ $mode == corpus ]]; then
  for target in "${targets[@]}"; do
    seeds=(fuzz/corpus/"$target"/*)
    if "$bin/$target" "${seeds[@]}" >"build/fuzz/$target.log" 2>&1; then
      echo "$target: ${#seeds[@]} inputs pass"
    else
      echo "$target: FAILED (build/fuzz/$target.log)"
      tail -n 30 "build/fuzz/$target.log" >&2
      failed+=("$target")
    fi
  done
else
  mkdir -p build/fuzz/artifacts
  printf '%-20s %14s %10s  %s\n' target executions exec/s result
  for target in "${targets[@]}"; do
    work=build/fuzz/work/$target
    mkdir -p "$work"
    log=build/fuzz/$target.log
    result=ok
    "$bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1 ||
      result="FAILED ($log)"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    printf '%-20s %14s %10s  %s\n' "$target" "${runs:-?}" "${rate:-?}" "$result"
    [[ $result == ok ]] || failed+=("$target")
  done
fi

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
