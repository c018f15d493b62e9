#!/usr/bin/env bash
# Puts the disassembler's source into the build tree: Debian 12's source package of Zydis, downloaded by
# apt itself, so that the archive's signature and the package's checksums are checked. apt works here on a
# source list and a state of its own under build/deps/apt: the machine's apt configuration is not touched,
# and no root rights are needed.
set -euo pipefail
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
version=4.0.0
deps="$project_root/build/deps"
target="$deps/zydis"
[[ -f $target/.version && $(<"$target/.version") == "$version" ]] && exit 0

apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
             -o "APT::Sandbox::User=$(id -un)" -qq)
echo "Downloading Debian's source package of Zydis $version into build/deps"
apt-get "${apt_options[@]}" update
(cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only "zydis=$version-1")

# Debian's only patch touches the README; the orig tarball is the upstream source.
rm -rf "$target.new"
mkdir -p "$target.new"
tar -xzf "$apt_dir/download/zydis_$version.orig.tar.gz" -C "$target.new" --strip-components=1
rm -rf "$target"
mv "$target.new" "$target"
echo "$version" >"$target/.version"
