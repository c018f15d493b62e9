#!/usr/bin/env bash
# Runs a Windows test executable in the project's Wine prefix with one of Wine's DLLs disabled, as on a
# system that lacks it: without-dll.sh <dll name> <executable> [arguments...]
set -euo pipefail
source "$(dirname "$0")/../../scripts/wine-env.sh"
ensure_wine_prefix
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$1=d"
shift
exec "$WINE_BIN" "$@"
