#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12: idempotent, and quick when all is present.
# Then, on every run, sets up the route that lets 32-bit Wine run where the kernel refuses 32-bit code.
set -euo pipefail
scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

packages=(
  cmake make g++ clang libclang-rt-14-dev googletest zlib1g-dev
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine32:i386 wine64
  xvfb xauth x11-utils imagemagick fonts-wqy-microhei
  fonts-wine gcc libzycore-dev
  locales
)

missing=()
have_i386=0
dpkg --print-foreign-architectures | grep -qx i386 && have_i386=1
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
locale_ok=0
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && locale_ok=1

root_rights() { [[ $(id -u) -eq 0 ]] || { command -v sudo >/dev/null && sudo -n true 2>/dev/null; }; }
SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo -n"

# The binfmt registration does not survive a reboot, so the route is checked on every run.
wine32_route() {
  if root_rights; then
    SUDO="$SUDO" "$scripts_dir/wine32/setup.sh"
  elif ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo "32-bit Wine: no root rights to set up its emulation; the Windows tests use the 64-bit build" >&2
  fi
}

if [[ ${#missing[@]} -eq 0 && $have_i386 -eq 1 && $locale_ok -eq 1 ]]; then
  wine32_route
  "$scripts_dir/fetch-zydis.sh"
  exit 0
fi

if ! root_rights; then
  echo "error: missing system packages and no root rights to install them." >&2
  echo "Run as root (or with sudo):" >&2
  echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install ${missing[*]:-locales}" >&2
  echo "  and generate the zh_CN.UTF-8 locale (locale-gen)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [[ $have_i386 -eq 0 ]]; then
  $SUDO dpkg --add-architecture i386
fi
if [[ ${#missing[@]} -gt 0 || $have_i386 -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [[ $locale_ok -eq 0 || ! $(locale -a 2>/dev/null | grep -ix 'zh_CN.utf8') ]]; then
  $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
wine32_route
"$scripts_dir/fetch-zydis.sh"
