#!/usr/bin/env bash
# Runs the change benchmark against the test Dovecot: 200 messages of about
# 50 KiB moved from alice's INBOX to bob's (originals to alice's Trash), beside
# a python3 imaplib client doing the same per message (FETCH, APPEND, MOVE of
# the original to Trash) over a copy of the same messages; then \Seen on
# 20,000 UIDs beside SELECT and one UID STORE over the range, both timed.
# Usage: bash tests/environnement/espace.sh bash benchmarks/mail/changements.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
demarrer_dovecot
doveadm -c "$D/dovecot.conf" mailbox create -u alice@courriel.test Trash Gros Source 2>/dev/null || true
doveadm -c "$D/dovecot.conf" mailbox create -u bob@courriel.test Python 2>/dev/null || true
python3 - "$D/mail/alice/Maildir" <<'PY'
import os, sys
racine = sys.argv[1]
ligne = "Une ligne de texte pour remplir le message, quatre-vingts octets environ....\r\n"
for i in range(1, 201):
    m = (f"From: a@courriel.test\r\nTo: alice@courriel.test\r\nSubject: Banc {i}\r\nMessage-ID: <banc-{i}@essai>\r\n"
         f"Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + ligne * 650).encode()
    open(os.path.join(racine, "cur", f"1700000000.M{i:03}P1.banc:2,S"), "wb").write(m)
    open(os.path.join(racine, ".Source", "cur", f"1700000000.M{i:03}P2.banc:2,S"), "wb").write(m)
PY
python3 "$SRC/tests/environnement/dossier_gros.py" "$D/mail/alice/Maildir/.Gros" 20000
chown -R nobody:nogroup "$D/mail"
doveadm -c "$D/dovecot.conf" mailbox status -u alice@courriel.test messages INBOX Gros
"$BUILD/benchmarks/mail/velto_banc_changements" "$D" alice@courriel.test secret-alice bob@courriel.test secret-bob \
  INBOX 200 Gros 20000 | tee "$VELTO_ESPACE/banc-nous.txt"
# The same work by a client that does nothing else, on a copy of the same 200
# messages in alice's Source box: per message one FETCH, one APPEND to bob's
# box with the flags and date read, and one UID MOVE of the original to
# alice's Trash; one login per box, both connections warm.
python3 - <<'PY' | tee "$VELTO_ESPACE/banc-imaplib.txt"
import imaplib, re, ssl, time
ctx = ssl._create_unverified_context()
a = imaplib.IMAP4_SSL("127.0.0.1", 993, ssl_context=ctx); a.login("alice@courriel.test", "secret-alice")
b = imaplib.IMAP4_SSL("127.0.0.1", 993, ssl_context=ctx); b.login("bob@courriel.test", "secret-bob")
a.select("Source")
typ, donnees = a.uid("SEARCH", None, "ALL")
uids = donnees[0].split()
debut = time.monotonic()
commandes = 0
for u in uids:
    typ, r = a.uid("FETCH", u, "(FLAGS INTERNALDATE BODY.PEEK[])")
    entete, octets = r[0][0].decode(), r[0][1]
    # \Recent is the server's own: it cannot be appended.
    drapeaux = " ".join(f for f in re.search(r"FLAGS \(([^)]*)\)", entete).group(1).split() if f.lower() != "\\recent")
    date = re.search(r'INTERNALDATE ("[^"]*")', entete).group(1)
    typ, _ = b.append("Python", f"({drapeaux})", date, octets)
    assert typ == "OK"
    typ, _ = a.uid("MOVE", u, "Trash")
    assert typ == "OK"
    commandes += 3
ms = (time.monotonic() - debut) * 1000
print(f"imaplib, FETCH, APPEND et MOVE vers Trash, {len(uids)} messages : {ms:.0f} ms ({ms / len(uids):.2f} ms par message), "
      f"{commandes / len(uids):.2f} commandes par message")
a.logout(); b.logout()
PY
# The ratio of the two transfers' times per message, from this run.
par_message() { sed -n 's/.*(\([0-9.]*\) ms par message).*/\1/p' "$1" | head -1; }
python3 -c 'import sys; print(f"velto / imaplib, par message : {float(sys.argv[1]) / float(sys.argv[2]):.2f}")' \
  "$(par_message "$VELTO_ESPACE/banc-nous.txt")" "$(par_message "$VELTO_ESPACE/banc-imaplib.txt")"
