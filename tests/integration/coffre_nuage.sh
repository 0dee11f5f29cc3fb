#!/usr/bin/env bash
# The vault's cloud folder against its real peers: the cloud double and
# Apache mod_dav, with the account password in gnome-keyring.
# Usage: coffre_nuage.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
export VELTO_SOURCES="$SRC"
trap 'bash "$ENV/faux_nuage.sh" arreter; bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 VELTO_APACHE_DAV="$VELTO_ESPACE/apache" \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "NuageDouble*:NuageApache*"' \
  "$TESTS"
echo "== ok"
