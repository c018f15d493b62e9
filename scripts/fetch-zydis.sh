#!/usr/bin/env bash
# Puts the disassembler's source into the build tree: Debian 12's source package of Zydis, downloaded by
# apt itself (scripts/debian-source.sh).
set -euo pipefail
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$project_root/scripts/debian-source.sh"
version=4.0.0
deps="$project_root/build/deps"
target="$deps/zydis"
[[ -f $target/.version && $(<"$target/.version") == "$version" ]] && exit 0

echo "Downloading Debian's source package of Zydis $version into build/deps"
download_debian_source "zydis=$version-1"

# Debian's only patch touches the README; the orig tarball is the upstream source.
rm -rf "$target.new"
mkdir -p "$target.new"
tar -xzf "$debian_source_dir/zydis_$version.orig.tar.gz" -C "$target.new" --strip-components=1
rm -rf "$target"
mv "$target.new" "$target"
echo "$version" >"$target/.version"
