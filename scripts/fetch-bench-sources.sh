#!/usr/bin/env bash
# Puts what the port-accuracy benchmark is made from into the build tree, never into the repository:
# Debian 12's source packages of Lua 5.4 and SQLite (downloaded by apt itself, scripts/debian-source.sh),
# built into pairs of DLLs by scripts/build-bench-pairs.sh, and consecutive public releases of Windows DLLs
# from the npm registry (npm pack checks each tarball against the registry's integrity hash).
set -euo pipefail
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$project_root/scripts/debian-source.sh"
deps="$project_root/build/deps"

lua_version=5.4.4
lua_target="$deps/lua5.4"
if [[ ! -f $lua_target/.version || $(<"$lua_target/.version") != "$lua_version" ]]; then
  echo "Downloading Debian's source package of Lua $lua_version into build/deps"
  download_debian_source lua5.4
  # Debian's patches concern its own build of shared libraries; the orig tarball is the upstream source.
  rm -rf "$lua_target.new"
  mkdir -p "$lua_target.new"
  tar -xzf "$debian_source_dir/lua5.4_$lua_version.orig.tar.gz" -C "$lua_target.new" --strip-components=1
  rm -rf "$lua_target"
  mv "$lua_target.new" "$lua_target"
  echo "$lua_version" >"$lua_target/.version"
fi

# A tool the build needs that a machine set up for the tests may lack: installed from Debian's packages.
install_missing() { # command package
  command -v "$1" >/dev/null && return
  [[ $(id -u) -eq 0 ]] || { echo "error: $1 is missing; install Debian's package $2" >&2; exit 1; }
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$2"
}

# SQLite's amalgamation (one file of the whole library, as vendors build it) is generated from the source
# tree by its own build, which runs Tcl scripts.
sqlite_version=3.40.1
sqlite_target="$deps/sqlite3"
if [[ ! -f $sqlite_target/.version || $(<"$sqlite_target/.version") != "$sqlite_version" ]]; then
  echo "Downloading Debian's source package of SQLite $sqlite_version into build/deps"
  install_missing tclsh tcl
  download_debian_source sqlite3
  rm -rf "$sqlite_target.new" "$sqlite_target.tree"
  mkdir -p "$sqlite_target.new" "$sqlite_target.tree/build"
  tar -xJf "$debian_source_dir/sqlite3_$sqlite_version.orig.tar.xz" -C "$sqlite_target.tree" --strip-components=1
  (cd "$sqlite_target.tree/build" && ../configure --disable-tcl >/dev/null && make -j4 sqlite3.c >/dev/null)
  cp "$sqlite_target.tree/build/"{sqlite3.c,sqlite3.h} "$sqlite_target.tree/src/sqlite3ext.h" \
    "$sqlite_target.tree/ext/misc/"{series.c,uuid.c,sha1.c} "$sqlite_target.new/"
  rm -rf "$sqlite_target" "$sqlite_target.tree"
  mv "$sqlite_target.new" "$sqlite_target"
  echo "$sqlite_version" >"$sqlite_target/.version"
fi

# The registry's releases: DLLs (Node addons built with MSVC), 32- and 64-bit. The versions are fixed, so
# that every run measures the same files: of a 2 MB one, a rebuild in which 28 bytes of the 32-bit file
# differ and the next minor release; of a 17 MB one, the next patch release.
npm_packages=(
  @rollup/rollup-win32-ia32-msvc@4.70.1 @rollup/rollup-win32-ia32-msvc@4.70.2
  @rollup/rollup-win32-ia32-msvc@4.71.0
  @rollup/rollup-win32-x64-msvc@4.70.2 @rollup/rollup-win32-x64-msvc@4.71.0
  @swc/core-win32-ia32-msvc@1.16.30 @swc/core-win32-ia32-msvc@1.16.31
)
npm_dir="$deps/npm"
install_missing npm npm
mkdir -p "$npm_dir/cache"
for package in "${npm_packages[@]}"; do
  name=${package%@*} version=${package##*@}
  unpacked="$npm_dir/${name##*/}/$version"
  [[ -f $unpacked/.done ]] && continue
  echo "Downloading $package from the npm registry into build/deps"
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  tarball=$(cd "$unpacked" && npm pack --silent --cache "$npm_dir/cache" "$package" | tail -1)
  tar -xzf "$unpacked/$tarball" -C "$unpacked" --strip-components=1
  rm -f "$unpacked/$tarball"
  touch "$unpacked/.done"
done
