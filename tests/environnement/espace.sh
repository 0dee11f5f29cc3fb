#!/usr/bin/env bash
# Runs a command inside a private network and mount namespace: only loopback,
# the test host names mapped to 127.0.0.1 by a bind-mounted hosts file, a fresh
# session bus, and an X server with a window manager. Nothing can leave the
# machine. Usage: espace.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${VELTO_DANS_ESPACE:-}" != 1 ]; then
  exec unshare --net --mount --fork env VELTO_DANS_ESPACE=1 bash "$0" "$@"
fi
ip link set lo up
mount --make-rprivate /
T=$(mktemp -d /tmp/velto-espace.XXXXXX)
chmod 0755 "$T"  # peers running as nobody must reach their folders
noms="localhost nuage.test cloud.nuage.test velto.test api.velto.test support.velto.test"
noms="$noms compte.velto.test maj.velto.test courriel.test mail.courriel.test"
noms="$noms imap.ancien.test mail.ancien.test"
# A sibling of the cloud host under its parent domain, and a host outside every service domain.
noms="$noms docs.nuage.test dehors.test"
printf '127.0.0.1 %s\n::1 localhost\n' "$noms" > "$T/hosts"
mount --bind "$T/hosts" /etc/hosts
export VELTO_ESPACE="$T"
# An X server with a window manager, for the window tests.
export DISPLAY=:91
# Its socket folder is private to this namespace and it takes no lock file in the
# shared /tmp, so that several test runs on one machine never meet.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# The server compiles its keymap to /var/lib/xkb/server-91.xkm and reads it
# back: runs side by side would overwrite each other's file, and the server
# that loses exits once its socket is already there. Each run has its own.
mkdir -p /var/lib/xkb
mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb
Xvfb :91 -nolock -screen 0 1920x1080x24 -nolisten tcp >"$T/xvfb.log" 2>&1 &
xvfb=$!
export VELTO_XVFB=$xvfb
fin=$((SECONDS + 120))
while [ $SECONDS -lt $fin ] && [ ! -e /tmp/.X11-unix/X91 ] && kill -0 $xvfb 2>/dev/null; do sleep 0.1; done
[ -e /tmp/.X11-unix/X91 ] || { echo "espace.sh : le serveur X (Xvfb :91) ne démarre pas : $(tail -3 "$T/xvfb.log")" >&2; kill $xvfb 2>/dev/null; exit 1; }
# Every session bus of the run (this one and those the scripts start with
# dbus-run-session) activates what the system's bus services offer, except a
# keyring: a client that comes before the keyring a script started would get a
# second, locked daemon whose prompt nobody answers.
bash "$(dirname "$0")/bus_sans_trousseau.sh" "$T/bus"
export PATH="$T/bus/bin:$PATH"
rc=0
# The command runs only once openbox manages the screen (it announces itself
# through _NET_SUPPORTING_WM_CHECK, which wmctrl -m reads), 120 s at most: a
# busy machine can take long to start it, and the wait ends as soon as it is up.
dbus-run-session --config-file="$T/bus/session.conf" -- bash -c '
  openbox >"$VELTO_ESPACE/openbox.log" 2>&1 & wm=$!
  fin=$((SECONDS + 120))
  while [ $SECONDS -lt $fin ]; do
    wmctrl -m 2>/dev/null | grep -q "^Name: Openbox" && break
    if ! kill -0 "$VELTO_XVFB" 2>/dev/null; then
      echo "espace.sh : le serveur X (Xvfb :91) s’est arrêté : $(tail -3 "$VELTO_ESPACE/xvfb.log")" >&2
      kill $wm 2>/dev/null; exit 1
    fi
    # A window manager that found no display yet (the server still starting
    # on a busy machine) is started again.
    if ! kill -0 $wm 2>/dev/null; then
      sleep 0.5
      openbox >>"$VELTO_ESPACE/openbox.log" 2>&1 & wm=$!
    fi
    sleep 0.1
  done
  if ! wmctrl -m 2>/dev/null | grep -q "^Name: Openbox"; then
    echo "espace.sh : le gestionnaire de fenêtres (openbox) ne démarre pas : $(tail -3 "$VELTO_ESPACE/openbox.log")" >&2
    kill $wm 2>/dev/null; exit 1
  fi
  "$@"; rc=$?; kill $wm 2>/dev/null; exit $rc' espace "$@" || rc=$?
kill $xvfb 2>/dev/null || true
# The peers' folders go with the run (VELTO_GARDER_ESPACE=1 keeps them to look into).
[ "${VELTO_GARDER_ESPACE:-}" = 1 ] || rm -rf "$T" 2>/dev/null || true
exit $rc
