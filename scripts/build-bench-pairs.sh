#!/usr/bin/env bash
# Builds the port-accuracy benchmark's pairs from Debian's Lua 5.4 source (scripts/fetch-bench-sources.sh):
# a DLL as the source is, and the vendor's next build of it, with each mingw-w64 compiler (i686: PE32,
# x86_64: PE32+). The next build brings the edits a vendor's next release does, applied to a copy in the
# build tree: a function added in the middle of a file, a constant changed, one function's body changed,
# another optimisation level for one file, and a data table grown. The link map and the objects' symbol
# tables give every function's place in both builds (scripts/link-map-functions.py): that is the truth
# the benchmark measures against.
# Writes build/bench-pairs/lua-<arch>/{original,new}.dll and their .functions.
set -euo pipefail
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_dir="$project_root/build/deps/lua5.4/src"
pairs="$project_root/build/bench-pairs"
[[ -f $source_dir/lapi.c ]] || { echo "error: no Lua source in build/deps; run scripts/fetch-bench-sources.sh" >&2; exit 1; }

library=(lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable
         ltm lundump lvm lzio lauxlib lbaselib lcorolib ldblib liolib lmathlib loadlib loslib lstrlib ltablib
         lutf8lib linit)

# The next build's edits; each must take, or the pair would measure nothing new.
edit_next_build() { # folder
  local src=$1
  # A function added in the middle of lapi.c: everything after it in the file moves.
  sed -i '/^LUA_API int lua_gettop (lua_State \*L) {/i\
LUA_API int lua_absindexchecked (lua_State *L, int idx) {\
  int absolute = lua_absindex(L, idx);\
  if (absolute <= 0 || absolute > lua_gettop(L) + 1)\
    return 0;\
  return absolute;\
}\
\
' "$src/lapi.c"
  # A constant changed: the traceback shows more levels.
  sed -i 's/^#define LEVELS1\t10\t/#define LEVELS1\t12\t/' "$src/lauxlib.c"
  # One function's body changed: table.insert checks its value argument.
  sed -i '/case 2: {  \/\* called with only 2 arguments \*\//a\
      luaL_checkany(L, 2);' "$src/ltablib.c"
  # A data table grown: one more base function.
  sed -i '/^  {"rawequal", luaB_rawequal},$/a\
  {"rawsame", luaB_rawequal},' "$src/lbaselib.c"
  grep -q lua_absindexchecked "$src/lapi.c" && grep -q $'^#define LEVELS1\t12' "$src/lauxlib.c" &&
    grep -q 'luaL_checkany(L, 2);' "$src/ltablib.c" && grep -q rawsame "$src/lbaselib.c" ||
    { echo "error: an edit of the next build did not apply" >&2; exit 1; }
}

build_dll() { # compiler folder dll optimisation-of-lparser
  local cc=$1 src=$2 dll=$3 lparser_level=$4 objects=() name
  for name in "${library[@]}"; do
    local level=-O2
    [[ $name == lparser ]] && level=$lparser_level
    "$cc" $level -std=gnu99 -DLUA_BUILD_AS_DLL -DLUA_COMPAT_5_3 -c "$src/$name.c" \
      -o "$src/$name.o"
    objects+=("$src/$name.o")
  done
  # One image base for both builds, as a vendor's DLL keeps it (the linker's own would follow the path).
  "$cc" -shared -s -static-libgcc -Wl,--disable-auto-image-base -o "$dll" "${objects[@]}" \
    "-Wl,-Map=$src/link.map"
  python3 "$project_root/scripts/link-map-functions.py" "${cc%gcc}objdump" "$src/link.map" "$src" \
    >"${dll%.dll}.functions"
}

for arch in i686 x86_64; do
  pair="$pairs/lua-$arch"
  rm -rf "$pair"
  mkdir -p "$pair/work"
  cp -r "$source_dir" "$pair/work/original"
  cp -r "$source_dir" "$pair/work/new"
  edit_next_build "$pair/work/new"
  # The next build also compiles the parser for size.
  build_dll "$arch-w64-mingw32-gcc" "$pair/work/original" "$pair/original.dll" -O2 &
  build_dll "$arch-w64-mingw32-gcc" "$pair/work/new" "$pair/new.dll" -Os &
  wait %1 && wait %2
  rm -rf "$pair/work"
  echo "built $pair: $(stat -c %s "$pair/original.dll") → $(stat -c %s "$pair/new.dll") bytes"
done
