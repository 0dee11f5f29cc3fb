#!/usr/bin/env bash
# The IMAP connection against our scripted IMAPS server on 993: LOGIN NO texts,
# a transfer to a box that answers APPEND OK and stores nothing,
# a dropped connection, a NOOP never answered, a certificate from a CA outside
# the compiled-in list or for another name, and nothing listening at all.
# Usage: mail_faux_serveur.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
T=$(mktemp -d "$VELTO_ESPACE/faux-imap.XXXXXX")
export VELTO_FAUX_JOURNAL="$T/journal"

bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/confiance" mail.courriel.test
# Signed by the trusted test CA, but for another name.
bash "$SRC/tests/environnement/certificat.sh" "$BUILD" "$T/autre-nom" imap.ancien.test
# A CA of its own, unknown to the program.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -keyout "$T/autre-ca.key" -out "$T/autre-ca.pem" \
  -subj "/CN=Autre CA" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$T/inconnu.key" -out "$T/inconnu.csr" -subj "/CN=mail.courriel.test" 2>/dev/null
printf 'subjectAltName=DNS:mail.courriel.test\n' > "$T/ext"
openssl x509 -req -in "$T/inconnu.csr" -CA "$T/autre-ca.pem" -CAkey "$T/autre-ca.key" -CAcreateserial \
  -out "$T/inconnu.pem" -days 2 -extfile "$T/ext" 2>/dev/null

serveur=""
arreter() { if [ -n "$serveur" ]; then kill "$serveur" 2>/dev/null || true; wait "$serveur" 2>/dev/null || true; serveur=""; fi; }
trap arreter EXIT
demarrer() {
  : > "$VELTO_FAUX_JOURNAL"
  python3 "$SRC/tests/environnement/faux_imap.py" "$T/$1.pem" "$T/$1.key" "$VELTO_FAUX_JOURNAL" 2>>"$T/serveur.log" &
  serveur=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/993) 2>/dev/null && return 0; sleep 0.05; done
  echo "the scripted server did not start"; cat "$T/serveur.log"; return 1
}

source "$SRC/tests/environnement/trousseau.sh"
rc=0
# mode | the cases that mode serves
while IFS='|' read -r mode cas; do
  demarrer "$mode"
  VELTO_FAUX_IMAP=$mode bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" "$cas" || rc=1
  arreter
done <<MODES
confiance|ImapsFaux.*:-ImapsFaux.CertificatInconnuOuPourUnAutreNom:ImapsFaux.PersonneNEcoute
inconnu|ImapsFaux.CertificatInconnuOuPourUnAutreNom
autre-nom|ImapsFaux.CertificatInconnuOuPourUnAutreNom
MODES
VELTO_FAUX_IMAP=absent bash "$SRC/tests/environnement/gtest_pairs.sh" "$TESTS" 'ImapsFaux.PersonneNEcoute' || rc=1
exit $rc
