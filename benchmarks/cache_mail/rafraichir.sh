#!/usr/bin/env bash
# Runs the refresh benchmark against the test Dovecot: a folder of 5,000
# messages refreshed first and then unchanged, a 200-message page from the copy
# and from the server, and a two-word search of 10,000 cached headers.
# Usage: bash tests/environnement/espace.sh bash benchmarks/cache_mail/rafraichir.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
demarrer_dovecot
source "$SRC/benchmarks/commun/semis_mots.sh"
semer Banc 5000
semer Recherche 10000
"$BUILD/benchmarks/cache_mail/velto_banc_rafraichir" alice@courriel.test secret-alice Banc Recherche "$D/rawlog" "projet budget"
