#!/usr/bin/env bash
# A short libFuzzer run of the IMAP response parser on the seed corpus
# (tests/fuzz/corpus), in a clang build folder of its own.
# Usage: mail_fuzz.sh BUILD_DIR SOURCE_DIR  (BUILD_DIR is not used: build/fuzz is)
set -euo pipefail
SRC=$(realpath "$2")
B="$SRC/build/fuzz"
cmake -S "$SRC" -B "$B" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVELTO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$B.log" 2>&1 || { cat "$B.log"; exit 1; }
ninja -C "$B" fuzz_reponses_imap >>"$B.log" 2>&1 || { tail -50 "$B.log"; exit 1; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
cp "$SRC"/tests/fuzz/corpus/* "$T/"
"$B/tests/fuzz/fuzz_reponses_imap" -max_total_time="${VELTO_DUREE_FUZZ:-30}" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$B/" "$T" 2>&1 | tail -5
