#!/usr/bin/env bash
# Cloud uploads, downloads and openings against Apache mod_dav and the cloud
# test double, with gnome-keyring, the test CA as the system store, and a
# stand-in gio that records what it is asked to open.
# Usage: cloud_transferts.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
trap 'bash "$ENV/faux_nuage.sh" arreter; bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
bash "$ENV/apache_dav.sh" demarrer "$BUILD"

BIN="$VELTO_ESPACE/bin-cloud"
mkdir -p "$BIN"
cat > "$BIN/gio" <<'GIO'
#!/bin/sh
printf '%s\n' "$*" >> "$VELTO_ESPACE/gio.log"
GIO
chmod +x "$BIN/gio"
export PATH="$BIN:$PATH" SSL_CERT_FILE="$BUILD/essais/ca.pem" VELTO_SOURCES="$SRC"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "CloudApache.*:CloudNuage.*:CloudModificationApache.*:CloudModificationNuage.*:CloudSynchroNuage.*"' \
  "$TESTS"
