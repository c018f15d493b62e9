#!/usr/bin/env bash
# Builds the port-accuracy benchmark's pairs from Debian's source of Lua 5.4 and of SQLite
# (scripts/fetch-bench-sources.sh): a DLL as the source is, and the vendor's next build of it, with each
# mingw-w64 compiler (i686: PE32, x86_64: PE32+). The next build brings the edits a vendor's next release
# does, applied to a copy in the build tree: a function added in the middle of a file, a constant changed,
# one function's body changed, another optimisation level for one file, and a data table grown. The link
# map and the objects' symbol tables give every function's place in both builds
# (scripts/link-map-functions.py): that is the truth the benchmark measures against.
# Writes build/bench-pairs/<code>-<arch>/{original,new}.dll and their .functions.
set -euo pipefail
project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$project_root/build/deps"
pairs="$project_root/build/bench-pairs"
for needed in lua5.4/src/lapi.c sqlite3/sqlite3.c; do
  [[ -f $deps/$needed ]] || { echo "error: no $needed in build/deps; run scripts/fetch-bench-sources.sh" >&2; exit 1; }
done

# Every edit must take, or the pair would measure nothing new.
expect() { # file pattern
  grep -q -- "$2" "$1" || { echo "error: an edit of the next build did not apply to $1" >&2; exit 1; }
}

lua_library=(lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring
             ltable ltm lundump lvm lzio lauxlib lbaselib lcorolib ldblib liolib lmathlib loadlib loslib
             lstrlib ltablib lutf8lib linit)

edit_lua() { # folder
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
  expect "$src/lapi.c" lua_absindexchecked
  # A constant changed: the traceback shows more levels.
  sed -i 's/^#define LEVELS1\t10\t/#define LEVELS1\t12\t/' "$src/lauxlib.c"
  expect "$src/lauxlib.c" $'^#define LEVELS1\t12'
  # One function's body changed: table.insert checks its value argument.
  sed -i '/case 2: {  \/\* called with only 2 arguments \*\//a\
      luaL_checkany(L, 2);' "$src/ltablib.c"
  expect "$src/ltablib.c" 'luaL_checkany(L, 2);'
  # A data table grown: one more base function.
  sed -i '/^  {"rawequal", luaB_rawequal},$/a\
  {"rawsame", luaB_rawequal},' "$src/lbaselib.c"
  expect "$src/lbaselib.c" rawsame
}

build_lua() { # compiler folder dll optimisation-of-lparser
  local cc=$1 src=$2 dll=$3 lparser_level=$4 objects=() name
  for name in "${lua_library[@]}"; do
    local level=-O2
    [[ $name == lparser ]] && level=$lparser_level
    "$cc" $level -std=gnu99 -DLUA_BUILD_AS_DLL -DLUA_COMPAT_5_3 -c "$src/$name.c" -o "$src/$name.o"
    objects+=("$src/$name.o")
  done
  link_dll "$cc" "$src" "$dll" "${objects[@]}"
}

# SQLite as a vendor ships it: the amalgamation and three of its extensions built in.
sqlite_extensions=(series uuid sha1)

edit_sqlite() { # folder
  local src=$1
  # A function added in the middle of the amalgamation.
  sed -i '/^SQLITE_API int sqlite3_complete(const char \*zSql){$/i\
SQLITE_API int sqlite3_complete_length(const char *zSql, int nMax){\
  int n = 0;\
  while( n<nMax && zSql[n] ) n++;\
  return n<nMax ? sqlite3_complete(zSql) : 0;\
}\
' "$src/sqlite3.c"
  expect "$src/sqlite3.c" sqlite3_complete_length
  # A constant changed: a larger default page cache.
  sed -i 's/^# define SQLITE_DEFAULT_CACHE_SIZE  -2000$/# define SQLITE_DEFAULT_CACHE_SIZE  -4000/' "$src/sqlite3.c"
  expect "$src/sqlite3.c" '^# define SQLITE_DEFAULT_CACHE_SIZE  -4000$'
  # One function's body changed: the busy timeout is capped at an hour.
  sed -i '/^SQLITE_API int sqlite3_busy_timeout(sqlite3 \*db, int ms){$/a\
  if( ms>3600000 ) ms = 3600000;' "$src/sqlite3.c"
  expect "$src/sqlite3.c" 'if( ms>3600000 ) ms = 3600000;'
  # A data table grown: one more compile option reported.
  sed -i '/^static const char \* const sqlite3azCompileOpt\[\] = {$/a\
  "VENDOR_BUILD=2",' "$src/sqlite3.c"
  expect "$src/sqlite3.c" '"VENDOR_BUILD=2",'
}

build_sqlite() { # compiler folder dll optimisation-of-series
  local cc=$1 src=$2 dll=$3 series_level=$4 name
  local objects=("$src/sqlite3.o")
  "$cc" -O2 -DSQLITE_THREADSAFE=1 -c "$src/sqlite3.c" -o "$src/sqlite3.o"
  for name in "${sqlite_extensions[@]}"; do
    local level=-O2
    [[ $name == series ]] && level=$series_level
    "$cc" $level -DSQLITE_CORE -I"$src" -c "$src/$name.c" -o "$src/$name.o"
    objects+=("$src/$name.o")
  done
  link_dll "$cc" "$src" "$dll" "${objects[@]}"
}

link_dll() { # compiler folder dll objects...
  local cc=$1 src=$2 dll=$3
  # One image base for both builds, as a vendor's DLL keeps it (the linker's own would follow the path).
  "$cc" -shared -s -static-libgcc -Wl,--disable-auto-image-base -o "$dll" "${@:4}" "-Wl,-Map=$src/link.map"
  python3 "$project_root/scripts/link-map-functions.py" "${cc%gcc}objdump" "$src/link.map" "$src" \
    >"${dll%.dll}.functions"
}

build_pair() { # code arch source-folder
  local code=$1 arch=$2 pair="$pairs/$1-$2"
  rm -rf "$pair"
  mkdir -p "$pair/work"
  cp -r "$3" "$pair/work/original"
  cp -r "$3" "$pair/work/new"
  "edit_$code" "$pair/work/new"
  # The next build also compiles one file for size.
  "build_$code" "$arch-w64-mingw32-gcc" "$pair/work/original" "$pair/original.dll" -O2 &
  local original=$!
  "build_$code" "$arch-w64-mingw32-gcc" "$pair/work/new" "$pair/new.dll" -Os &
  wait $!
  wait "$original"
  rm -rf "$pair/work"
  echo "built $pair: $(stat -c %s "$pair/original.dll") → $(stat -c %s "$pair/new.dll") bytes"
}

# Both compilers at once: four compilations at a time.
builders=()
for arch in i686 x86_64; do
  (build_pair lua "$arch" "$deps/lua5.4/src" && build_pair sqlite "$arch" "$deps/sqlite3") &
  builders+=($!)
done
for builder in "${builders[@]}"; do wait "$builder"; done
