#!/usr/bin/env bash
# Builds the framing fuzzer with clang's libFuzzer and runs it briefly on a copy of the seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-20}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I "$root/src" \
  "$root/fuzz/FramingFuzzer.cpp" "$root/src/lobby/Framing.cpp" "$root/src/lobby/LineAssembler.cpp" -o "$out/framing_fuzzer"
rm -rf "$out/corpus" && cp -r "$root/fuzz/corpus" "$out/corpus"
"$out/framing_fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$out/corpus" 2>&1 | tail -n 5
