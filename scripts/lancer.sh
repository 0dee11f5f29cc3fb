#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
cd "$racine"
bash scripts/installer-dependances.sh
bash scripts/construire.sh build/application -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/application/veltosuite "$@"
