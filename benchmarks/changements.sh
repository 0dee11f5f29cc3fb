#!/usr/bin/env bash
# Runs the change benchmark against the test Dovecot: 200 messages of about
# 50 KiB moved from alice's INBOX to bob's (originals to alice's Trash), beside
# a python3 imaplib client doing only FETCH and APPEND per message over the
# same messages; then \Seen on 20,000 UIDs beside one UID STORE over a range.
# Usage: bash tests/environnement/espace.sh bash benchmarks/changements.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "$1")
SRC=$(cd "$(dirname "$0")/.." && pwd)
D="$VELTO_ESPACE/dovecot"
bash "$SRC/tests/environnement/dovecot.sh" demarrer "$BUILD"
trap 'bash "$SRC/tests/environnement/dovecot.sh" arreter || true' EXIT
doveadm -c "$D/dovecot.conf" mailbox create -u alice@courriel.test Trash Gros 2>/dev/null || true
doveadm -c "$D/dovecot.conf" mailbox create -u bob@courriel.test Python 2>/dev/null || true
python3 - "$D/mail/alice/Maildir" <<'PY'
import os, sys
racine = sys.argv[1]
ligne = "Une ligne de texte pour remplir le message, quatre-vingts octets environ....\r\n"
for i in range(1, 201):
    m = (f"From: a@courriel.test\r\nTo: alice@courriel.test\r\nSubject: Banc {i}\r\nMessage-ID: <banc-{i}@essai>\r\n"
         f"Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + ligne * 650).encode()
    open(os.path.join(racine, "cur", f"1700000000.M{i:03}P1.banc:2,S"), "wb").write(m)
PY
python3 "$SRC/tests/environnement/dossier_gros.py" "$D/mail/alice/Maildir/.Gros" 20000
chown -R nobody:nogroup "$D/mail"
doveadm -c "$D/dovecot.conf" mailbox status -u alice@courriel.test messages INBOX Gros
"$BUILD/benchmarks/velto_banc_changements" "$D" alice@courriel.test secret-alice bob@courriel.test secret-bob \
  INBOX 200 Gros 20000 | tee "$VELTO_ESPACE/banc-nous.txt"
# The same 200 messages, now in alice's Trash, read and stored by a client that
# does nothing else: one FETCH and one APPEND per message, one login per box.
python3 - <<'PY' | tee "$VELTO_ESPACE/banc-imaplib.txt"
import imaplib, ssl, time
ctx = ssl._create_unverified_context()
a = imaplib.IMAP4_SSL("127.0.0.1", 993, ssl_context=ctx); a.login("alice@courriel.test", "secret-alice")
b = imaplib.IMAP4_SSL("127.0.0.1", 993, ssl_context=ctx); b.login("bob@courriel.test", "secret-bob")
a.select("Trash")
typ, donnees = a.uid("SEARCH", None, "ALL")
uids = donnees[0].split()
debut = time.monotonic()
commandes = 0
for u in uids:
    typ, r = a.uid("FETCH", u, "(FLAGS INTERNALDATE BODY.PEEK[])")
    octets = r[0][1]
    typ, _ = b.append("Python", "(\\Seen)", imaplib.Time2Internaldate(time.time()), octets)
    assert typ == "OK"
    commandes += 2
ms = (time.monotonic() - debut) * 1000
print(f"imaplib, FETCH et APPEND seuls, {len(uids)} messages : {ms:.0f} ms ({ms / len(uids):.2f} ms par message), "
      f"{commandes / len(uids):.2f} commandes par message")
a.logout(); b.logout()
PY
# The ratio of the two transfers' times per message, from this run.
par_message() { sed -n 's/.*(\([0-9.]*\) ms par message).*/\1/p' "$1" | head -1; }
python3 -c 'import sys; print(f"velto / imaplib, par message : {float(sys.argv[1]) / float(sys.argv[2]):.2f}")' \
  "$(par_message "$VELTO_ESPACE/banc-nous.txt")" "$(par_message "$VELTO_ESPACE/banc-imaplib.txt")"
