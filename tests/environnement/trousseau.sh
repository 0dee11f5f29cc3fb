#!/usr/bin/env bash
# Sourced inside the test environment: gives this shell a private HOME and XDG
# folders and an unlocked gnome-keyring (secrets component) on the session bus.
# Returns once the daemon started here owns org.freedesktop.secrets, or fails
# within 20 s saying why.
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
# The daemon claims its bus name a moment after it forks: a client call made
# before then would be answered by no keyring, or by one the bus started. The
# owner is ours when it runs with this HOME.
velto_proprietaire_trousseau() {
  local pid
  pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
  [ -n "$pid" ] && tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME"
}
velto_fin_trousseau=$((SECONDS + 20))
until velto_proprietaire_trousseau; do
  if [ $SECONDS -ge $velto_fin_trousseau ]; then
    echo "trousseau.sh : le gnome-keyring démarré ici ne tient pas org.freedesktop.secrets après 20 s" >&2
    return 1 2>/dev/null || exit 1
  fi
  sleep 0.05
done
unset -f velto_proprietaire_trousseau; unset velto_fin_trousseau
