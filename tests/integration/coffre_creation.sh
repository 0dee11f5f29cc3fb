#!/usr/bin/env bash
# Creating the vault, its recovery sheet (read back by qpdf, pdftotext,
# pdftoppm and zbarimg, once under a decimal-comma locale) and the sheet
# commands against the cloud double and gnome-keyring; then two devices, each
# a bus session with its own keyring and data folder, creating at once.
# Usage: coffre_creation.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
export VELTO_SOURCES="$SRC"
for outil in qpdf pdftotext pdftoppm zbarimg localedef; do
  command -v "$outil" >/dev/null || { echo "missing $outil (scripts/paquets.d/coffre.txt)" >&2; exit 1; }
done
trap 'bash "$ENV/faux_nuage.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"

T=$(mktemp -d "$VELTO_ESPACE/coffre-creation.XXXXXX")
mkdir -p "$T/locales" "$T/A" "$T/B"
localedef -i fr_FR -f UTF-8 "$T/locales/fr_FR.UTF-8"
# The desktop's opener replaced by one that records what it was asked to open.
export PATH="$ENV/faux_gio:$PATH" VELTO_JOURNAL_GIO="$T/gio.log"

echo "== cloud double"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreCreation.*-CoffreCreation.FeuilleSousUneVirguleDecimale"' "$TESTS"

echo "== decimal-comma locale"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  LOCPATH="$1" LC_ALL=fr_FR.UTF-8 VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreCreation.FeuilleSousUneVirguleDecimale"' \
  "$TESTS" "$T/locales"

echo "== two devices creating at once"
export VELTO_MAISON_B="$T/B"
VELTO_MAISON="$T/B" dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreCreationDeuxAppareils.B1CreeEnMemeTemps"' \
  "$TESTS" > "$T/b.log" 2>&1 &
b=$!
VELTO_MAISON="$T/A" dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreCreationDeuxAppareils.A1CreePendantQueBAttend"' \
  "$TESTS" || { wait "$b" || true; cat "$T/b.log"; exit 1; }
statut=0
wait "$b" || statut=$?
cat "$T/b.log"
[ "$statut" = 0 ]
echo "== ok"
