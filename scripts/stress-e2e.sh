#!/usr/bin/env bash
# The Wine suites under load: STRESS_ROUNDS rounds (default 5) of `ctest --preset win-$WINE_TEST_ARCH`, each in
# a Wine session of its own, while STRESS_BUSY CPU-bound processes (default: the cores less one) run beside
# them. Prints the machine and its load, then a table of every test that failed in any round and how often in
# each, and the steps the end-to-end driver had to send twice. Exits non-zero when any round failed.
# WINE_TEST_ARCH=x86_64 runs the 64-bit twin. The logs stay in build/stress-<arch>/.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/wine-env.sh"
rounds="${STRESS_ROUNDS:-5}"
busy="${STRESS_BUSY:-$(($(nproc) - 1))}"
logs="$root/build/stress-$WINE_TEST_ARCH"
rm -rf "$logs"
mkdir -p "$logs"

busy_pids=()
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null; done
  busy_pids=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  busy_pids+=($!)
done

machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $busy busy processes beside the suites"
echo "stress: $rounds rounds of the Wine suites on build/win-$WINE_TEST_ARCH; $machine"
for ((round = 1; round <= rounds; round++)); do
  log="$logs/round-$round.log"
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$SECONDS
  # -V: every suite's output goes into the log, so that a failed case and a retried step show by name.
  "$root/scripts/with-wine-session.sh" ctest --preset "win-$WINE_TEST_ARCH" -V >"$log" 2>&1
  echo "round $round: exit $?, $((SECONDS - start)) s, load $load_before → $(cut -d' ' -f1-3 /proc/loadavg)" |
    tee "$logs/round-$round.summary"
done
stop_busy

# A failed case as gtest names it once it has ended ("[  FAILED  ] Suite.Name (12 ms)"), and a suite that
# ctest saw fail without such a line (a crash, a timeout).
failures_of() {
  grep -aoE '\[  FAILED  \] [A-Za-z0-9_/.]+(, where .*)? \([0-9]+ ms\)' "$1" |
    sed -E 's/^\[  FAILED  \] //; s/(, where .*)? \([0-9]+ ms\)$//'
  grep -aE '^[[:space:]]*[0-9]+ - [A-Za-z0-9_]+ \([^)]*\)$' "$1" |
    sed -E 's/^[[:space:]]*[0-9]+ - ([A-Za-z0-9_]+) \((.*)\)$/ctest: \1 (\2)/'
}
for ((round = 1; round <= rounds; round++)); do failures_of "$logs/round-$round.log" >"$logs/round-$round.failed"; done
mapfile -t names < <(cat "$logs"/round-*.failed | sort -u)

header="| test |"
rule="|---|"
for ((round = 1; round <= rounds; round++)); do header+=" $round |"; rule+="---|"; done
echo
echo "$header"
echo "$rule"
for name in "${names[@]}"; do
  row="| \`$name\` |"
  for ((round = 1; round <= rounds; round++)); do row+=" $(grep -cxF -- "$name" "$logs/round-$round.failed") |"; done
  echo "$row"
done
row="| failed cases |"
for ((round = 1; round <= rounds; round++)); do row+=" $(grep -cv '^ctest: ' "$logs/round-$round.failed") |"; done
echo "$row"
row="| failed suites |"
for ((round = 1; round <= rounds; round++)); do row+=" $(grep -c '^ctest: ' "$logs/round-$round.failed") |"; done
echo "$row"
row="| steps sent twice |"
for ((round = 1; round <= rounds; round++)); do row+=" $(grep -ac 'retried: ' "$logs/round-$round.log") |"; done
echo "$row"
echo
retried=$(grep -ah 'retried: ' "$logs"/round-*.log | sed -E 's/^[0-9]+: //; s/.*retried: //' | sort | uniq -c | sort -rn)
[[ -n $retried ]] && { echo "steps sent twice, over all rounds:"; echo "$retried"; echo; }
cat "$logs"/round-*.summary
cases=$(cat "$logs"/round-*.failed | grep -cv '^ctest: ')
suites=$(cat "$logs"/round-*.failed | grep -c '^ctest: ')
echo "failed: $cases cases, $suites suites in $rounds rounds (logs in ${logs#"$root"/})"
((cases == 0 && suites == 0))
