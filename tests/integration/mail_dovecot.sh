#!/usr/bin/env bash
# The mail client against a real Dovecot: folder listing and counters, the
# session reserve, adding a box through the keyring, the folder commands, the
# deletion of a folder of 20,000 messages, and servers without MOVE/UIDPLUS.
# Usage: mail_dovecot.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="$VELTO_ESPACE/dovecot"
trap 'bash "$ENV/dovecot.sh" arreter' EXIT

message() {  # NUMBER SUBJECT
  printf 'From: a@courriel.test\r\nTo: alice@courriel.test\r\nSubject: %s\r\nMessage-ID: <%s@essai>\r\nDate: Tue, 5 Mar 2024 10:00:00 +0100\r\n\r\nCorps %s\r\n' "$2" "$1" "$1"
}

semer() {
  local c="$D/dovecot.conf" u=alice@courriel.test
  for i in 1 2 3; do message "$i" "Bonjour $i" | doveadm -c "$c" save -u $u -m INBOX; done
  doveadm -c "$c" flags add -u $u '\Seen' mailbox INBOX uid 1
  doveadm -c "$c" mailbox create -u $u Archives Projets/2024 Petit
  for i in 4 5; do message "$i" "Archive $i" | doveadm -c "$c" save -u $u -m Archives; done
  message 6 "Projet" | doveadm -c "$c" save -u $u -m Projets/2024
  for i in 7 8 9; do message "$i" "Petit $i" | doveadm -c "$c" save -u $u -m Petit; done
  # A parent that exists only through its child: listed \Noselect.
  doveadm -c "$c" mailbox delete -u $u Projets 2>/dev/null || true
  rm -rf "$D/mail/alice/Maildir/.Projets"
}

rc=0
echo "== Dovecot with every capability"
bash "$ENV/dovecot.sh" demarrer "$BUILD"
semer
# 20,000 messages written straight into a maildir folder.
doveadm -c "$D/dovecot.conf" mailbox create -u alice@courriel.test Gros
python3 "$ENV/dossier_gros.py" "$D/mail/alice/Maildir/.Gros" 20000
chown -R nobody:nogroup "$D/mail"
rm -f "$D"/rawlog/*
(
  source "$ENV/trousseau.sh"
  VELTO_DOVECOT_CONF="$D/dovecot.conf" bash "$ENV/gtest_pairs.sh" "$TESTS" 'ImapDovecot.*:-ImapDovecot.DeplacementSansMove'
) || rc=1

for variante in sans-move sans-move-ni-uidplus; do
  echo "== Dovecot $variante"
  case $variante in
    sans-move) caps="IMAP4rev1 LITERAL+ UIDPLUS" ;;
    sans-move-ni-uidplus) caps="IMAP4rev1 LITERAL+" ;;
  esac
  printf 'imap_capability = %s\n' "$caps" > "$VELTO_ESPACE/capacites.conf"
  bash "$ENV/dovecot.sh" demarrer "$BUILD" "$VELTO_ESPACE/capacites.conf"
  semer
  rm -f "$D"/rawlog/*
  (
    source "$ENV/trousseau.sh"
    VELTO_DOVECOT_CONF="$D/dovecot.conf" VELTO_DOVECOT_CAPACITES=$variante \
      bash "$ENV/gtest_pairs.sh" "$TESTS" 'ImapDovecot.DeplacementSansMove'
  ) || rc=1
done
exit $rc
