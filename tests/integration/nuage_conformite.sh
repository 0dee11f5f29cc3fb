#!/usr/bin/env bash
# One generic WebDAV sequence against Apache mod_dav and against the cloud
# double; fails when a status or a listing's shape differs between them.
# Usage: nuage_conformite.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
trap 'bash "$ENV/faux_nuage.sh" arreter; bash "$ENV/apache_dav.sh" arreter' EXIT
bash "$ENV/apache_dav.sh" demarrer "$BUILD"
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
VELTO_ENVIRONNEMENT="$ENV" VELTO_CA="$BUILD/essais/ca.pem" python3 "$SRC/tests/integration/nuage_conformite.py"
