# Sourced by the Wine helpers: one prefix owned by the build, code page 936, no debug noise.
# The program is a 32-bit executable. Where the kernel cannot run 32-bit Linux code (wine32 needs it),
# the Windows tests are built as 64-bit and run under wine64 instead; WINE_TEST_ARCH tells which.

project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

wine_test_arch() {
  if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then echo i686; else echo x86_64; fi
}

export WINE_TEST_ARCH="${WINE_TEST_ARCH:-$(wine_test_arch)}"
if [[ $WINE_TEST_ARCH == i686 ]]; then
  export WINEARCH=win32
  WINE_BIN=/usr/lib/wine/wine
else
  export WINEARCH=win64
  WINE_BIN=/usr/lib/wine/wine64
fi
export WINE_BIN
export WINEPREFIX="${WINEPREFIX:-$project_root/build/wine/$WINE_TEST_ARCH}"
export WINEDEBUG=-all
export LC_ALL=zh_CN.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Creates the prefix on first use. Managed=N: Wine draws the frame itself, so a window that closes
# does not wait two seconds for a window manager that is not there.
ensure_wine_prefix() {
  if [[ -f $WINEPREFIX/.project-ready ]]; then return 0; fi
  mkdir -p "$WINEPREFIX"
  "$WINE_BIN" wineboot -i >/dev/null 2>&1 || true
  "$WINE_BIN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$WINE_BIN" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w 2>/dev/null || wineserver -w 2>/dev/null || true
  touch "$WINEPREFIX/.project-ready"
}

wineserver_bin() {
  if [[ -x /usr/lib/wine/wineserver64 && $WINE_TEST_ARCH == x86_64 ]]; then
    echo /usr/lib/wine/wineserver64
  else
    echo /usr/lib/wine/wineserver
  fi
}
