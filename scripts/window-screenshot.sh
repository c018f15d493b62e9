#!/usr/bin/env bash
# Takes a screenshot of the display once the program's window is up and painted:
#   window-screenshot.sh PID OUTPUT.png [--crop]
# waits (up to a minute) for a window named like the program's caption, then until its client area is
# no longer the black of an X window that has not painted yet, which takes seconds when 32-bit Wine runs
# emulated or starts cold. --crop cuts the shot to the window. Fails when the program ends first.
set -euo pipefail
program=${1:?usage: window-screenshot.sh PID OUTPUT.png [--crop]}
output=${2:?usage: window-screenshot.sh PID OUTPUT.png [--crop]}
crop=${3:-}

window=""
for _ in $(seq 600); do
  window=$(xwininfo -root -tree 2>/dev/null | grep "Quorlen" | head -n 1 || true)
  [[ -n $window ]] && break
  kill -0 "$program" 2>/dev/null || { echo "the program ended before its window showed" >&2; exit 1; }
  sleep 0.1
done
[[ -n $window ]] || { echo "the window did not show" >&2; exit 1; }
id=$(awk '{print $1}' <<<"$window")
geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "+" y}')

# The window's face is light grey and white; unpainted it is black but for its caption.
for _ in $(seq 120); do
  brightness=$(import -window root -crop "$geometry" +repage -colorspace Gray -format '%[fx:int(100*mean)]' info:)
  ((brightness > 50)) && break
  sleep 0.5
done
sleep 0.5  # the last controls finish painting
if [[ $crop == --crop ]]; then
  import -window root -crop "$geometry" +repage "$output"
else
  import -window root "$output"
fi
echo "$geometry"
