#!/usr/bin/env bash
# The port-accuracy benchmark (bench/PortAccuracy.cpp) over every pair: Lua built here twice with each
# mingw-w64 compiler, and consecutive public releases of a 32- and a 64-bit DLL. Writes its figures to
# build/bench-accuracy.txt and every wrongly placed site, with the code at both places, to
# build/bench-accuracy-review.txt, which is printed for looking at by hand. With --measure-only the
# document is left to the caller (bench/run.sh); otherwise its table is written into docs/benchmarks.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/fetch-bench-sources.sh
stamp="build/bench-pairs/.built-by"
built_by="$(sha256sum scripts/build-bench-pairs.sh scripts/link-map-functions.py build/deps/{lua5.4,sqlite3}/.version)"
if [[ ! -f $stamp || $(<"$stamp") != "$built_by" ]]; then
  scripts/build-bench-pairs.sh
  echo "$built_by" >"$stamp"
fi
cmake --preset bench-native >/dev/null
cmake --build --preset bench-native --target bench_port_accuracy

results=build/bench-accuracy.txt
review=build/bench-accuracy-review.txt
work=build/bench-accuracy
rm -rf "$work"
mkdir -p "$work"
: >"$results"
: >"$review"
echo "port_commit $(git rev-parse --short HEAD) $(git log -1 --format=%h -- src/core/port)" >>"$results"
pair() { # name description original new [original.functions new.functions]
  echo "portacc_about $1 $2" >>"$results"
  build/bench-native/bench/bench_port_accuracy "$1" "$3" "$4" "$work" "$review" "${@:5}" >>"$results"
}
built=build/bench-pairs
npm=build/deps/npm
built_pair() { # code arch description
  pair "$1-$2" "$3" "$built/$1-$2/original.dll" "$built/$1-$2/new.dll" "$built/$1-$2/original.functions" \
    "$built/$1-$2/new.functions"
}
for arch in i686 x86_64; do
  built_pair lua "$arch" "Lua 5.4.4 DLL built here by $arch mingw-w64 (0.3 MB) → its next build"
  built_pair sqlite "$arch" "SQLite 3.40.1 DLL built here by $arch mingw-w64 (0.9 MB) → its next build"
done
rollup32=$npm/rollup-win32-ia32-msvc
rollup64=$npm/rollup-win32-x64-msvc
pair rollup-ia32-rebuild "rollup-win32-ia32-msvc 4.70.1 → 4.70.2 (PE32, MSVC, 2.1 MB; a rebuild, 28 bytes differ)" \
  "$rollup32/4.70.1/rollup.win32-ia32-msvc.node" "$rollup32/4.70.2/rollup.win32-ia32-msvc.node"
pair rollup-ia32-minor "rollup-win32-ia32-msvc 4.70.2 → 4.71.0 (PE32, MSVC; the next minor release)" \
  "$rollup32/4.70.2/rollup.win32-ia32-msvc.node" "$rollup32/4.71.0/rollup.win32-ia32-msvc.node"
pair rollup-x64-minor "rollup-win32-x64-msvc 4.70.2 → 4.71.0 (PE32+, MSVC, 2.8 MB; the next minor release)" \
  "$rollup64/4.70.2/rollup.win32-x64-msvc.node" "$rollup64/4.71.0/rollup.win32-x64-msvc.node"
swc32=$npm/core-win32-ia32-msvc
pair swc-ia32-patch "core-win32-ia32-msvc 1.16.30 → 1.16.31 (PE32, MSVC, 17 MB; the next patch release)" \
  "$swc32/1.16.30/swc.win32-ia32-msvc.node" "$swc32/1.16.31/swc.win32-ia32-msvc.node"
rm -rf "$work"

echo "== wrongly placed sites and calls aimed wrong, to be looked at by hand ($review)"
cat "$review"
[[ ${1:-} == --measure-only ]] && exit 0
python3 bench/report.py --accuracy "$results" docs/benchmarks.md
