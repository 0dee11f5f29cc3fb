#!/usr/bin/env bash
# Runs the page benchmark against the test Dovecot: 250 seeded messages of a
# few structures (plain; alternative; mixed of an alternative and a PDF, whose
# preview section is 1.1), one 200-message page, and the raw replay of the same
# commands the benchmark compares it with.
# Usage: bash tests/environnement/espace.sh bash benchmarks/mail/lecture_page.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
T=$(mktemp -d "$VELTO_ESPACE/banc.XXXXXX")
demarrer_dovecot
python3 - "$T" <<'PY'
import os, sys
t = sys.argv[1]
for i in range(1, 251):
    entete = f"From: a@courriel.test\r\nSubject: Banc {i}\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    forme = i % 3
    if forme == 0:
        m = entete + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + ("Ligne de texte. " * 400) + "\r\n"
    elif forme == 1:
        m = (entete + "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\n"
             "Texte\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>Texte</p>\r\n--a--\r\n")
    else:
        m = (entete + "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: multipart/alternative; "
             "boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nAvec piece\r\n--a\r\nContent-Type: text/html\r\n\r\n"
             "<p>Avec piece</p>\r\n--a--\r\n--m\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
             + "QUJD" * 19 + "\r\n--m--\r\n")
    open(os.path.join(t, f"{i:03}.eml"), "w").write(m)
PY
for f in "$T"/*.eml; do doveadm -c "$D/dovecot.conf" save -u alice@courriel.test -m INBOX < "$f"; done
"$BUILD/benchmarks/mail/velto_banc_page_lecture" alice@courriel.test secret-alice INBOX "$D/rawlog" 20
