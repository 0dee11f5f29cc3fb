#!/usr/bin/env bash
# The cloud test double's own behaviours, checked with a small Python client,
# so that the vault, offline-folder and cloud-file tests can rely on them.
# Usage: faux_nuage.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
trap 'bash "$ENV/faux_nuage.sh" arreter' EXIT
bash "$ENV/faux_nuage.sh" demarrer "$BUILD"
VELTO_ENVIRONNEMENT="$ENV" VELTO_CA="$BUILD/essais/ca.pem" python3 "$SRC/tests/integration/faux_nuage_essais.py"
