#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the test build and the
# sanitizer build, and runs every test inside the private test environment.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash scripts/installer-dependances.sh
bash scripts/construire.sh build/essais -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_ESSAIS=ON
bash scripts/construire.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVELTO_ESSAIS=ON -DVELTO_SANITIZERS=ON
rc=0
bash tests/environnement/espace.sh ctest --test-dir build/essais --output-on-failure -j4 || rc=1
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash tests/environnement/espace.sh ctest --test-dir build/asan --output-on-failure -j4 -L unitaire || rc=1
exit $rc
