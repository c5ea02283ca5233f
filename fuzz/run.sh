#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer and runs each briefly on a copy of its seed
# corpus: the framing, then the deny-list matcher against the plain walk. FUZZ_SECONDS
# is the total, shared between them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-20}
each=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I "$root/src")
clang++ "${flags[@]}" "$root/fuzz/FramingFuzzer.cpp" "$root/src/framing/Framing.cpp" "$root/src/framing/LineAssembler.cpp" \
  -o "$out/framing_fuzzer"
clang++ "${flags[@]}" "$root/fuzz/DenyListFuzzer.cpp" "$root/src/access/DenyList.cpp" "$root/src/access/DenyMatcher.cpp" \
  "$root/src/framing/Framing.cpp" -o "$out/deny_list_fuzzer"

run() {
  local name=$1 corpus=$2 maxLen=$3
  rm -rf "$out/$name-corpus" && cp -r "$corpus" "$out/$name-corpus"
  echo "-- $name"
  # A failing input is written beside the build, and the report's end is shown.
  if ! "$out/${name}_fuzzer" -max_total_time="$each" -max_len="$maxLen" -print_final_stats=1 \
      -artifact_prefix="$out/$name-" "$out/$name-corpus" >"$out/$name.log" 2>&1; then
    tail -n 40 "$out/$name.log"
    return 1
  fi
  tail -n 5 "$out/$name.log"
}
run framing "$root/fuzz/corpus" 4096
# Access lines are short; longer inputs only slow the walk it is checked against.
run deny_list "$root/fuzz/corpus-deny" 512
