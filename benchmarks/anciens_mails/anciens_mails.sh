#!/usr/bin/env bash
# Runs the old-mailbox measurement benchmark: 100,000 messages in the test
# Dovecot, reached as imap.orange.fr on an address outside the refused
# networks, measured beside python's imaplib, then under a shortened budget.
# Usage: bash tests/environnement/espace.sh bash benchmarks/anciens_mails/anciens_mails.sh BUILD_DIR
source "$(dirname "$0")/../commun/debut_banc.sh" "$@"
T=$(mktemp -d "$VELTO_ESPACE/banc-anciens.XXXXXX")
ADRESSE=11.0.0.1
ip addr add "$ADRESSE/32" dev lo
echo "$ADRESSE imap.orange.fr" >> /etc/hosts
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/orange" imap.orange.fr
chmod 0644 "$T"/orange.*
printf 'listen = 127.0.0.1, %s\nlocal_name imap.orange.fr {\n  ssl_cert = <%s\n  ssl_key = <%s\n}\n' \
  "$ADRESSE" "$T/orange.pem" "$T/orange.key" > "$T/extra.conf"
bash "$SRC/tests/environnement/dovecot.sh" demarrer "$BUILD" "$T/extra.conf"
# The 100,000 files go with the run.
trap 'bash "$SRC/tests/environnement/dovecot.sh" arreter || true; rm -rf "$D/mail/zoe" "$T"' EXIT
printf 'zoe@orange.fr:{PLAIN}ancien-secret:65534:65534::%s/mail/zoe::\n' "$D" >> "$D/passwd"
python3 "$SRC/tests/environnement/ancienne_boite.py" "$D/mail/zoe/Maildir" 100000
chown -R nobody:nogroup "$D/mail/zoe"
# Dovecot indexes the box once, before either client is timed.
doveadm -c "$D/dovecot.conf" fetch -u zoe@orange.fr 'size.virtual' ALL > /dev/null
"$BUILD/benchmarks/anciens_mails/velto_banc_anciens_mails" imap.orange.fr zoe@orange.fr ancien-secret \
  "$SRC/benchmarks/anciens_mails/anciens_mails_imaplib.py" "$BUILD/essais/ca.pem" "$D/rawlog" \
  "$SRC/tests/integration/anciens_mails_rawlog.py"
