#!/usr/bin/env bash
# Runs the refresh benchmark against the test Dovecot: a folder of 5,000
# messages refreshed first and then unchanged, a 200-message page from the copy
# and from the server, and a two-word search of 10,000 cached headers.
# Usage: bash tests/environnement/espace.sh bash benchmarks/rafraichir.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(cd "$(dirname "$0")/.." && pwd)
D="$VELTO_ESPACE/dovecot"
bash "$SRC/tests/environnement/dovecot.sh" demarrer "$BUILD"
trap 'bash "$SRC/tests/environnement/dovecot.sh" arreter || true' EXIT
source "$SRC/benchmarks/semis_mots.sh"
semer Banc 5000
semer Recherche 10000
"$BUILD/benchmarks/velto_banc_rafraichir" alice@courriel.test secret-alice Banc Recherche "$D/rawlog" "projet budget"
