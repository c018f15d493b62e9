#!/usr/bin/env bash
# The core's rooms and their order: a file includes its own room, the files at the top of src/core (what
# every room shares) and the rooms before its own, never one after it. backup/ and tune/ stand beside the
# order: they take from the shared files alone, and no other room takes from them.
#   room-order.sh SRC_CORE           checks every #include "core/..." line under SRC_CORE
#   room-order.sh --self-test DIR    shows in DIR that the check catches what it must
set -euo pipefail

order=(pe code compare patch port)
beside=(backup tune)

rank_of() {  # the room's place in the order; 0 for the shared top, -1 beside the order, -2 for no room
  local room=$1 i
  [[ $room == shared ]] && { echo 0; return; }
  for i in "${!order[@]}"; do [[ ${order[$i]} == "$room" ]] && { echo $((i + 1)); return; }; done
  for i in "${beside[@]}"; do [[ $i == "$room" ]] && { echo -1; return; }; done
  echo -2
}

room_of() {  # "pe/PeLocator.h" is in pe, "Errors.h" at the top
  [[ $1 == */* ]] && echo "${1%%/*}" || echo shared
}

check() {
  local core=${1%/} faults=0 file line included from to from_rank to_rank
  [[ -d $core ]] || { echo "no folder $core" >&2; return 2; }
  while IFS= read -r file; do
    from=$(room_of "${file#"$core"/}")
    from_rank=$(rank_of "$from")
    if ((from_rank == -2)); then
      echo "${file#"$core"/}: room $from has no place in the order (tests/core/room-order.sh)"
      faults=$((faults + 1))
      continue
    fi
    while IFS= read -r line; do
      included=$(sed -E 's/^[^"<]*["<]core\/([^">]*)[">].*/\1/' <<<"${line#*:}")
      to=$(room_of "$included")
      to_rank=$(rank_of "$to")
      [[ $to == "$from" || $to == shared ]] && continue
      if ((to_rank == -2 || to_rank == -1 || from_rank == -1 || to_rank > from_rank)); then
        echo "${file#"$core"/}:${line%%:*}: $from includes core/$included, of $to"
        faults=$((faults + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]core/' "$file" || true)
  done < <(find "$core" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.inc' \) | sort)
  local rule
  rule="shared < $(sed 's/ / < /g' <<<"${order[*]}"); $(sed 's/ / and /g' <<<"${beside[*]}") on shared alone"
  if ((faults)); then
    echo "$faults include(s) against the order: $rule"
    return 1
  fi
  echo "every include of the core keeps the order: $rule"
}

self_test() {
  local scratch=$1/src/core out
  rm -rf "$1"
  mkdir -p "$scratch"/{pe,code,port,backup,stray}
  printf '#include "core/Errors.h"\n' >"$scratch/Shared.h"
  printf '#include "core/Shared.h"\n#include <core/pe/Image.h>\n' >"$scratch/code/Decoder.h"
  printf '  #  include "core/code/Decoder.h"\n#include "core/pe/Image.h"\n' >"$scratch/port/Porter.cpp"
  printf '#include "core/Shared.h"\n' >"$scratch/pe/Image.h"
  printf '#include "core/Shared.h"\n' >"$scratch/backup/Store.h"
  check "$scratch" >/dev/null || { echo "self-test: a tree in order was refused"; return 1; }

  printf '#include "core/code/Decoder.h"\n' >>"$scratch/pe/Image.h"
  printf '#include "core/pe/Image.h"\n' >>"$scratch/backup/Store.h"
  printf '#include "core/backup/Store.h"\n' >>"$scratch/port/Porter.cpp"
  printf '#include "core/Shared.h"\n' >"$scratch/stray/Thing.h"
  if out=$(check "$scratch"); then
    echo "self-test: includes against the order were let through"
    return 1
  fi
  local expected
  for expected in "pe/Image.h:2: pe includes core/code/Decoder.h, of code" \
    "backup/Store.h:2: backup includes core/pe/Image.h, of pe" \
    "port/Porter.cpp:3: port includes core/backup/Store.h, of backup" \
    "stray/Thing.h: room stray has no place in the order" \
    "4 include(s) against the order"; do
    if ! grep -qF "$expected" <<<"$out"; then
      printf 'self-test: missing "%s" in:\n%s\n' "$expected" "$out"
      return 1
    fi
  done
  rm -rf "$1"
  echo "self-test: a tree in order passes, and each include against the order is named"
}

case ${1:-} in
  --self-test) self_test "${2:?scratch folder}" ;;
  "" | -*) echo "usage: $0 SRC_CORE | --self-test SCRATCH" >&2; exit 2 ;;
  *) check "$1" ;;
esac
