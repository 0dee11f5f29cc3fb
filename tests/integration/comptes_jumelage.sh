#!/usr/bin/env bash
# Pairing between two devices, each a bus session with its own gnome-keyring,
# and the QR code of a known text decoded back by zbarimg.
# Usage: comptes_jumelage.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
T=$(mktemp -d "${VELTO_ESPACE:-/tmp}/comptes-jumelage.XXXXXX")
export VELTO_SOURCES="$SRC" VELTO_COLIS="$T/colis.json" VELTO_TROUSSEAU=gnome

for etape in JumelagePreparer JumelageAppliquer; do
  echo "== $etape"
  dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "TrousseauComptes.$1"' "$TESTS" "$etape"
done
test -s "$VELTO_COLIS"

echo "== QR code"
VELTO_QR_SORTIE="$T/qr.svg" bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "QrSvgFichier.*"
rsvg-convert -o "$T/qr.png" "$T/qr.svg"
lu=$(zbarimg --quiet --raw -Sbinary "$T/qr.png" 2>/dev/null)
attendu="VeltoSuite é 0123 https://s.test/jumelage?x=1"
if [ "$lu" != "$attendu" ]; then
  echo "decoded [$lu], expected [$attendu]"
  exit 1
fi
echo "== ok"
