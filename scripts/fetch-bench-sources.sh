#!/usr/bin/env bash
# Puts what the port-accuracy benchmark is made from into the build tree, never into the repository:
# Debian 12's source package of Lua 5.4 (downloaded by apt itself, scripts/debian-source.sh), built into
# pairs of DLLs by scripts/build-bench-pairs.sh, and consecutive public releases of a Windows DLL from the
# npm registry (npm pack checks each tarball against the registry's integrity hash).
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
if ! command -v npm >/dev/null; then
  [[ $(id -u) -eq 0 ]] || { echo "error: npm is missing; install Debian's package npm" >&2; exit 1; }
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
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
