#!/usr/bin/env bash
# Installs what is missing, builds, makes the data directory and plays the demo. Without a
# display it says so and renders the show headless to a video with its music instead.
#   ./run.sh        hardware vertex processing (quil)
#   ./run.sh --sw   software vertex processing (quil-sw)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
build_dir=${QUIL_BUILD_DIR:-$root/build/release}

program=quil
capture_flags=()
if [ "${1:-}" = "--sw" ]; then
  program=quil-sw
  capture_flags=(--sw)
fi

cd "$build_dir"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "./$program"
fi

out="$root/out/quil.mp4"
echo "quil: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): rendering the show headless"
echo "quil: encoding the whole show with its music to $out"
mkdir -p "$root/out"
./quil-capture "${capture_flags[@]}" --video "$out"
echo "quil: the video is $out"
