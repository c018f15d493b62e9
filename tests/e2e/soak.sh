#!/usr/bin/env bash
# The long form of the soak: SOAK_ROUNDS rounds (default 500) within SOAK_SECONDS (default 1800), with the
# full-disk fixture and the long tests (50 MB of notes in the box).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/wine-env.sh"
exe="$root/build/win-$WINE_TEST_ARCH/tests/e2e/e2e_tests.exe"
export QUORLEN_SOAK_ROUNDS="${SOAK_ROUNDS:-500}" QUORLEN_SOAK_SECONDS="${SOAK_SECONDS:-1800}" QUORLEN_LONG_TESTS=1
"$root/scripts/with-wine-session.sh" bash -c '
  "$0/tests/win32/fixtures.sh" setup
  "$0/scripts/wine-run" "$1" --gtest_filter="SoakTest.*" | tee "$0/build/soak.log"
  "$0/tests/win32/fixtures.sh" cleanup
' "$root" "$exe"
# Wine ends a process whose server went away with code 0: only the suite's own verdict counts.
grep -q "^\[  PASSED  \]" "$root/build/soak.log" && ! grep -q "^\[  FAILED  \]" "$root/build/soak.log"
