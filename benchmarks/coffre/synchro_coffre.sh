#!/usr/bin/env bash
# The vault's status, synchronisation and code check beside their baselines,
# in one run (velto_banc_synchro):
# - coffre_etat on a ready vault of 5,000 entries (the cloud double must see no
#   request during the polls) beside opening the same file plus one keyring
#   read: within 1.5 times;
# - against Apache, each side warm on one kept connection (medians of 3): a
#   synchronisation with nothing changed since the last one (the cloud copy
#   fetched whole, GET 200, and the local file written back) beside curl
#   fetching the whole file (GET 200), within 1.2 times; one with one changed
#   entry (GET 200, conditional PUT) beside curl's GET and conditional PUT of
#   the same bytes, within 1.5 times.
#   What each side did, read from Apache's log and curl's figures, is printed;
# - the same one-changed-entry synchronisation and curl's GET and PUT at 1,000
#   and 10,000 entries, each size in a process of its own from an empty cloud
#   folder: time and peak memory of each side, the ratio, and the 10k/1k
#   growth of ours within 11 times;
# - one PBKDF2 check of 600000 rounds beside python's hashlib (OpenSSL's
#   PBKDF2) with the same salt and rounds, each timed around the derivation
#   alone (medians of 3): within 1.1 times, and well inside the vault lock's 3 s.
# Usage: bash benchmarks/coffre/synchro_coffre.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../../tests/environnement/debut_script.sh" "$@"
export VELTO_SOURCES="$SRC" VELTO_BUILD="$BUILD"
trap 'bash "$ENV/faux_nuage.sh" arreter; bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD" >/dev/null
bash "$ENV/apache_dav.sh" demarrer "$BUILD" >/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$BUILD/essais/ca.pem" > "$VELTO_ESPACE/racines.pem"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
python3 "$VELTO_SOURCES/benchmarks/coffre/synchro_coffre.py" "$VELTO_BUILD/benchmarks/coffre/velto_banc_synchro" \
  "$VELTO_ESPACE/apache/donnees/alice/.veltosuite/coffre.bin" "$VELTO_ESPACE/racines.pem" \
  "$VELTO_ESPACE/apache/acces.log"'
