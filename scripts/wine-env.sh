# Sourced by the Wine helpers: one prefix owned by the build, code page 936, no debug noise.
# The program is a 32-bit executable, and the Windows tests run the 32-bit build wherever wine32 runs:
# natively, or emulated by qemu-i386 where the kernel refuses 32-bit code (scripts/wine32/setup.sh).
# Where neither works they run the 64-bit twin under wine64; WINE_TEST_ARCH tells which, and
# WINE_TEST_ARCH=x86_64 asks for the twin.

project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

wine_test_arch() {
  if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then echo i686; else echo x86_64; fi
}

export WINE_TEST_ARCH="${WINE_TEST_ARCH:-$(wine_test_arch)}"
# Under the emulation, Wine's 32-bit processes need the trap-number shim; $LIB picks the empty twin in
# 64-bit processes, so the variable can stay set for everything started from here.
if [[ $WINE_TEST_ARCH == i686 && -e /proc/sys/fs/binfmt_misc/qemu-i386 &&
      -f $project_root/build/wine32/lib/i386-linux-gnu/trapfix.so ]]; then
  export LD_PRELOAD="$project_root/build/wine32/\$LIB/trapfix.so"
  export WINE_EMULATED=1
fi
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
  if [[ -f $WINEPREFIX/.project-ready ]]; then link_wine_fonts; return 0; fi
  mkdir -p "$WINEPREFIX"
  "$WINE_BIN" wineboot -i >/dev/null 2>&1 || true
  "$WINE_BIN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$WINE_BIN" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -w 2>/dev/null || wineserver -w 2>/dev/null || true
  link_wine_fonts
  touch "$WINEPREFIX/.project-ready"
}

# Debian's Wine 8 looks for its own fonts (fonts-wine) at Z:\usr\share\wine\..\fonts, a path its file
# lookup cannot resolve, so "MS Sans Serif", Tahoma and Marlett fell back to other faces (and the caption
# buttons, drawn with Marlett, showed as letters). The Windows fonts folder is read first: link them there.
link_wine_fonts() {
  local fonts="$WINEPREFIX/drive_c/windows/Fonts" font
  [[ -d /usr/share/wine/fonts && -d $fonts && ! -e $fonts/marlett.ttf ]] || return 0
  for font in /usr/share/wine/fonts/*; do
    [[ -e $fonts/$(basename "$font") ]] || ln -s "$font" "$fonts/"
  done
}

wineserver_bin() {
  if [[ -x /usr/lib/wine/wineserver64 && $WINE_TEST_ARCH == x86_64 ]]; then
    echo /usr/lib/wine/wineserver64
  else
    echo /usr/lib/wine/wineserver
  fi
}
