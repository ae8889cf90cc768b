#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang in their own build directory and runs each in turn,
# at low priority and one at a time, from seed corpora made of the generated data directory.
#
#   scripts/fuzz.sh [--time SECONDS | --runs N] [--data DIR] [TARGET...]
#
# TARGET is ebr, bmp, texture, hlsl, sm1_asm, sm1_tokens or mp3 (default: all). --time is the
# time per target (default 60), --runs a number of executions per target instead. --data names
# a generated data directory for the seeds (default build/release/data; made in the fuzz build
# when missing). Work lands in $QUIL_FUZZ_BUILD_DIR (default build/fuzz): corpus/TARGET grows
# as the fuzzer finds new paths, crashes are written to artifacts/TARGET/, logs to logs/. The
# last line of each log gives the executions and the instrumented edges ("cov") and features
# ("ft") reached. A crash stops that target; the script goes on and exits 1 at the end.
# The fuzzers run at nice $QUIL_FUZZ_NICE (default 10), the build at nice 10.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIL_FUZZ_BUILD_DIR:-$root/build/fuzz}
all_targets=(ebr bmp texture hlsl sm1_asm sm1_tokens mp3)
limit=(-max_total_time=60)
data=$root/build/release/data
targets=()
while (($#)); do
  case $1 in
    --time) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --data) data=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *)
      if [[ ! " ${all_targets[*]} " == *" $1 "* ]]; then
        echo "fuzz.sh: unknown target $1 (one of: ${all_targets[*]})" >&2
        exit 2
      fi
      targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (libFuzzer)" >&2; exit 2; }
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [[ ! -f $build/CMakeCache.txt ]]; then
  # Optimised, with assertions kept: a contract broken by data is a finding too.
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DQUIL_BUILD_TESTS=OFF -DQUIL_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
fi
fuzzers=()
for target in "${targets[@]}"; do fuzzers+=("quil_${target}_fuzz"); done
# The data directory and the shader tool of the release build serve when they are there.
extra=()
if [[ ! -f $data/music.mp3 ]]; then
  data=$build/data
  extra+=(quil_data)
fi
shaderc=$(dirname "$data")/quil-shaderc
if [[ ! -x $shaderc ]]; then
  shaderc=$build/quil-shaderc
  extra+=(quil-shaderc)
fi
nice -n 10 cmake --build "$build" --target "${fuzzers[@]}" "${extra[@]}"

# Seeds: the data files of each kind; shaders also as the token streams they assemble or
# compile to; the music cut to its first frames (the whole file makes every run slow).
seed_files() {
  local target=$1 out=$2
  mkdir -p "$out"
  case $target in
    ebr) cp "$data"/*.ebr "$out"/ ;;
    bmp) cp "$data"/*.bmp "$out"/ ;;
    texture) cp "$data"/*.bmp "$data"/*.png "$data"/*.jpg "$out"/ ;;
    hlsl) for f in "$data"/*.txt; do grep -q '^ *[vp]s\.1\.' "$f" || cp "$f" "$out"/; done ;;
    sm1_asm) for f in "$data"/*.txt; do grep -q '^ *[vp]s\.1\.' "$f" && cp "$f" "$out"/; done; true ;;
    sm1_tokens)
      for f in "$data"/*.txt; do
        local name
        name=$(basename "$f" .txt)
        if grep -q '^ *[vp]s\.1\.' "$f"; then
          "$shaderc" assemble "$f" -o "$out/$name.tokens" >/dev/null || true
        else
          "$shaderc" compile "$f" -o "$out/$name.tokens" >/dev/null || true
        fi
      done ;;
    mp3)
      for bytes in 1024 4096 16384; do head -c "$bytes" "$data/music.mp3" >"$out/music-$bytes.mp3"; done ;;
  esac
  cp "$root"/fuzz/seeds/"$target"/* "$out"/ 2>/dev/null || true
}

status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  seeds=$build/seeds/$target
  rm -rf "$seeds"
  seed_files "$target" "$seeds"
  mkdir -p "$corpus" "$build/artifacts/$target" "$build/logs"
  options=("${limit[@]}" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/")
  case $target in
    hlsl) options+=(-dict="$root/fuzz/hlsl.dict" -max_len=8192) ;;
    sm1_asm) options+=(-dict="$root/fuzz/sm1_asm.dict" -max_len=8192) ;;
    texture|mp3) options+=(-max_len=65536 -rss_limit_mb=2048) ;;
    *) options+=(-max_len=16384) ;;
  esac
  log=$build/logs/$target.log
  echo "== quil_${target}_fuzz ${options[*]}"
  start=$(date +%s)
  if ! nice -n "${QUIL_FUZZ_NICE:-10}" "$build/fuzz/quil_${target}_fuzz" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
    status=1
    echo "   FAILED: see $log and $build/artifacts/$target/"
  fi
  end=$(date +%s)
  counters=$(sed -nE 's/.*\(([0-9]+) inline 8-bit counters\).*/\1/p' "$log" | head -1)
  summary=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(grep -E 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  echo "   $summary"
  echo "   ${counters:-?} instrumented edges; executions ${execs:-?} in $((end - start)) s;" \
       "corpus $(find "$corpus" -type f | wc -l) files"
done
exit $status
