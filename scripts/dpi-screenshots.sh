#!/usr/bin/env bash
# Screenshots of the main window at 96 and 144 dpi (screenshot-96dpi.png, screenshot-144dpi.png in
# SCREENSHOT_DIR, by default build/screenshots; `make screenshots` copies them into docs/), or at the settings
# given after the executable: dpi-screenshots.sh [Project1.exe [dpi...]].
# Each setting has a Wine prefix of its own with LogPixels set, and runs on a private Xvfb large enough for
# the enlarged window; the shot is cropped to the window.
set -euo pipefail
scripts_dir=$(cd "$(dirname "$0")" && pwd)
source "$scripts_dir/wine-env.sh"
exe=$(realpath "${1:-$project_root/build/win-$WINE_TEST_ARCH/src/app/Project1.exe}")
shift || true
settings=("$@")
[[ ${#settings[@]} -gt 0 ]] || settings=(96 144)

shoot() {
  local dpi=$1
  export WINEPREFIX="$project_root/build/wine/dpi-$dpi"
  ensure_wine_prefix
  "$WINE_BIN" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # The server writes the registry out when it stops; a running one would keep the old setting.
  "$(wineserver_bin)" -k 2>/dev/null || true
  "$(wineserver_bin)" -w 2>/dev/null || true
  local stored
  stored=$("$WINE_BIN" reg query 'HKCU\Control Panel\Desktop' /v LogPixels 2>/dev/null | tr -d '\r' |
    awk '$1 == "LogPixels" {print $3}')
  if [[ $((stored)) -ne $dpi ]]; then
    echo "LogPixels is '$stored', not $dpi" >&2
    return 1
  fi
  "$(wineserver_bin)" -k 2>/dev/null || true
  "$(wineserver_bin)" -w 2>/dev/null || true

  local run_folder="$WINEPREFIX/drive_c/Quorlen"
  mkdir -p "$run_folder"
  cp "$exe" "$run_folder/Project1.exe"
  local screenshot="$screenshot_dir/screenshot-${dpi}dpi.png"
  export run_folder screenshot scripts_dir
  # The session script brings the wineserver and takes it down again; the display is ours.
  "$scripts_dir/with-wine-session.sh" bash -c '
    set -euo pipefail
    cd "$run_folder"
    "$WINE_BIN" Project1.exe >/dev/null 2>&1 &
    program=$!
    geometry=$("$scripts_dir/window-screenshot.sh" "$program" "$screenshot" --crop)
    kill "$program" 2>/dev/null || true
    echo "$screenshot: window $geometry"
  '
}

xvfb_pid=""
cleanup() { if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT
for n in $(seq 150 200); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  break
done
[[ -n $xvfb_pid ]] || { echo "no free display for Xvfb" >&2; exit 1; }

screenshot_dir=$(mkdir -p "${SCREENSHOT_DIR:-$project_root/build/screenshots}" &&
  realpath "${SCREENSHOT_DIR:-$project_root/build/screenshots}")
for dpi in "${settings[@]}"; do shoot "$dpi"; done
