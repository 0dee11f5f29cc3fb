# Sourced by the end-to-end scripts that run gtest cases against the rig's
# Dovecot; they set D (the Dovecot folder), R (a scratch folder), ENV (this
# folder), BUILD and TESTS (the unit test binary) first.
#   semer_dovecot CONF USER FOLDER N [BYTES]
#       N messages imported from an mbox, the folder created when missing; uid
#       order = date order (Date headers one second apart, the newest a minute
#       ago); with BYTES, bodies of about that size.
#   lancer FILTER      the cases, with a fresh raw log, the keyring of
#                      trousseau.sh, the relay's rules ($REGLES) and journal
#   demarrer_relais    Dovecot in plain text on 10143 behind relais_imap.py on
#                      993; the relay's pid in $relais, its rules in $R/regles.json
#   lancer_relais RULES the relay alone, in front of a Dovecot already on 10143
#   arreter            the relay and Dovecot (for the scripts' EXIT trap)
source "$ENV/attente.sh"
relais=""
arreter() {
  [ -n "$relais" ] && kill "$relais" 2>/dev/null || true
  bash "$ENV/dovecot.sh" arreter || true
}
semer_dovecot() {
  local conf=$1 u=$2 dossier=$3 n=$4 taille=${5:-0} rep
  rep=$(mktemp -d "${VELTO_ESPACE:-/tmp}/semis.XXXXXX")
  python3 - "$rep/$dossier" "$dossier" "$n" "$taille" <<'PY'
import email.utils, sys, time
chemin, dossier, n, taille = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
fin = int(time.time()) - 60
with open(chemin, "w") as f:
    for i in range(1, n + 1):
        corps = f"Corps {i}\n" + ("Ligne de remplissage pour la taille du message.\n" * (taille // 50))
        quand = fin - (n - i)  # the received date too (the From_ line)
        f.write(f"From marie@courriel.test {time.asctime(time.gmtime(quand))}\n"
                f"From: Marie <marie@courriel.test>\nTo: alice@courriel.test\nSubject: {dossier} {i}\n"
                f"Date: {email.utils.formatdate(quand)}\nMessage-ID: <{dossier.lower()}-{i}@semis>\n"
                f"MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n{corps}\n")
PY
  chown -R nobody:nogroup "$rep"
  local rc=0
  doveadm -c "$conf" import -u "$u" "mbox:$rep:INBOX=$rep/INBOX" "" all || rc=$?
  rm -rf "$rep"
  return "$rc"
}

lancer() {
  rm -f "$D"/rawlog/*
  (
    source "$ENV/trousseau.sh"
    VELTO_DOVECOT_CONF="$D/dovecot.conf" VELTO_RELAIS_REGLES="${REGLES:-}" VELTO_RELAIS_JOURNAL="$R/journal" \
      bash "$ENV/gtest_pairs.sh" "$TESTS" "$1"
  )
}

demarrer_relais() {
  printf 'ssl = yes\n' > "$R/dovecot-relais.conf"
  VELTO_DOVECOT_RELAIS=10143 bash "$ENV/dovecot.sh" demarrer "$BUILD" "$R/dovecot-relais.conf"
  lancer_relais '{}'
}

lancer_relais() {
  bash "$ENV/certificat.sh" "$BUILD" "$R/srv" mail.courriel.test
  echo "$1" > "$R/regles.json"
  python3 "$ENV/relais_imap.py" "$R/srv.pem" "$R/srv.key" 10143 "$R/regles.json" "$R/journal" > "$R/relais.log" 2>&1 &
  relais=$!
  jusqua grep -q pret "$R/relais.log" || { echo "le relais IMAP ne démarre pas :" >&2; cat "$R/relais.log" >&2; return 1; }
}
