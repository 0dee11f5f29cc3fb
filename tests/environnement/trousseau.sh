#!/usr/bin/env bash
# Sourced inside the test environment: gives this shell a private HOME and XDG
# folders and an unlocked gnome-keyring (secrets component) on the session bus.
# Usage: source trousseau.sh (VELTO_MAISON: a HOME to use again, keyring included)
export HOME="${VELTO_MAISON:-$(mktemp -d "${VELTO_ESPACE:-/tmp}/maison.XXXXXX")}"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
# A daemon left by an earlier script on the same bus would answer with its own
# items: this one replaces it.
eval "$(printf 'essai' | gnome-keyring-daemon --replace --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL
