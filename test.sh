#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
build_dir=${QUIL_BUILD_DIR:-$root/build/release}
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "$@"
