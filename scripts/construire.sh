#!/usr/bin/env bash
# Configures and builds one build folder. Usage: construire.sh FOLDER [CMAKE OPTIONS...]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
dossier="$1"; shift
cmake -S "$racine" -B "$dossier" -G Ninja "$@" >/dev/null
ninja -C "$dossier"
