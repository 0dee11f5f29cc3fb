#!/usr/bin/env bash
# The SMTP submission against a real Postfix on 587 (delivering to Dovecot by
# LMTP, SASL through Dovecot), then against our scripted submission server for
# what Postfix will not do, the hosts file rewritten to list several addresses.
# Usage: smtp_pairs.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/../environnement/debut_script.sh" "$@"
serveur=""
arreter() {
  if [ -n "$serveur" ]; then kill "$serveur" 2>/dev/null || true; wait "$serveur" 2>/dev/null || true; fi
  bash "$ENV/postfix.sh" arreter
  bash "$ENV/dovecot.sh" arreter
}
trap arreter EXIT
source "$ENV/trousseau.sh"
rc=0

echo "== Postfix"
bash "$ENV/dovecot.sh" demarrer "$BUILD"
bash "$ENV/postfix.sh" demarrer "$BUILD"
VELTO_POSTFIX="$VELTO_ESPACE/postfix" VELTO_DOVECOT_CONF="$VELTO_ESPACE/dovecot/dovecot.conf" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" 'SmtpPostfix.*:EnvoiPostfix.*' || rc=1
bash "$ENV/postfix.sh" arreter

echo "== scripted submission server"
T=$(mktemp -d "$VELTO_ESPACE/faux-smtp.XXXXXX")
bash "$ENV/certificat.sh" "$BUILD" "$T/srv" mail.courriel.test
echo normal > "$T/mode"; : > "$T/journal"
# 127.0.0.2 too, for the addresses tried in turn (127.0.0.3, then 127.0.0.2).
python3 "$ENV/faux_smtp.py" "$T/srv.pem" "$T/srv.key" "$T/mode" "$T/journal" 127.0.0.1,127.0.0.2 2>>"$T/serveur.log" &
serveur=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/587) 2>/dev/null && break; sleep 0.05; done
VELTO_FAUX_SMTP_MODE="$T/mode" VELTO_FAUX_SMTP_JOURNAL="$T/journal" \
  bash "$ENV/gtest_pairs.sh" "$TESTS" 'SmtpFaux.*' || rc=1
exit $rc
