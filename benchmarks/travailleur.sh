#!/usr/bin/env bash
# The mail copy's worker beside mbsync against the test Dovecot, one INBOX of
# 10,000 messages of about 3 KB, the copy keeping all mail: (a) a first copy
# beside mbsync filling an empty Maildir, (b) a pass with nothing new beside a
# second mbsync run, (c) the same pass behind relais_imap.py with HIGHESTMODSEQ
# taken out of STATUS (the full flag read). Wall times, ratios to mbsync, the
# worker's pauses, and both clients' command lines and round trips from
# Dovecot's raw log.
# Usage: bash tests/environnement/espace.sh bash benchmarks/travailleur.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(cd "$(dirname "$0")/.." && pwd)
ENV="$SRC/tests/environnement"
D="$VELTO_ESPACE/dovecot"
R=$(mktemp -d "$VELTO_ESPACE/banc.XXXXXX")
BANC="$BUILD/benchmarks/velto_banc_travailleur"
source "$ENV/cas_dovecot.sh"
trap arreter EXIT

bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer_dovecot "$D/dovecot.conf" alice@courriel.test INBOX 10000 3000 >/dev/null

# trafic NAME: command lines and round trips (a client line after a server
# line) of the finished sessions in the raw log, which is then emptied.
trafic() {
  python3 - "$D/rawlog" "$1" <<'PY'
import glob, os, sys
rep, nom = sys.argv[1], sys.argv[2]
commandes = allers = 0
for entree in glob.glob(os.path.join(rep, "*.in")):
    lignes = []
    for sens, chemin in (("c", entree), ("s", entree[:-3] + ".out")):
        try:
            for l in open(chemin, "rb"):
                t = l.split(b" ", 1)[0]
                try:
                    lignes.append((float(t), sens))
                except ValueError:
                    pass
        except OSError:
            pass
    lignes.sort(key=lambda x: (x[0], x[1] == "c"))
    precedent = "s"
    for _, sens in lignes:
        if sens == "c":
            commandes += 1
            if precedent == "s":
                allers += 1
        precedent = sens
for f in glob.glob(os.path.join(rep, "*")):
    os.remove(f)
print(f"TRAFIC {nom} {commandes} {allers}")
PY
}
chrono() {  # NAME COMMAND...: prints "MESURE NAME ms"
  local n=$1 debut; shift
  debut=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo "MESURE $n $(( ($(date +%s%N) - debut) / 1000000 ))"
}

cat > "$R/mbsyncrc" <<CONF
IMAPAccount banc
Host mail.courriel.test
Port 993
User alice@courriel.test
Pass secret-alice
SSLType IMAPS
CertificateFile $BUILD/essais/ca.pem

IMAPStore distant
Account banc

MaildirStore local
Path $R/maildir/
Inbox $R/maildir/INBOX

Channel banc
Far :distant:
Near :local:
Patterns INBOX
Create Near
Sync Pull
SyncState *
CONF
mkdir -p "$R/maildir"

{
  rm -f "$D"/rawlog/*
  "$BANC" alice@courriel.test secret-alice "$R/copie" premiere
  trafic premiere
  chrono mbsync_premier mbsync -c "$R/mbsyncrc" -a
  trafic mbsync_premier
  "$BANC" alice@courriel.test secret-alice "$R/copie" inchangee
  trafic inchangee
  chrono mbsync_inchange mbsync -c "$R/mbsyncrc" -a
  trafic mbsync_inchange

  # The same Dovecot and mail, now in plain text behind the relay.
  doveadm -c "$D/dovecot.conf" stop
  sleep 0.5
  python3 - "$D/dovecot.conf" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
t = re.sub(r"(inet_listener imap \{\s*port = )\d+", r"\g<1>10143", t)
t = re.sub(r"(inet_listener imaps \{\s*port = )\d+", r"\g<1>0", t)
open(sys.argv[1], "w").write(t + "ssl = yes\n")
PY
  dovecot -c "$D/dovecot.conf"
  lancer_relais '{"sans_modseq": true}'
  "$BANC" alice@courriel.test secret-alice "$R/copie" inchangee | sed 's/^inchangee/sans_modseq/; s/^MESURE inchangee/MESURE sans_modseq/'
  trafic sans_modseq
} > "$R/sortie"

grep -v '^MESURE\|^TRAFIC' "$R/sortie"
python3 - "$R/sortie" <<'PY'
import sys
m, t = {}, {}
for l in open(sys.argv[1]):
    p = l.split()
    if p and p[0] == "MESURE":
        m[p[1]] = float(p[2])
    if p and p[0] == "TRAFIC":
        t[p[1]] = (int(p[2]), int(p[3]))
def ligne(nom, ms, ref):
    c, a = t.get(nom, (0, 0))
    print(f"{nom:>16} : {ms:8.0f} ms, {c:6} commandes, {a:6} allers-retours" +
          (f" ; rapport à mbsync : {ms / m[ref]:.2f}" if ref else ""))
print("(a) première copie (liste et en-têtes ; phase des corps à part, ci-dessus)")
ligne("premiere", m["premiere"], "mbsync_premier")
ligne("mbsync_premier", m["mbsync_premier"], None)
print("(b) passe sans rien de nouveau")
ligne("inchangee", m["inchangee"], "mbsync_inchange")
ligne("mbsync_inchange", m["mbsync_inchange"], None)
print("(c) la même derrière le relais, sans HIGHESTMODSEQ")
ligne("sans_modseq", m["sans_modseq"], "mbsync_inchange")
PY
