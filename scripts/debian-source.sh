#!/usr/bin/env bash
# Sourced: downloads a Debian 12 source package with apt itself, so that the archive's signature and the
# package's checksums are checked. apt works on a source list and a state of its own under build/deps/apt:
# the machine's apt configuration is not touched, and no root rights are needed.
# download_debian_source PACKAGE=VERSION: the package's files land in build/deps/apt/download.
download_debian_source() {
  local apt_dir="$project_root/build/deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
  cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
  local apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=-"
                     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
                     -o "APT::Sandbox::User=$(id -un)" -qq)
  apt-get "${apt_options[@]}" update
  (cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only "$1")
  debian_source_dir="$apt_dir/download"
}
