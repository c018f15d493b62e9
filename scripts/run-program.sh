#!/usr/bin/env bash
# Starts the program under the project's Wine prefix from C:\Quorlen, as a user would start it.
# With a display it opens there and this script waits until it is closed. Without one it runs on a
# private Xvfb, takes a screenshot once the window is up (build/run-screenshot.png) and stops again.
# It has a prefix of its own, so that it never shares a wineserver with a test run.
set -euo pipefail
exe=${1:?usage: run-program.sh path/to/Project1.exe}
exe=$(realpath "$exe")
scripts_dir=$(cd "$(dirname "$0")" && pwd)
source "$scripts_dir/wine-env.sh"
export WINEPREFIX="$project_root/build/wine/run-$WINE_TEST_ARCH"
ensure_wine_prefix

run_folder="$WINEPREFIX/drive_c/Quorlen"
mkdir -p "$run_folder"
cp "$exe" "$run_folder/Project1.exe"
cd "$run_folder"

if [[ -n ${DISPLAY:-} && ${WINE_HEADLESS:-0} != 1 ]]; then
  exec "$WINE_BIN" Project1.exe
fi

screenshot="$project_root/build/run-screenshot.png"
export run_folder screenshot scripts_dir
# The session script brings the Xvfb and the wineserver, and takes both down again afterwards.
WINE_HEADLESS=1 "$scripts_dir/with-wine-session.sh" bash -c '
  set -euo pipefail
  "$WINE_BIN" Project1.exe >/dev/null 2>&1 &
  program=$!
  "$scripts_dir/window-screenshot.sh" "$program" "$screenshot" >/dev/null
  kill "$program" 2>/dev/null || true
'
echo "Screenshot of the window: $screenshot"
