#!/usr/bin/env bash
# The real executable in browser-host mode, driven through pipes as a browser
# does: framing, limits, refused JSON, exit status, the vault marker, the
# origin check; then the requests against gnome-keyring and a real vault file
# beside a desktop process and util-linux flock, and the counters of a wrong
# code against a keyring that announces no change.
# Usage: hote_natif.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
construction="$BUILD"
programme="$construction/veltosuite"
[ -x "$programme" ] || { echo "programme absent : $programme" >&2; exit 1; }
FLOCK=$(command -v flock) || { echo "ÉCHEC : flock absent" >&2; exit 1; }
T=$(mktemp -d /tmp/velto-hote.XXXXXX)
trap 'rm -rf "$T"' EXIT

python3 - "$programme" "$T" <<'PY'
import os, stat, struct, subprocess, sys, time

programme, racine = sys.argv[1], sys.argv[2]
echecs = []

def verifier(cond, quoi):
    if not cond:
        echecs.append(quoi)
        print("ÉCHEC :", quoi, file=sys.stderr)

def trame(octets):
    return struct.pack("<I", len(octets)) + octets

def lancer(nom, args=("chrome-extension://abcdefghijklmnopabcdefghijklmnop/",), env_extra=None):
    maison = os.path.join(racine, nom)
    os.makedirs(maison, exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": maison,
           "XDG_DATA_HOME": os.path.join(maison, "donnees")}
    env.update(env_extra or {})
    p = subprocess.Popen([programme, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env, preexec_fn=lambda: os.umask(0o022))
    return p, os.path.join(env["XDG_DATA_HOME"], "fr.veltosuite.desktop", "coffre")

def reponses(octets):
    r = []
    while octets:
        if len(octets) < 4:
            return r + [b"<tronque>"]
        n = struct.unpack("<I", octets[:4])[0]
        r.append(octets[4:4 + n])
        octets = octets[4 + n:]
    return r

def attendre(p, delai=20):
    try:
        return p.wait(delai)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return "toujours en vie"

# 1. Requests in one write, the input then closed: one reply each, in order,
#    from the vault's handler (types it does not serve: "Demande inconnue");
#    status 0; the vault folder made private
#    (0700 despite umask 022) with an empty marker in it.
p, coffre = lancer("ordre")
sortie, erreur = p.communicate(trame(b'{"type":"essai-inconnu"}') + trame(b"1") + trame(b'{"type":"essai-d\xc3\xa9sign\xc3\xa9","x":[1]}'), 20)
verifier(p.returncode == 0, f"fin d'entrée : statut {p.returncode}")
verifier(reponses(sortie) == [
    '{"erreur":"Demande inconnue : essai-inconnu","ok":false}'.encode(),
    '{"erreur":"Demande inconnue : ","ok":false}'.encode(),
    '{"erreur":"Demande inconnue : essai-désigné","ok":false}'.encode(),
], f"réponses : {reponses(sortie)!r}")
verifier(sortie[:4] == struct.pack("<I", len(b'{"erreur":"Demande inconnue : essai-inconnu","ok":false}')), "longueur en tête")
verifier(erreur == b"", f"sortie d'erreur non vide : {erreur!r}")
st = os.stat(coffre)
verifier(stat.S_IMODE(st.st_mode) == 0o700, f"mode du coffre : {oct(stat.S_IMODE(st.st_mode))}")
marque = os.path.join(coffre, "extension-vue")
verifier(os.path.isfile(marque) and os.path.getsize(marque) == 0, "marqueur extension-vue vide")

# 2. A new start empties a marker that has content, even with no message at all.
with open(marque, "wb") as f:
    f.write(b"ancien contenu")
p, _ = lancer("ordre")
sortie, _ = p.communicate(b"", 20)
verifier(p.returncode == 0 and sortie == b"", f"entrée vide : statut {p.returncode}, sortie {sortie!r}")
verifier(os.path.getsize(marque) == 0, "marqueur vidé au démarrage")

# 3. Limits: 65536 bytes answered; 65537 and 0 end the host with no reply and
#    status 0, without waiting for the rest of the input (kept open here).
juste = (b'"' + b"a" * 100 + b'"').ljust(65536, b" ")
p, _ = lancer("limites")
sortie, _ = p.communicate(trame(juste), 20)
verifier(p.returncode == 0 and reponses(sortie) == [b'{"erreur":"Demande inconnue : ","ok":false}'],
         f"65536 octets : statut {p.returncode}, {reponses(sortie)!r}")
for longueur in (65537, 0):
    p, _ = lancer("limites")
    p.stdin.write(struct.pack("<I", longueur) + b" " * min(longueur, 1000))
    p.stdin.flush()
    rc = attendre(p)
    sortie = p.stdout.read()
    p.stdin.close()
    verifier(rc == 0 and sortie == b"", f"longueur {longueur} : statut {rc}, sortie {sortie!r}")

# 4. The browser closed its reading end: the reply cannot be written, and the
#    host ends with status 0 instead of dying of the broken pipe.
p, _ = lancer("ferme")
p.stdout.close()
try:
    p.stdin.write(trame(b'{"type":"essai-inconnu"}') * 3)
    p.stdin.close()
except BrokenPipeError:
    pass
rc = attendre(p)
verifier(rc == 0, f"sortie fermée : statut {rc}")

# 5. The host-mode argument may stand after others; the earlier ones are ignored.
#    The first such argument is the origin: an extension the manifests do not
#    allow is refused, even with an allowed origin after it.
p, coffre = lancer("position", args=("--minimise", "x", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"))
sortie, _ = p.communicate(trame(b'{"type":"a"}'), 20)
verifier(p.returncode == 0 and reponses(sortie) == [b'{"erreur":"Demande inconnue : a","ok":false}'],
         f"argument en troisième place : {p.returncode} {reponses(sortie)!r}")
verifier(os.path.isfile(os.path.join(coffre, "extension-vue")), "marqueur avec l'argument en troisième place")
refus = '{"erreur":"Cette extension n’est pas autorisée à ouvrir le coffre.","ok":false}'.encode()
for nom, args in (("autre", ("chrome-extension://id/", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/")),
                  ("sans barre", ("chrome-extension://abcdefghijklmnopabcdefghijklmnop",))):
    p, _ = lancer("origine-" + nom, args=args)
    sortie, _ = p.communicate(trame(b'{"type":"etat"}') + trame(b'{"type":"a"}'), 20)
    verifier(p.returncode == 0 and reponses(sortie) == [refus, refus], f"origine {nom} : {p.returncode} {reponses(sortie)!r}")

# 6. Invalid JSON ends the host without a reply; so does a valid value followed
#    by a NUL byte and more bytes in the same frame.
for nom, premiere in (("tronque", b'{"type":'), ("nul", b'{"type":"a"}\x00garbage'), ("nul final", b'{"type":"a"}\x00')):
    p, _ = lancer("invalide")
    sortie, _ = p.communicate(trame(premiere) + trame(b'{"type":"a"}'), 20)
    verifier(p.returncode == 0 and sortie == b"", f"JSON invalide ({nom}) : {p.returncode} {sortie!r}")

# 7. Near misses of the prefix start the desktop application instead (here
#    without a display): no reply on standard output and no marker.
for nom, arg in (("presque", "chrome-extension:/"), ("casse", "Chrome-Extension://id/")):
    p, coffre = lancer(nom, args=(arg,))
    try:
        sortie, _ = p.communicate(trame(b'{"type":"essai-inconnu"}'), 5)
    except subprocess.TimeoutExpired:
        p.kill()
        sortie, _ = p.communicate()
    verifier(sortie == b"", f"{arg!r} : sortie {sortie!r}")
    verifier(not os.path.exists(os.path.join(coffre, "extension-vue")), f"{arg!r} : marqueur créé")

sys.exit(1 if echecs else 0)
PY

echo "== gnome-keyring, vault file, desktop process and flock"
export VELTO_SOURCES="$SRC"
dbus-run-session -- bash -c 'source "$VELTO_SOURCES/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_FLOCK="$1" bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "HoteNatifTrousseau*"' \
  "$construction/tests/velto_tests_pairs" "$FLOCK"
echo "== a keyring that announces none of its changes (the python3-dbusmock fake)"
dbus-run-session --config-file="$VELTO_ESPACE/bus/sans-activation.conf" -- bash -c '
  set -euo pipefail
  /usr/bin/python3 -m dbusmock --session --template "$VELTO_SOURCES/tests/environnement/faux_secret_service.py" \
    -p "{\"mode\": \"sans-defaut\"}" >/dev/null 2>&1 &
  faux=$!
  trap "kill $faux 2>/dev/null || true" EXIT
  source "$VELTO_SOURCES/tests/environnement/attente.sh"
  jusqua gdbus introspect --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets
  VELTO_TROUSSEAU=faux-sans-defaut bash "$VELTO_SOURCES/tests/environnement/gtest_pairs.sh" "$0" "HoteNatifTrousseau.NouveauCode*"' \
  "$construction/tests/velto_tests_pairs"
echo "== manifests written by the desktop application at start-up"
(
  source "$SRC/tests/environnement/pilote.sh"
  M=$(mktemp -d /tmp/velto-manifestes.XXXXXX)
  trap 'arreter_pilote; rm -rf "$M"' EXIT
  export HOME=$M XDG_DATA_HOME=$M/donnees XDG_CONFIG_HOME=$M/config XDG_CACHE_HOME=$M/cache NO_AT_BRIDGE=1
  mkdir -p "$M/config/chromium" "$M/config/microsoft-edge/Default" "$M/config/BraveSoftware"
  nom=NativeMessagingHosts/fr.veltosuite.coffre.json
  attendu() {  # the manifest naming $1, as a browser expects it
    python3 -c 'import json, sys; print(json.dumps({"name": "fr.veltosuite.coffre", "type": "stdio",
      "description": "VeltoSuite — Mon coffre", "path": sys.argv[1], "allowed_origins": [
      "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"]},
      indent=2, sort_keys=True, ensure_ascii=False), end="")' "$1"
  }
  lancer() {  # starts the application with its pilot in $M/pilote-$1
    T=$M/pilote-$1; mkdir -p "$T"; mkfifo "$T/entree"
    VELTO_PILOTE_ESSAIS=$T "$programme" 2>"$T/erreurs" &
    app=$!; pids_pilote+=("$app")
    attendre "l’interface n’est pas prête ($1)" interface_prete
  }
  arreter() { kill "$app"; wait "$app" 2>/dev/null || true; }
  installee() { js 'return await velto.invoke("coffre_extension_installee", {})'; }

  lancer premier
  attendre "pas de manifeste pour microsoft-edge" test -f "$M/config/microsoft-edge/$nom"
  for n in chromium microsoft-edge; do
    egal "$(cat "$M/config/$n/$nom")" "$(attendu "$programme")" "manifeste de $n"
  done
  for n in google-chrome BraveSoftware/Brave-Browser; do [ ! -e "$M/config/$n" ] || echec "dossier $n créé"; done
  egal "$(installee)" false "extension sans marqueur ni profil"
  arreter

  # A restart leaves an unchanged manifest as it was; the one removed comes
  # back, and being last it says the run is over.
  touch -d "2020-01-01 00:00:00" "$M/config/chromium/$nom"
  avant=$(stat -c %Y "$M/config/chromium/$nom")
  rm "$M/config/microsoft-edge/$nom"
  lancer second
  attendre "le manifeste de microsoft-edge ne revient pas" test -f "$M/config/microsoft-edge/$nom"
  egal "$(stat -c %Y "$M/config/chromium/$nom")" "$avant" "date du manifeste inchangé"
  # The host started once by a browser: the extension counts as installed.
  "$programme" chrome-extension://abcdefghijklmnopabcdefghijklmnop/ </dev/null >/dev/null
  egal "$(installee)" true "extension après un démarrage de l’hôte"
  arreter

  # Run from an AppImage: the manifests name the AppImage file.
  rm "$M/config/microsoft-edge/$nom"
  export APPIMAGE=/opt/VeltoSuite.AppImage APPDIR=$construction
  lancer appimage
  unset APPIMAGE APPDIR
  attendre "pas de manifeste sous AppImage" test -f "$M/config/microsoft-edge/$nom"
  for n in chromium microsoft-edge; do
    egal "$(cat "$M/config/$n/$nom")" "$(attendu /opt/VeltoSuite.AppImage)" "manifeste AppImage de $n"
  done
  arreter
)
echo "== ok"
