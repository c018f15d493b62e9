#!/usr/bin/env bash
# Makes (setup) or removes (cleanup) what the Win32 tests cannot make from inside Wine: a Linux directory
# symlink in a backup folder, a full 64 KiB disk as drive Q:, and a read-only mount. The mounts need root;
# without it the tests that use them are skipped, and this says so.
set -uo pipefail
source "$(dirname "$0")/../../scripts/wine-env.sh"
ensure_wine_prefix

drive_c="$WINEPREFIX/drive_c"
fixtures="$drive_c/quorlen-fixtures"
full_disk="$WINEPREFIX/quorlen-full-disk"

cleanup() {
  mountpoint -q "$fixtures/readonly" 2>/dev/null && umount "$fixtures/readonly"
  mountpoint -q "$full_disk" 2>/dev/null && umount "$full_disk"
  rm -f "$WINEPREFIX/dosdevices/q:"
  rm -rf "$fixtures" "$full_disk"
}

setup() {
  cleanup
  local links="$fixtures/links"
  mkdir -p "$links/a b&c%d/破解备份档" "$links/outside"
  echo -n sentinel >"$links/outside/sentinel.txt"
  echo -n backup >"$links/a b&c%d/破解备份档/backup.txt"
  ln -s ../../outside "$links/a b&c%d/破解备份档/link"

  if [[ $(id -u) -ne 0 ]]; then
    echo "not root: skipping the full-disk and read-only fixtures"
    return 0
  fi
  mkdir -p "$full_disk"
  if mount -t tmpfs -o size=64k tmpfs "$full_disk"; then
    touch "$full_disk/full-disk-fixture"
    ln -s "$full_disk" "$WINEPREFIX/dosdevices/q:"
  else
    echo "cannot mount a tmpfs: skipping the full-disk fixture"
  fi
  mkdir -p "$fixtures/readonly"
  if mount -t tmpfs -o size=1m tmpfs "$fixtures/readonly"; then
    mkdir -p "$fixtures/readonly/sub/破解备份档"
    echo -n "read-only target" >"$fixtures/readonly/target.dll"
    echo -n "sub target" >"$fixtures/readonly/sub/target.dll"
    echo -n "old backup" >"$fixtures/readonly/sub/破解备份档/破解存档_1.dll"
    mount -o remount,ro "$fixtures/readonly" || echo "cannot remount read-only"
  else
    echo "cannot mount a tmpfs: skipping the read-only fixture"
  fi
}

case "${1:-}" in
  setup) setup ;;
  cleanup) cleanup ;;
  *) echo "usage: $0 setup|cleanup" >&2; exit 2 ;;
esac
