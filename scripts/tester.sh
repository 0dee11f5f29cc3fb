#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds one test build with
# AddressSanitizer and UndefinedBehaviorSanitizer (optimised, with debug info),
# and runs every test in it (unit, window and integration) inside the private
# test environment. The fuzz script builds its own small clang folder.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash scripts/installer-dependances.sh
lanceur=()
if command -v ccache >/dev/null; then lanceur=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
bash scripts/construire.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_ESSAIS=ON -DVELTO_SANITIZERS=ON \
  "${lanceur[@]}"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash tests/environnement/espace.sh ctest --test-dir build/asan --output-on-failure -j4
