#!/usr/bin/env bash
# The folder refresh of the mail copy and the lists served from it, against a
# real Dovecot, then behind tests/environnement/relais_imap.py in front of it
# (BAD to HIGHESTMODSEQ, STATUS answers without it, connections refused).
# Usage: rafraichir_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"
R=$(mktemp -d "$VELTO_ESPACE/relais.XXXXXX")
source "$ENV/cas_dovecot.sh"
trap arreter EXIT

# semer USER FOLDER N [SPECIAL]: N messages written into the maildir folder,
# received one second apart up to now, the Date header the same instant.
# SPECIAL "rattrapage": 2 carries X-Priority 1, 3 an alert header; "muet": 1 has
# the subject "ete", 2 the sender ÉTÉ, 3 the word Été past its preview.
semer() {
  local u=$1 dossier=$2
  [ "$dossier" = INBOX ] || doveadm -c "$D/dovecot.conf" mailbox create -u "$u" "$dossier"
  local rep="$D/mail/${u%%@*}/Maildir/.$dossier"
  [ "$dossier" = INBOX ] && rep="$D/mail/${u%%@*}/Maildir"
  python3 - "$rep" "$dossier" "$3" "${4:-}" <<'PY'
import email.utils, os, sys, time
rep, dossier, n, special = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
for sous in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(rep, sous), exist_ok=True)
fin = int(time.time()) - 60
for i in range(1, n + 1):
    quand = fin - (n - i)
    expediteur, sujet, extra, corps = "Marie <marie@courriel.test>", f"{dossier} {i}", "", f"Corps {i}"
    if special == "rattrapage" and i == 2:
        extra = "X-Priority: 1\r\n"
    if special == "rattrapage" and i == 3:
        extra = "X-Velto-Alerte: usurpation\r\n"
    if special == "muet":
        sujet = {1: "Photos de l'ete", 2: "Vacances", 3: "Rendez-vous"}[i]
        if i == 2:
            expediteur = "=?utf-8?q?=C3=89T=C3=89?= <club@courriel.test>"
        if i == 3:
            corps = "x " * 700 + "Été"
    m = (f"From: {expediteur}\r\nTo: alice@courriel.test\r\nSubject: {sujet}\r\n{extra}"
         f"Date: {email.utils.formatdate(quand)}\r\nMessage-ID: <{dossier.lower()}-{i}@essai>\r\n"
         f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{corps}\r\n").encode()
    chemin = os.path.join(rep, "cur", f"{quand}.M{i}P1.{dossier.lower()}:2,")
    open(chemin, "wb").write(m)
    os.utime(chemin, (quand, quand))
PY
  chown -R nobody:nogroup "$D/mail"
  doveadm -c "$D/dovecot.conf" mailbox status -u "$u" messages "$dossier" >/dev/null
}

rc=0
echo "== Dovecot"
bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer alice@courriel.test Inchange 3
semer alice@courriel.test Lots 450
semer alice@courriel.test Efface 250
semer alice@courriel.test Recree 2
semer alice@courriel.test Rattrapage 3 rattrapage
semer alice@courriel.test Page 150
semer alice@courriel.test Corps 2
semer bob@courriel.test INBOX 1
lancer 'RafraichirDovecot.*' || rc=1

echo "== Dovecot behind the relay"
demarrer_relais
semer alice@courriel.test Modseq 2
semer alice@courriel.test Vu 2
semer alice@courriel.test Garde 2500
semer alice@courriel.test Muet 3 muet
REGLES="$R/regles.json" lancer 'RafraichirRelais.*' || rc=1
exit $rc
