#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs every measurement beside its limit in one run, prints the
# table of medians and ratios, and writes docs/benchmarks.md. Prints figures; never fails on speed.
# BENCH_RUNS (default 5, at least 5) sets the runs per median.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# `bench/run.sh accuracy`: only the port-accuracy table, written into docs/benchmarks.md.
[[ ${1:-} == accuracy ]] && exec bench/port-accuracy.sh
runs="${BENCH_RUNS:-5}"
((runs >= 5)) || runs=5

if [[ ${1:-} != --measure ]]; then
  echo "== building (release): bench-win, bench-native, and the 32-bit program for its size"
  cmake --preset bench-win >/dev/null
  cmake --build --preset bench-win --target Project1 bench_win bench_empty_window bench_look_alike
  cmake --preset bench-native >/dev/null
  cmake --build --preset bench-native --target bench_native
  cmake --preset win-i686 >/dev/null
  cmake --build --preset win-i686 --target Project1
  # Counts, not times: first, so that a pair that cannot be had shows before the long part.
  rm -f build/bench-accuracy.txt
  bench/port-accuracy.sh --measure-only || echo "warning: the port-accuracy table was not measured" >&2

  # Timings of the emulated 32-bit build would measure the emulator: always the native 64-bit twin.
  export WINE_TEST_ARCH=x86_64
  export WINEPREFIX="$root/build/wine/bench"
  source scripts/wine-env.sh
  ensure_wine_prefix
  results="$root/build/bench-results.txt"
  : >"$results"
  started=$(date +%s)
  scripts/with-wine-session.sh bench/run.sh --measure "$results"
  echo "measured in $(($(date +%s) - started)) s" >&2
  python3 bench/report.py "$results" "$root/docs/benchmarks.md" "$runs"
  exit 0
fi

# ---- inside the Wine session: every figure goes to the results file as "<figure> <ms> [<bytes>]".
results="$2"
tmp="$WINEPREFIX/drive_c/bench-tmp"
tmp_win='C:\bench-tmp'
backups="$tmp/破解备份档"
bench_dir="$root/build/bench-win/bench"
program_exe="$root/build/bench-win/src/app/Project1.exe"

windows_path() { local p="Z:$1"; echo "${p//\//\\}"; }
bench_win_raw() { "$WINE_BIN" "$bench_dir/bench_win.exe" "$@" </dev/null 2>>"$root/build/bench-wine.log" | tr -d '\r'; }
bench_win() { bench_win_raw "$@" | tee -a "$results"; }
now_ns() { date +%s%N; }
linux_timed() { # figure command...
  local start end
  start=$(now_ns)
  "${@:2}"
  end=$(now_ns)
  awk -v figure="$1" -v ns=$((end - start)) 'BEGIN { printf "%s %.3f\n", figure, ns / 1e6 }' | tee -a "$results"
}
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT
rm -rf "$tmp"
mkdir -p "$tmp"
echo "free space: $(df -h --output=avail "$tmp" | tail -1)"

echo "== 1. backup of 200 MB: MakeBackup vs CopyFileA vs cp"
head -c 200M /dev/urandom >"$tmp/target.dll"
for ((run = 0; run < runs; ++run)); do
  rm -rf "$backups"; sync
  bench_win backup "$tmp_win\\target.dll"
  rm -f "$tmp/copy.dll"; sync
  bench_win copy "$tmp_win\\target.dll" "$tmp_win\\copy.dll"
  rm -f "$tmp/cp.dll"; sync
  linux_timed backup_cp cp "$tmp/target.dll" "$tmp/cp.dll"
done
rm -rf "$backups" "$tmp/copy.dll" "$tmp/cp.dll"

echo "== 2. restore of a 200 MB backup vs MoveFileEx(REPLACE_EXISTING)"
# Twice the runs: both figures are the unlink of the replaced 200 MB file, which varies from run to run.
mkdir -p "$backups"
for ((run = 0; run < 2 * runs; ++run)); do
  cp "$tmp/target.dll" "$backups/破解存档_1.dll"; sync
  bench_win restore "$tmp_win\\target.dll"
  cp "$tmp/target.dll" "$tmp/move.dll"; sync
  bench_win move "$tmp_win\\move.dll" "$tmp_win\\target.dll"
done
rm -rf "$backups" "$tmp/target.dll" "$tmp/move.dll"

echo "== 7. comparing two 200 MB files (a few changes; fully different) vs reading both and memcmp"
head -c 200M /dev/urandom >"$tmp/older.dll"
cp "$tmp/older.dll" "$tmp/few.dll"
for offset in 4096 1048575 104857600 209715199; do # one on a block boundary, one at the very end
  printf '\x90\x90' | dd of="$tmp/few.dll" bs=1 seek="$offset" conv=notrunc status=none
done
truncate -s 200M "$tmp/few.dll"
head -c 200M /dev/urandom >"$tmp/other.dll"
sync
bench_win compare "$tmp_win\\older.dll" "$tmp_win\\few.dll" few "$runs"
bench_win compare "$tmp_win\\older.dll" "$tmp_win\\other.dll" all "$runs"
echo "-- the same pair with a few changes natively (bench-native): Compare vs reading both and memcmp"
"$root/build/bench-native/bench/bench_native" compare "$tmp/older.dll" "$tmp/few.dll" few "$runs" | tee -a "$results"
rm -f "$tmp/older.dll" "$tmp/few.dll" "$tmp/other.dll"

echo "== 9. applying a patch of 1,000 runs to a 200 MB file (no image; an image with a CheckSum) vs CopyFileA + MoveFileEx"
head -c 200M /dev/urandom >"$tmp/apply.dll"
sync
bench_win apply "$tmp_win\\apply.dll" plain "$runs"
bench_win apply "$tmp_win\\apply.dll" pe "$runs"
rm -f "$tmp/apply.dll" "$tmp/apply.dll.floor.tmp"

echo "== 5. delete-all of 1,000 files of 1 MB vs rm -rf"
head -c 1M /dev/urandom >"$tmp/one.dll"
make_tree() {
  mkdir -p "$backups"
  python3 -c 'import shutil, sys
for i in range(1, 1001): shutil.copyfile(sys.argv[1], f"{sys.argv[2]}/破解存档_{i}.dll")' "$tmp/one.dll" "$backups"
  sync
}
for ((run = 0; run < runs; ++run)); do
  make_tree
  bench_win deleteall "$tmp_win\\target.dll"
  make_tree
  linux_timed deleteall_rm rm -rf "$backups"
done
rm -rf "$backups" "$tmp/one.dll"

echo "== 4. saving 10 MB of notes vs one WriteFile"
bench_win save "$tmp_win\\notes-save.txt" 10 "$runs"

echo "== 4. loading 1, 10 and 50 MB of notes (read, normalise) vs one ReadFile"
for megabytes in 1 10 50; do
  bench_win_raw load "$tmp_win\\notes-load.txt" "$megabytes" "$runs" | sed "s/^load_\([a-z]*\)/load_\1_$megabytes/" |
    tee -a "$results"
done

echo "== 4. 1 MB into a bare EDIT: default font vs the notes box's font"
bench_win edit 1 "$runs"

# A bare EDIT takes its text at about 0.7 s per MB on this machine, so the 50 MB box (about a minute a
# start, fifteen starts) runs only when asked for: BENCH_LARGE_NOTES_MB=50.
echo "== 3, 4, 6. start-up, notes into the box, working set"
# A start without notes takes a quarter of a second and varies by a tenth from run to run: it gets four
# times the runs, so that its median holds still.
for megabytes in 0 1 10 ${BENCH_LARGE_NOTES_MB:-}; do
  echo "-- notes: $megabytes MB"
  bench_win_raw startup "$(windows_path "$program_exe")" "$(windows_path "$bench_dir/bench_empty_window.exe")" \
    "$megabytes" "$((megabytes == 0 ? 4 * runs : runs))" | sed "s/^startup_\([a-z]*\)/startup_\1_$megabytes/" | tee -a "$results"
done

echo "== 4. normalisation natively vs memcpy"
"$root/build/bench-native/bench/bench_native" "$runs" | tee -a "$results"

echo "== 8. reading a patch file of 1,000,000 lines natively vs reading its bytes in the same blocks"
"$root/build/bench-native/bench/bench_native" "$runs" patchfile | tee -a "$results"

echo "== 10. 50 patterns in a 200 MB new version natively: the search vs the first-byte scan vs memchr; porting 50 sites natively and under Wine"
# Real 32-bit code where wine32 is installed, else the 64-bit twin's.
code_dll=/usr/lib/i386-linux-gnu/wine/i386-windows/wined3d.dll
[[ -f $code_dll ]] || code_dll=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/wined3d.dll
bench_native="$root/build/bench-native/bench/bench_native"
"$bench_native" newversion "$code_dll" "$tmp/search.dll" | tee -a "$results"
"$bench_native" search "$tmp/search.dll" "$runs" | tee -a "$results"
rm -f "$tmp/search.dll"
mkdir -p "$tmp/port"
"$bench_native" portfiles "$code_dll" "$tmp/port"
"$bench_native" port "$tmp/port" "$runs" | tee -a "$results"
bench_win port "$tmp_win\\port" "$runs"
rm -rf "$tmp/port"

echo "== 6. sizes"
echo "size_exe64 $(stat -c %s "$program_exe")" | tee -a "$results"
echo "size_exe32 $(stat -c %s "$root/build/win-i686/src/app/Project1.exe")" | tee -a "$results"
{
  echo "machine_cpu $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
  echo "machine_cores $(nproc)"
  echo "machine_memory $(LC_ALL=C free -g | awk '/^Mem:/ { print $2 " GB" }')"
  echo "machine_kernel $(uname -sr)"
  echo "machine_wine $("$WINE_BIN" --version 2>/dev/null) ($WINE_TEST_ARCH)"
  echo "machine_fs $(df -T "$WINEPREFIX" | awk 'NR == 2 { print $2 }')"
  echo "machine_date $(date -u '+%Y-%m-%d %H:%M UTC')"
  bench_win_raw font
} >>"$results"
