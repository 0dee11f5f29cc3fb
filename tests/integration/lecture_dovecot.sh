#!/usr/bin/env bash
# Mail reading against a real Dovecot: paging, search and period, previews,
# charsets, a read receipt, a large message read by sections, attachments, and
# a part too large to open, the room a pooled session keeps after reading that
# part whole. Dovecot's rawlog shows which sections travelled.
# Usage: lecture_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
T=$(mktemp -d "${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/lecture.XXXXXX")
D="$VELTO_ESPACE/dovecot"

bash "$SRC/tests/environnement/dovecot.sh" demarrer "$BUILD"
trap 'bash "$SRC/tests/environnement/dovecot.sh" arreter || true' EXIT
doveadm_() { doveadm -c "$D/dovecot.conf" "$@"; }
for f in Liste Gros Divers Enorme; do doveadm_ mailbox create -u alice@courriel.test "$f"; done

# 250 messages, one a day from 2020-01-01; number 137 carries a unique word.
python3 - "$T/liste" <<'PY'
import datetime, os, sys
d = sys.argv[1]; os.makedirs(d)
for i in range(1, 251):
    jour = datetime.date(2020, 1, 1) + datetime.timedelta(days=i - 1)
    extra = "Keywords: facture-unique\r\n" if i == 137 else ""
    m = (f"From: Marie <marie@courriel.test>\r\nTo: alice@courriel.test\r\nSubject: Message {i}\r\n"
         f"Date: {jour.strftime('%a, %d %b %Y')} 12:00:00 +0000\r\nMessage-ID: <m{i}@courriel.test>\r\n{extra}"
         f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTexte du message {i}\r\n")
    open(os.path.join(d, f"{i:03}.eml"), "wb").write(m.encode())
PY
for f in "$T"/liste/*.eml; do doveadm_ save -u alice@courriel.test -m Liste < "$f"; done

# A message over 512 KiB (text, HTML using one inline image twice, a large PDF),
# then one whose attachment is over 64 MiB.
python3 - "$T" <<'PY'
import base64, os, sys
t = sys.argv[1]
pdf = b"%PDF-1.4\n" + os.urandom(600 * 1024) + b"\n%%EOF\n"
open(os.path.join(t, "gros.pdf"), "wb").write(pdf)
png = b"\x89PNG\r\n\x1a\n" + os.urandom(2000)
def b64(b):
    s = base64.b64encode(b).decode()
    return "\r\n".join(s[i:i + 76] for i in range(0, len(s), 76))
m = ("From: Marie <marie@courriel.test>\r\nTo: alice@courriel.test\r\nSubject: Gros\r\n"
     "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
     "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
     "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTexte du gros message.\r\n"
     "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
     "<html><body><img src=\"cid:logo1\"><p>Gros</p><img src=\"cid:logo1\"></body></html>\r\n--a--\r\n"
     "--m\r\nContent-Type: image/png\r\nContent-ID: <logo1>\r\nContent-Disposition: inline\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + b64(png) + "\r\n"
     "--m\r\nContent-Type: application/pdf; name=\"gros.pdf\"\r\nContent-Disposition: attachment; filename=\"gros.pdf\"\r\n"
     "Content-Transfer-Encoding: base64\r\n\r\n" + b64(pdf) + "\r\n--m--\r\n")
open(os.path.join(t, "gros.eml"), "wb").write(m.encode())
with open(os.path.join(t, "enorme.eml"), "wb") as f:
    f.write(b"From: Marie <marie@courriel.test>\r\nTo: alice@courriel.test\r\nSubject: Enorme\r\n"
            b"Date: Tue, 2 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"e\"\r\n\r\n"
            b"--e\r\nContent-Type: text/plain\r\n\r\nUne piece trop grosse suit.\r\n"
            b"--e\r\nContent-Type: application/octet-stream; name=\"enorme.bin\"\r\n"
            b"Content-Disposition: attachment\r\nContent-Transfer-Encoding: 7bit\r\n\r\n")
    ligne = b"A" * 76 + b"\r\n"
    for _ in range(70_000_000 // len(ligne)):
        f.write(ligne)
    f.write(b"--e--\r\n")
PY
doveadm_ save -u alice@courriel.test -m Gros < "$T/gros.eml"
doveadm_ save -u alice@courriel.test -m Gros < "$T/enorme.eml"
doveadm_ save -u alice@courriel.test -m Enorme < "$T/enorme.eml"  # read whole by the session test
rm -f "$T/enorme.eml"
for f in "$SRC"/tests/fixtures/courrier/*.eml; do doveadm_ save -u alice@courriel.test -m Divers < "$f"; done

# The desktop's opener, as a stand-in that records its arguments, one a line.
mkdir -p "$T/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s/ouvert"\n' "$T" > "$T/bin/gio"; chmod 0755 "$T/bin/gio"

rm -f "$D"/rawlog/*
dbus-run-session -- bash -c 'source "$0/tests/environnement/trousseau.sh"
  VELTO_TROUSSEAU=gnome VELTO_LECTURE_DOVECOT=1 VELTO_LECTURE_PDF="$1" VELTO_LECTURE_OUVERT="$3/ouvert" \
  PATH="$3/bin:$PATH" bash "$0/tests/environnement/gtest_pairs.sh" "$2" "LectureDovecot*"' \
  "$SRC" "$T/gros.pdf" "$TESTS" "$T"

# What travelled, from the client's side of every session.
entrees=$(cat "$D"/rawlog/*.in | tr -d '\r' | sed -E 's/^[0-9]+\.[0-9]+ //')
echec=0
verifier() {  # description, then a command that must succeed
  local quoi=$1; shift
  if "$@"; then echo "ok: $quoi"; else echo "ECHEC: $quoi"; echec=1; fi
}
a() { grep -qE "$1" <<<"$entrees"; }
jamais() { ! grep -qE "$1" <<<"$entrees"; }
suivie() {  # a command matching $1 directly followed by one matching $2
  A=$1 B=$2 awk 'prec ~ ENVIRON["A"] && $0 ~ ENVIRON["B"] { trouve = 1 } { prec = $0 } END { exit !trouve }' <<<"$entrees"
}
# The search of blanks is the only list of three: its search is the one before that page's header fetch.
verifier "a search of blanks searches ALL" suivie '^[^ ]+ UID SEARCH ALL$' '^[^ ]+ UID FETCH 250,249,248 \(UID FLAGS '
verifier "the search text is sent quoted" a '^[^ ]+ UID SEARCH TEXT "facture-unique"$'
verifier "a one-day period" a '^[^ ]+ UID SEARCH SINCE [0-9]{1,2}-[A-Z][a-z]{2}-[0-9]{4} BEFORE [0-9]{1,2}-[A-Z][a-z]{2}-[0-9]{4}$'
verifier "a period with only its end" a '^[^ ]+ UID SEARCH BEFORE 2-Jan-2001$'
verifier "one header fetch for the 200 uids" a '^[^ ]+ UID FETCH 250,249,.*,51 \(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK\[HEADER.FIELDS \(FROM TO CC'
verifier "one preview fetch for the page's one section" a '^[^ ]+ UID FETCH 51,52,.*,250 \(UID BODY.PEEK\[1\]<0.4096>\)$'
verifier "the structure read asks for UID, size and structure" a '^[^ ]+ UID FETCH 1 \(UID RFC822.SIZE BODYSTRUCTURE\)$'
verifier "no structure read asks for flags or the internal date" jamais 'UID FETCH [0-9]+ \(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE\)$'
verifier "the large message is read by sections" a '^[^ ]+ UID FETCH 1 \(UID BODY.PEEK\[HEADER\] BODY.PEEK\[1.MIME\] BODY.PEEK\[1.1.MIME\] BODY.PEEK\[1.1\] BODY.PEEK\[1.2.MIME\] BODY.PEEK\[1.2\] BODY.PEEK\[2.MIME\] BODY.PEEK\[2\] BODY.PEEK\[3.MIME\]\)$'
verifier "the PDF alone is fetched" a '^[^ ]+ UID FETCH 1 \(UID BODY.PEEK\[3.MIME\] BODY.PEEK\[3\]\)$'
verifier "never a whole fetch of the large message" jamais 'UID FETCH 1 \(UID BODY.PEEK\[\]\)'
verifier "the over-limit part never travels" jamais 'UID FETCH 2 .*BODY.PEEK\[2\]'
verifier "reading never sets \\Seen" jamais 'BODY\[|STORE'
# Dovecot itself: the two large messages are still unseen.
vus=$(doveadm_ fetch -u alice@courriel.test flags mailbox Gros | grep -c Seen || true)
verifier "no message of Gros is seen on the server" test "$vus" = 0
exit $echec
