#!/usr/bin/env bash
# Pairing and joining against the cloud double and gnome-keyring: the offering
# device's commands and the joins from a sheet in one bus session; then two
# devices, each a bus session with its own keyring and data folder, A's
# process offering codes while B's joins with them.
# Usage: coffre_appairage.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
export VELTO_SOURCES="$SRC"
trap 'bash "$ENV/faux_nuage.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"

T=$(mktemp -d "$VELTO_ESPACE/coffre-appairage.XXXXXX")
mkdir -p "$T/A" "$T/B" "$T/echange"
# The desktop's opener replaced by one that records what it was asked to open.
export PATH="$ENV/faux_gio:$PATH" VELTO_JOURNAL_GIO="$T/gio.log"

echo "== one device"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreAppairage.*:CoffreRejoindreFeuille.*"' "$TESTS"

echo "== two devices pairing"
export VELTO_ECHANGE="$T/echange"
VELTO_MAISON="$T/A" dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreAppairageDeuxAppareils.AOffre"' \
  "$TESTS" > "$T/a.log" 2>&1 &
a=$!
# B starts once A has emptied the double and offered its first code.
for _ in $(seq 1 600); do [ -e "$T/echange/code1" ] || ! kill -0 "$a" 2>/dev/null && break; sleep 0.05; done
VELTO_MAISON="$T/B" dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_NUAGE=1 \
    bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CoffreAppairageDeuxAppareils.BRejoint"' \
  "$TESTS" || { touch "$T/echange/fin" "$T/echange/rejoint1" "$T/echange/rejoint2" "$T/echange/expire3" \
                      "$T/echange/refuse4"; wait "$a" || true; cat "$T/a.log"; exit 1; }
statut=0
wait "$a" || statut=$?
cat "$T/a.log"
[ "$statut" = 0 ]
echo "== ok"
