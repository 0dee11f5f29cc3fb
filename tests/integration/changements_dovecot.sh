#!/usr/bin/env bash
# Changing mail on a real Dovecot: flags (20,000 UIDs among them), moves,
# transfers from alice to bob, draft deletion; then Dovecot hiding MOVE, MOVE
# and UIDPLUS, UIDPLUS alone, and with a quota on bob.
# Usage: changements_dovecot.sh BUILD_DIR SOURCE_DIR (inside tests/environnement/espace.sh)
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
D="${VELTO_ESPACE:?run inside tests/environnement/espace.sh}/dovecot"
source "$ENV/attente.sh"
trap 'bash "$ENV/dovecot.sh" arreter || true' EXIT

# semer USER FOLDER N [FLAGS_OF_1 FLAGS_OF_2 ...]: N messages written straight
# into the maildir folder, received on 2024-03-0{i} 10:00 UTC; the Message-ID
# is <folder-i@essai> (lower case), none when the folder's name is SansId.
# Flags are maildir letters (D draft, F flagged, R answered, S seen, T deleted).
semer() {
  local u=$1 dossier=$2
  doveadm -c "$D/dovecot.conf" mailbox create -u "$u" "$dossier" 2>/dev/null || true
  local rep="$D/mail/${u%%@*}/Maildir/.$dossier"
  [ "$dossier" = INBOX ] && rep="$D/mail/${u%%@*}/Maildir"
  python3 - "$rep" "$dossier" "${@:3}" <<'PY'
import calendar, os, sys
rep, dossier, n, drapeaux = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
for sous in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(rep, sous), exist_ok=True)
for i in range(1, n + 1):
    lettres = "".join(sorted(drapeaux[i - 1])) if i <= len(drapeaux) else ""
    ident = "" if dossier == "SansId" else f"Message-ID: <{dossier.lower()}-{i}@essai>\r\n"
    sujet = "Sans identifiant" if dossier == "SansId" else f"{dossier} {i}"
    corps = (f"From: a@courriel.test\r\nTo: alice@courriel.test\r\nSubject: {sujet}\r\n{ident}"
             f"Date: Tue, {i} Mar 2024 10:00:00 +0100\r\n\r\nCorps {i}\r\n").encode()
    quand = calendar.timegm((2024, 3, i, 10, 0, 0))
    chemin = os.path.join(rep, "cur", f"{quand}.M{i}P1.{dossier.lower()}:2,{lettres}")
    open(chemin, "wb").write(corps)
    os.utime(chemin, (quand, quand))
PY
  chown -R nobody:nogroup "$D/mail"
  # Indexed now, so that these messages take the first UIDs in their order.
  doveadm -c "$D/dovecot.conf" mailbox status -u "$u" messages "$dossier" >/dev/null
}

# Gros: 20,000 unseen messages, for the flags split over several lines.
semer_gros() {
  doveadm -c "$D/dovecot.conf" mailbox create -u alice@courriel.test Gros
  python3 "$ENV/dossier_gros.py" "$D/mail/alice/Maildir/.Gros" 20000
  chown -R nobody:nogroup "$D/mail"
}

demarrer() {  # CAPABILITIES (empty: Dovecot's own) [EXTRA_CONF_LINES]
  : > "$VELTO_ESPACE/changements.conf"
  [ -n "$1" ] && printf 'imap_capability = %s\n' "$1" >> "$VELTO_ESPACE/changements.conf"
  [ -n "${2:-}" ] && printf '%s\n' "$2" >> "$VELTO_ESPACE/changements.conf"
  bash "$ENV/dovecot.sh" demarrer "$BUILD" "$VELTO_ESPACE/changements.conf"
  doveadm -c "$D/dovecot.conf" mailbox create -u alice@courriel.test Archives Trash Drafts 2>/dev/null || true
  doveadm -c "$D/dovecot.conf" mailbox create -u bob@courriel.test Trash 2>/dev/null || true
  semer alice@courriel.test Drafts 4 D "" D T
}

lancer() {  # FILTER [VARIANT]
  rm -f "$D"/rawlog/*
  (
    source "$ENV/trousseau.sh"
    VELTO_DOVECOT_CONF="$D/dovecot.conf" VELTO_DOVECOT_CAPACITES="${2:-}" bash "$ENV/gtest_pairs.sh" "$TESTS" "$1"
  )
}

rc=0
echo "== Dovecot with every capability"
demarrer ""
semer alice@courriel.test Drapeaux 3 S S S
semer alice@courriel.test Deplacer 3
semer alice@courriel.test Transfert 3 S RF T
for f in SansCorbeille CorbeilleVide Copie Trash; do semer alice@courriel.test "$f" 3; done
semer_gros
doveadm -c "$D/dovecot.conf" flags add -u alice@courriel.test '$MDNSent' mailbox Transfert uid 1
lancer 'ChangementsDovecot.*' || rc=1

echo "== Dovecot hiding MOVE"
demarrer "IMAP4rev1 LITERAL+ UIDPLUS"
semer alice@courriel.test Deplacer 3 "" "" T
lancer 'ChangementsSansMove.*' sans-move || rc=1

echo "== Dovecot hiding MOVE and UIDPLUS"
demarrer "IMAP4rev1 LITERAL+"
semer alice@courriel.test Deplacer 3 "" "" T
lancer 'ChangementsSansMoveNiUidplus.*' sans-move-ni-uidplus || rc=1

echo "== Dovecot hiding UIDPLUS, MOVE kept"
demarrer "IMAP4rev1 LITERAL+ MOVE"
semer alice@courriel.test SansId 1
semer alice@courriel.test AvecId 1
lancer 'ChangementsSansUidplus.*' sans-uidplus || rc=1

echo "== Dovecot with a quota of 2 messages on bob"
demarrer "" "mail_plugins = \$mail_plugins quota
plugin {
  quota = count:Boite
  quota_vsizes = yes
}"
# bob's own limit, as a userdb field of his line.
sed -i 's|^\(bob@courriel.test:.*\)$|\1userdb_quota_rule=*:messages=2|' "$D/passwd"
# The auth process reads that file again at most once a second: a login in the
# same second as the change would still find bob without a limit.
jusqua bash -c "doveadm -c '$D/dovecot.conf' user bob@courriel.test | grep -q 'messages=2'" \
  || { echo "la limite de bob n’est pas lue par Dovecot"; exit 1; }
semer alice@courriel.test Quota 5
semer alice@courriel.test Quota2 5
lancer 'ChangementsQuota.*' quota || rc=1
exit $rc
