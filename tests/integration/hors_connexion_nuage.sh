#!/usr/bin/env bash
# The offline folders end to end: the account in gnome-keyring, the cloud
# double on cloud.nuage.test, Apache mod_dav on 8443 with a small tree, the
# HTTPS echo server on api.velto.test:9443 (the target of a redirect that must
# not be followed) and a 64 MiB tmpfs as ~/VeltoSuite for the free-space figure.
# Usage: hors_connexion_nuage.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
source "$ENV/attente.sh"
D=$(mktemp -d "$VELTO_ESPACE/hors-connexion.XXXXXX")
pid_echo=
arreter() {
  [ -n "$pid_echo" ] && kill "$pid_echo" 2>/dev/null || true
  bash "$ENV/faux_nuage.sh" arreter
  bash "$ENV/apache_dav.sh" arreter
}
trap arreter EXIT
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
bash "$ENV/certificat.sh" "$BUILD" "$D/echo" api.velto.test velto.test
/usr/bin/python3 "$ENV/serveur_https.py" "$D/echo.pem" "$D/echo.key" 9443 2>"$D/echo.log" &
pid_echo=$!
jusqua port_ouvert 9443 || true

A="$VELTO_ESPACE/apache/donnees/alice/Apache"
mkdir -p "$A/Été 2024/sous" "$A/.cache"
printf 'un' > "$A/a.txt"
printf 'cinq!' > "$A/Été 2024/sous/b c.txt"
printf 'x' > "$A/Été 2024/c.txt"
printf 'caché' > "$A/.cache/d"
chown -R nobody:nogroup "$VELTO_ESPACE/apache/donnees"

export VELTO_CA="$BUILD/essais/ca.pem" VELTO_SOURCES="$SRC"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  mkdir -p "$HOME/VeltoSuite" && mount -t tmpfs -o size=64m tmpfs "$HOME/VeltoSuite"
  trap "umount \"\$HOME/VeltoSuite\"" EXIT
  VELTO_TROUSSEAU=gnome VELTO_TMPFS=1 VELTO_HORS_CONNEXION_PAIRS=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "HorsConnexionNuage.*"' \
  "$TESTS"
echo "== ok"
