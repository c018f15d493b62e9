#!/usr/bin/env bash
# Lets 32-bit Wine, and with it the 32-bit program, run where the kernel refuses 32-bit Linux code: every
# i386 ELF file is handed to qemu-user's i386 emulation through binfmt_misc, and a small shim gives Wine
# the trap numbers that qemu leaves out. Where 32-bit code runs natively it changes nothing. Says in one
# line what it did. Run by install-deps.sh as root (or with sudo) on every run: nothing keeps the binfmt
# registration across a reboot. Exits 0 even when neither works: the tests then use the 64-bit twin.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project_root=$(cd "$here/../.." && pwd)
shim_dir="$project_root/build/wine32"
SUDO=${SUDO:-}
export DEBIAN_FRONTEND=noninteractive

binfmt=/proc/sys/fs/binfmt_misc
runs_i386() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }
registered() { [[ -e $binfmt/qemu-i386 ]] && grep -qx enabled "$binfmt/qemu-i386"; }

# qemu 7.2 of bookworm itself spends about a minute of CPU starting every 32-bit Wine process: the
# route needs qemu 10 from bookworm-backports, fetched from the archive the machine already uses.
qemu_version() { /usr/bin/qemu-i386 --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p'; }
install_qemu() {
  [[ $(qemu_version) -ge 10 ]] 2>/dev/null && return 0
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    local uri
    uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | head -n 1 | awk '{print $2}')
    [[ -n $uri ]] || uri=$(grep -hs '^deb ' /etc/apt/sources.list | head -n 1 | awk '{print $2}')
    [[ -n $uri ]] || return 1
    printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: %s\n' \
      "$uri" /usr/share/keyrings/debian-archive-keyring.gpg |
      $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  fi
  $SUDO apt-get update -qq >/dev/null &&
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports qemu-user >/dev/null &&
    [[ $(qemu_version) -ge 10 ]]
}

# Debian's own line (flags O,P,F: the kernel opens the interpreter at registration).
register() {
  [[ -e $binfmt/register ]] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
  if [[ -e $binfmt/qemu-i386 ]]; then echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null; fi
  $SUDO tee "$binfmt/register" </usr/share/qemu/binfmt.d/qemu-i386.conf >/dev/null && runs_i386
}

# The shim for the 32-bit processes, and an empty twin so that LD_PRELOAD='.../$LIB/trapfix.so' loads
# quietly into the 64-bit ones. Built without 32-bit libc headers, against the i386 libc wine32 brings.
build_shim() {
  local shim="$shim_dir/lib/i386-linux-gnu/trapfix.so" stub="$shim_dir/lib/x86_64-linux-gnu/trapfix.so"
  [[ -f $shim && -f $stub && $shim -nt $here/trapfix.c ]] && return 0
  mkdir -p "$(dirname "$shim")" "$(dirname "$stub")" &&
    gcc -m32 -O2 -fPIC -fno-stack-protector -shared -nostdlib -Wall -o "$shim" "$here/trapfix.c" \
      /lib/i386-linux-gnu/libc.so.6 &&
    echo 'int trapfix_stub;' | gcc -x c -O2 -fPIC -shared -nostdlib -o "$stub" -
}

if registered; then
  if build_shim; then
    echo "32-bit Wine: emulated by qemu-i386 $(qemu_version) (binfmt registration in place), trap shim in build/wine32"
  else
    echo "32-bit Wine: emulated by qemu-i386, but the trap shim did not build: exceptions may be misreported" >&2
  fi
elif runs_i386; then
  echo "32-bit Wine: this kernel runs 32-bit code natively, nothing set up"
elif install_qemu && register && build_shim; then
  echo "32-bit Wine: this kernel refuses 32-bit code; registered qemu-i386 $(qemu_version) with binfmt_misc and built the trap shim in build/wine32"
else
  echo "32-bit Wine cannot run on this machine (no native 32-bit code, no qemu-i386 route): the Windows tests use the 64-bit build under wine64" >&2
fi
exit 0
