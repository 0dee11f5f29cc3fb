#!/usr/bin/env bash
# Start failures before the window exists, each with its own message: the
# configuration thread that cannot start, and no display to open. Neither is
# reported as a failed build of the application.
set -euo pipefail
B=$(cd "$1" && pwd)
T=$(mktemp -d /tmp/velto-demarrage.XXXXXX)
trap 'rm -rf "$T"' EXIT
export HOME=$T XDG_DATA_HOME=$T/donnees XDG_CONFIG_HOME=$T/config XDG_CACHE_HOME=$T/cache NO_AT_BRIDGE=1
echec() { echo "ÉCHEC : $*" >&2; exit 1; }

# A pthread_create that refuses exactly the 8 MiB stack of the configuration thread.
cat > "$T/refus.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* d) {
  size_t taille = 0;
  if (a && pthread_attr_getstacksize(a, &taille) == 0 && taille == (size_t)8 << 20) return EAGAIN;
  int (*vrai)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) =
      (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
  return vrai(t, a, f, d);
}
C
cc -shared -fPIC -o "$T/refus.so" "$T/refus.c" -ldl
# A sanitized build links libasan, which must come first among the preloaded libraries.
asan=$(ldd "$B/veltosuite" | awk '/libasan/ {print $3}')

# case | environment | exact standard error (empty: any text not naming a failed build)
while IFS='|' read -r cas env attendu; do
  set +e
  env $env timeout 60 "$B/veltosuite" >"$T/sortie" 2>"$T/erreurs"
  statut=$?
  set -e
  [ "$statut" -ne 0 ] && [ "$statut" -ne 124 ] || echec "$cas : statut $statut"
  [ ! -s "$T/sortie" ] || echec "$cas : sortie standard non vide"
  if [ -n "$attendu" ]; then
    [ "$(cat "$T/erreurs")" = "$attendu" ] || echec "$cas : « $(cat "$T/erreurs") »"
  else
    [ -s "$T/erreurs" ] || echec "$cas : aucun message"
  fi
  ! grep -q "échec du démarrage" "$T/erreurs" || echec "$cas : présenté comme un échec de construction"
done <<LISTE
fil de configuration refusé|LD_PRELOAD=${asan:+$asan:}$T/refus.so|unable to create thread with 8MiB stack
pas d’affichage|DISPLAY= WAYLAND_DISPLAY=|
LISTE
echo "shell_demarrage : tout est bon"
