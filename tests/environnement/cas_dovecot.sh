# Sourced by the end-to-end scripts that run gtest cases against the rig's
# Dovecot; they set D (the Dovecot folder), R (a scratch folder), ENV (this
# folder), BUILD and TESTS (the unit test binary) first.
#   semer_dovecot CONF USER FOLDER N [BYTES]
#       N messages through doveadm save, the folder created when missing; uid
#       order = date order (Date headers one second apart, the newest a minute
#       ago); with BYTES, bodies of about that size.
#   lancer FILTER      the cases, with a fresh raw log, the keyring of
#                      trousseau.sh, the relay's rules ($REGLES) and journal
#   demarrer_relais    Dovecot in plain text on 10143 behind relais_imap.py on
#                      993; the relay's pid in $relais, its rules in $R/regles.json
semer_dovecot() {
  local conf=$1 u=$2 dossier=$3 n=$4 taille=${5:-0} rep
  doveadm -c "$conf" mailbox create -u "$u" "$dossier" 2>/dev/null || true
  rep=$(mktemp -d "${VELTO_ESPACE:-/tmp}/semis.XXXXXX")
  python3 - "$rep" "$dossier" "$n" "$taille" <<'PY'
import email.utils, os, sys, time
rep, dossier, n, taille = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
fin = int(time.time()) - 60
for i in range(1, n + 1):
    corps = f"Corps {i}\r\n" + ("Ligne de remplissage pour la taille du message.\r\n" * (taille // 50))
    m = (f"From: Marie <marie@courriel.test>\r\nTo: alice@courriel.test\r\nSubject: {dossier} {i}\r\n"
         f"Date: {email.utils.formatdate(fin - (n - i))}\r\nMessage-ID: <{dossier.lower()}-{i}@semis>\r\n"
         f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{corps}")
    open(os.path.join(rep, f"{i:06}.eml"), "wb").write(m.encode())
PY
  for f in "$rep"/*.eml; do doveadm -c "$conf" save -u "$u" -m "$dossier" < "$f"; done
  rm -rf "$rep"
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
  bash "$ENV/certificat.sh" "$BUILD" "$R/srv" mail.courriel.test
  echo '{}' > "$R/regles.json"
  python3 "$ENV/relais_imap.py" "$R/srv.pem" "$R/srv.key" 10143 "$R/regles.json" "$R/journal" > "$R/relais.log" 2>&1 &
  relais=$!
  for _ in $(seq 50); do grep -q pret "$R/relais.log" 2>/dev/null && break; sleep 0.1; done
}
