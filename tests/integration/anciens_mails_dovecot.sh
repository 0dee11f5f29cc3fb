#!/usr/bin/env bash
# The measurement of an old mailbox against a real Dovecot: 12,000 messages
# over 25 years beside "Envoyés" and a non-selectable parent, reached as a
# listed provider host through the real resolver on an address outside the
# refused networks; a refused password; a host that resolves to loopback; a
# shortened budget; the import service's double.
# Usage: anciens_mails_dovecot.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
T=$(mktemp -d "$VELTO_ESPACE/anciens.XXXXXX")
D="$VELTO_ESPACE/dovecot"
PUBLIQUE=11.0.0.1  # outside every refused network, on this namespace's loopback

ip addr add "$PUBLIQUE/32" dev lo
# imap.free.fr reaches the same Dovecot, whose certificate does not name it.
printf '%s imap.orange.fr imap.gmail.com imap.free.fr\n127.0.0.1 mail.gandi.net\n' "$PUBLIQUE" >> /etc/hosts
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/orange" imap.orange.fr imap.gmail.com
cat > "$T/extra.conf" <<CONF
listen = 127.0.0.1, $PUBLIQUE
local_name imap.orange.fr {
  ssl_cert = <$T/orange.pem
  ssl_key = <$T/orange.key
}
local_name imap.gmail.com {
  ssl_cert = <$T/orange.pem
  ssl_key = <$T/orange.key
}
namespace inbox {
  mailbox Tous {
    special_use = \\All
  }
}
CONF
chmod 0644 "$T"/orange.*
bash "$SRC/tests/environnement/dovecot.sh" demarrer "$BUILD" "$T/extra.conf"
trap 'bash "$SRC/tests/environnement/dovecot.sh" arreter || true' EXIT
printf 'zoe@orange.fr:{PLAIN}ancien-secret:65534:65534::%s/mail/zoe::\n' "$D" >> "$D/passwd"
# A workspace box at an unlisted domain, on the host of the entry flagged gmail.
printf 'zoe@exemple-pro.fr:{PLAIN}pro-secret:65534:65534::%s/mail/pro::\n' "$D" >> "$D/passwd"

# The old mailbox as maildir files: their mtimes are the INTERNALDATEs.
python3 "$SRC/tests/environnement/ancienne_boite.py" "$D/mail/zoe/Maildir" 12000
python3 "$SRC/tests/environnement/ancienne_boite.py" "$D/mail/zoe/Maildir/.Envoy&AOk-s" 3
mkdir -p "$D"/mail/zoe/Maildir/.Parent.Enfant/{cur,new,tmp}
python3 - "$D/mail/pro/Maildir" <<'PY'
import os, sys
racine = sys.argv[1]
for nom, n in (("", 2), (".Tous", 5), (".Junk", 1), (".Trash", 1), (".Etiquette", 2)):
    d = os.path.join(racine, nom) if nom else racine
    for s in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(d, s), exist_ok=True)
    for i in range(n):
        open(os.path.join(d, "cur", f"{3000000 + i}.g{i}.pro:2,S"), "wb").write(b"Subject: g\r\n\r\ncorps\r\n")
PY
chown -R nobody:nogroup "$D/mail/zoe" "$D/mail/pro"

# What Dovecot itself says, month by month.
doveadm -c "$D/dovecot.conf" fetch -u zoe@orange.fr 'size.virtual date.received' ALL > "$T/doveadm"
python3 - "$T/doveadm" "$T/attendu.json" <<'PY'
import json, re, sys, time
texte = open(sys.argv[1]).read()
tailles = [int(x) for x in re.findall(r"size\.virtual: (\d+)", texte)]
dates = re.findall(r"date\.received: (\d{4})-(\d{2})-", texte)
assert len(tailles) == len(dates) == 12003, (len(tailles), len(dates))
t = time.localtime()
mois = [0] * 240
ancien = None
for taille, (a, m) in zip(tailles, dates):
    a, m = int(a), int(m)
    i = min(max((t.tm_year * 12 + t.tm_mon) - (a * 12 + m), 0), 239)
    mois[i] += taille
    ancien = min(ancien or (a, m), (a, m))
while mois and mois[-1] == 0:
    mois.pop()
json.dump({"messages": len(tailles), "octets": sum(tailles), "parMois": mois,
           "plusAncien": f"{ancien[0]:04}-{ancien[1]:02}"}, open(sys.argv[2], "w"))
PY

# The import service's double on the account host.
mkdir -p "$T/service"; echo etat > "$T/service/scenario"
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/compte" compte.velto.test
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/ailleurs" ailleurs.test
etiquette() { sed -nE "s/.* $1 = \"(.*)\";/\1/p" "$BUILD/genere/velto/reglages.hpp"; }
/usr/bin/python3 "$SRC/tests/environnement/faux_service_import.py" "$T/service" "$T/compte.pem" "$T/compte.key" \
  "$T/ailleurs.pem" "$T/ailleurs.key" "$BUILD/essais/service.key" "$(etiquette etiquette_domaine_scellement)" \
  "$(etiquette etiquette_cle_scellement)" "$T/service/pret" &
service=$!
trap 'kill $service 2>/dev/null || true; bash "$SRC/tests/environnement/dovecot.sh" arreter || true
  rm -rf "$D/mail/zoe" "$D/mail/pro" "$T"' EXIT
for _ in $(seq 300); do [ -e "$T/service/pret" ] && break; sleep 0.1; done

rm -f "$D"/rawlog/*
VELTO_ANCIENS_ATTENDU="$T/attendu.json" bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "AnciensMailsDovecot.*"
dbus-run-session -- bash -c 'source "$0/tests/environnement/trousseau.sh"
  VELTO_ANCIENS_ATTENDU="$1/attendu.json" VELTO_FAUX_SERVICE="$1/service" SSL_CERT_FILE="$2/essais/ca.pem" \
  bash "$0/tests/environnement/gtest_pairs.sh" "$3" "AnciensMailsService.*"' "$SRC" "$T" "$BUILD" "$TESTS"

entrees=$(cat "$D"/rawlog/*.in 2>/dev/null | tr -d '\r' | sed -E 's/^[0-9]+\.[0-9]+ //')
echec=0
verifier() {
  local quoi=$1; shift
  if "$@"; then echo "ok: $quoi"; else echo "ECHEC: $quoi"; echec=1; fi
}
a() { grep -qE "$1" <<<"$entrees"; }
for plage in 1:5000 5001:10000 10001:12000; do
  verifier "FETCH $plage" a "^[^ ]+ FETCH $plage \(RFC822.SIZE INTERNALDATE\)$"
done
verifier "LOGOUT after the measurement" a '^[^ ]+ LOGOUT$'
verifier "the folders are opened read-only" bash -c '! grep -qE "^[^ ]+ SELECT " <<<"$0"' "$entrees"

# The budget shortened: 0 s (cut before the first EXAMINE, between two
# commands) and 30 ms (cut within the measuring phase), each session's commands
# read against its deadline.
rm -f "$D"/rawlog/*
VELTO_ANCIENS_ATTENDU="$T/attendu.json" bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "AnciensMailsDovecotBudget.*"
sessions=$(python3 "$SRC/tests/integration/anciens_mails_rawlog.py" "$D/rawlog" 0.030) || echec=1
echo "$sessions"
verifier "budget 0: no EXAMINE, then LOGOUT" grep -qE ' examine=0 fetch= logout=oui ' <<<"$sessions"
verifier "budget 30 ms: cut before the last range, no command past the deadline" \
  bash -c 'grep -E " examine=[1-9]" <<<"$0" | grep -vq "10001:12000"' "$sessions"
exit $echec
