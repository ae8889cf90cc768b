#!/usr/bin/env bash
# Shared set-up of run.sh and test.sh: installs the Debian packages that are missing, then
# configures (once) and builds the release tree. Safe to run again: only what changed is built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUIL_BUILD_DIR:-$root/build/release}

install_missing_packages() {
  local wanted missing=()
  mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$root/scripts/packages.txt")
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "quil: installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  # QUIL_WERROR=ON in the environment (as CI sets it) makes warnings errors.
  local options=()
  if [ -n "${QUIL_WERROR:-}" ]; then options+=(-DQUIL_WERROR="$QUIL_WERROR"); fi
  if [ ! -f "$build_dir/build.ninja" ]; then
    local launcher=()
    # A compiler cache, when the machine has one, makes rebuilds of other checkouts cheap.
    if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "${options[@]}"
  elif [ ${#options[@]} -gt 0 ]; then
    cmake "$build_dir" "${options[@]}" >/dev/null
  fi
  cmake --build "$build_dir"
}

install_missing_packages
configure_and_build
