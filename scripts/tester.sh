#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds one test build with
# AddressSanitizer and UndefinedBehaviorSanitizer (optimised, with line tables),
# and runs every test in it (unit, window and integration) inside the private
# test environment. The fuzz script builds its own small clang folder.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash scripts/installer-dependances.sh
lanceur=()
if command -v ccache >/dev/null; then
  lanceur=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths under the checkout are hashed relative to the build folder, and the
  # build folder itself is not hashed: a clone in another folder finds the
  # objects of this one.
  export CCACHE_BASEDIR="$racine" CCACHE_NOHASHDIR=true
  avant=$(ccache --print-stats)
fi
debut=$SECONDS
# -O1 with line tables only: the sanitizers' reports keep their file and line,
# and the build takes about half the time of -O2 with full debug info.
bash scripts/construire.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_ESSAIS=ON -DVELTO_SANITIZERS=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  "${lanceur[@]}"
echo "construction : $((SECONDS - debut)) s"
if [ "${#lanceur[@]}" -gt 0 ]; then
  apres=$(ccache --print-stats)
  python3 - "$avant" "$apres" <<'PY'
import sys

def lire(texte):
    return {l.split("\t")[0]: int(l.split("\t")[1]) for l in texte.splitlines() if "\t" in l}

avant, apres = (lire(t) for t in sys.argv[1:3])
ecart = lambda *noms: sum(apres.get(n, 0) - avant.get(n, 0) for n in noms)
trouves = ecart("direct_cache_hit", "preprocessed_cache_hit")
manques = ecart("cache_miss")
total = trouves + manques
print(f"ccache : {trouves} objets sur {total} trouvés dans le cache"
      + (f" ({100 * trouves / total:.0f} %)" if total else ""))
PY
fi
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec bash tests/environnement/espace.sh ctest --test-dir build/asan --output-on-failure -j"$(nproc)"
