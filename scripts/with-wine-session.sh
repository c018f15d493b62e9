#!/usr/bin/env bash
# Runs a command with an Xvfb display and a resident wineserver, and leaves neither behind.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
ensure_wine_prefix

xvfb_pid=""
cleanup() {
  "$(wineserver_bin)" -k 2>/dev/null || true
  "$(wineserver_bin)" -w 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} || ${WINE_HEADLESS:-0} == 1 ]]; then
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    break
  done
fi
# Start the server and Wine's own services here, detached from the command's output: services that a
# test process started would inherit its pipes and keep ctest waiting for them to close.
"$(wineserver_bin)" -p </dev/null >/dev/null 2>&1
"$WINE_BIN" cmd /c exit </dev/null >/dev/null 2>&1 || true
"$@"
