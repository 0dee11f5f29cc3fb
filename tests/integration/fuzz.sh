#!/usr/bin/env bash
# Short libFuzzer runs, one per target, each on its seed corpus
# (tests/fuzz/corpus/TARGET, plus the mail fixtures for the MIME walk), in a
# clang build folder of its own that builds only the fuzz targets.
# Usage: fuzz.sh BUILD_DIR SOURCE_DIR  (BUILD_DIR is not used: build/fuzz is)
# VELTO_DUREE_FUZZ: seconds per target (25).
set -euo pipefail
SRC=$(realpath "$2")
B="$SRC/build/fuzz"
cibles=(reponses_imap elements_fetch messages_mime json trames_hote multistatus journal_hors_connexion)
lanceur=()
if command -v ccache >/dev/null; then lanceur=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
# -O1 with line tables, as the sanitizer build: reports keep their file and line.
cmake -S "$SRC" -B "$B" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 -DVELTO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  "${lanceur[@]}" >"$B.log" 2>&1 || { cat "$B.log"; exit 1; }
ninja -C "$B" "${cibles[@]/#/fuzz_}" >>"$B.log" 2>&1 || { tail -50 "$B.log"; exit 1; }
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
rc=0
for cible in "${cibles[@]}"; do
  echo "== $cible"
  mkdir "$T/$cible"
  cp "$SRC/tests/fuzz/corpus/$cible"/* "$T/$cible/"
  [ "$cible" = messages_mime ] && cp "$SRC"/tests/fixtures/courrier/*.eml "$T/$cible/"
  ASAN_OPTIONS=detect_leaks=1 "$B/tests/fuzz/fuzz_$cible" -max_total_time="${VELTO_DUREE_FUZZ:-25}" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$B/$cible-" "$T/$cible" >"$T/$cible.log" 2>&1 || { tail -80 "$T/$cible.log"; rc=1; continue; }
  tail -2 "$T/$cible.log"
done
exit $rc
