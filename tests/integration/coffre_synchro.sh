#!/usr/bin/env bash
# The vault's status, unlocking and synchronisation against their real peers:
# the cloud double and Apache mod_dav, the keyring of gnome-keyring; then two
# devices, each a bus session with its own keyring and data folder, syncing
# through one Apache.
# Usage: coffre_synchro.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
export VELTO_SOURCES="$SRC"
trap 'bash "$ENV/faux_nuage.sh" arreter; bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
export VELTO_APACHE_DAV="$VELTO_ESPACE/apache"

echo "== cloud double and Apache"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreDouble.*:CoffreApache.*"' "$TESTS"

T=$(mktemp -d "$VELTO_ESPACE/coffre-appareils.XXXXXX")
mkdir -p "$T/A" "$T/B"
export VELTO_CLE_PARTAGEE="$T/cle"
for etape in A:A1CreeLeCoffre B:B1RejointEtAjoute A:A2VoitLEntreeDeB; do
  echo "== device ${etape%%:*}: ${etape#*:}"
  VELTO_MAISON="$T/${etape%%:*}" dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
    VELTO_TROUSSEAU=gnome bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreDeuxAppareils.$1"' \
    "$TESTS" "${etape#*:}"
done
echo "== ok"
